// Console password reader behind the Java class com.zorvan.storage.loftmeter.handlers.ConfigHandler.
//
// One source unit for both builds: loftmeter.dll switches the echo off through the Windows console
// (GetConsoleMode/SetConsoleMode), libloftmeter.so.1 through the POSIX terminal (tcgetattr/tcsetattr).
// Everything else is shared: the two JNI entry points, the word read byte by byte as scanf("%17s") reads
// it, the recorded error key in `error_string`, the lock that serialises the library's calls, and the
// conversion of the typed word to the modified UTF-8 that NewStringUTF expects.
//
// The code keeps to the C subset of C++ (no exceptions, no RTTI, no standard C++ library), so the Linux
// build needs the C library alone and the DLL needs only system DLLs. It calls no formatted input or
// output: the DLL links only what it uses of the C runtime, and that is small.
//
// Secrets: the password buffer, the converted word and every heap copy of the password are wiped before
// they are released or go out of scope. The C library's own input buffer is beyond our reach.
//
// The end of the process: a Java program may end while a read waits for the keyboard (Ctrl+C, or
// System.exit on another thread). The JVM owns the signals and the console control events, so the library
// adds no handler of its own; it puts the console back from the process's own end instead: the C library's
// exit handlers on Linux (a destructor function), the DLL's detach from the ending process on Windows.
// On Linux a read also never waits for the keyboard inside the C library's stream calls: it waits with
// poll, holding no lock of the C library's, and takes each byte once it is there. An ending process locks
// every standard stream after its exit handlers (musl does), so a read that waited while holding standard
// input's lock would keep the process from ending until a line was typed.

#include <ctype.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio_ext.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

// Tests build this unit a second time with a stand-in for the console, the input and the allocator.
#ifdef LOFTMETER_CONSOLE_SEAM
#include "console_seam.h"
#endif

#ifdef _WIN32
#define LOFTMETER_API
#else
#define LOFTMETER_API __attribute__((visibility("default")))
#endif

extern "C" {
LOFTMETER_API char* ReadPassword(void);
LOFTMETER_API char* PasswordError(const char* key);
JNIEXPORT jstring JNICALL Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword(JNIEnv* env,
                                                                                                jobject self);
JNIEXPORT jstring JNICALL
Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError(JNIEnv* env, jobject self);
}

namespace {

// The console state that a read finds and puts back: the standard input handle with its input mode on
// Windows, the whole terminal record of descriptor 0 on Linux.
#ifdef _WIN32
struct ConsoleState {
    HANDLE input;
    DWORD mode;
};
#else
struct ConsoleState {
    struct termios attributes;
};
#endif

// One word of at most 17 bytes and its NUL.
constexpr size_t passwordBufferSize = 18;
// Every byte of the word becomes at most one UTF-16 unit, every unit at most three bytes.
constexpr size_t convertedBufferSize = 3 * (passwordBufferSize - 1) + 1;

const char unknownErrorKey[] = "Zephrans_Config.unknownPasswordError";
const char invalidPasswordKey[] = "Zephrans_Config.invalidPassword";

// The key of the most recent failure (a heap copy), null while none has been recorded.
char* error_string = nullptr;

void wipe(void* p, size_t n) {
#ifdef _WIN32
    SecureZeroMemory(p, n);
#else
    explicit_bzero(p, n);
#endif
}

// Frees a heap copy of the password after wiping it.
void releaseSecret(char* s) {
    if (s == nullptr)
        return;
    wipe(s, strlen(s));
    free(s);
}

// The library serialises its own calls: one lock covers a read and every use of `error_string`. It is
// statically initialised, so loading the library does no work.
#ifdef _WIN32
SRWLOCK libraryLock = SRWLOCK_INIT;
void lockLibrary() {
    AcquireSRWLockExclusive(&libraryLock);
}
void unlockLibrary() {
    ReleaseSRWLockExclusive(&libraryLock);
}
#else
pthread_mutex_t libraryLock = PTHREAD_MUTEX_INITIALIZER;
void lockLibrary() {
    pthread_mutex_lock(&libraryLock);
}
void unlockLibrary() {
    pthread_mutex_unlock(&libraryLock);
}
#endif

// Applies a console state; the result is not tested (a failed restore goes unreported).
void applyState(const ConsoleState& state) {
#ifdef _WIN32
    SetConsoleMode(state.input, state.mode);
#else
    tcsetattr(0, TCSANOW, &state.attributes);
#endif
}

// The hand-over of a read's saved state to the end of the process, which runs on another thread while the
// reading thread waits in the read (Linux) or after the system has stopped it (Windows), and takes no lock:
// the reading thread holds the library's lock for the whole read. A read publishes the state it found before
// it switches the echo off, settles the switch once the echo-off has taken effect (or failed), and withdraws
// the state only after it has put it back. The end of the process marks the library as ending and puts the
// published state back; a read that starts once the end has begun does not switch the echo off. Whatever
// the interleaving, the last change to the console is a restore:
// - the end that finds a switch not yet settled on Linux waits for it (the reading thread is inside one
//   terminal call) and restores after it, so an echo-off that takes effect after the end began is undone
//   before the process is gone; on Windows the system has stopped the reading thread before the detach, so
//   its echo-off came before or never comes;
// - a read that finds the end begun when it settles the switch puts the state back itself and reads nothing.
// On Linux a child made by fork inherits all of this, a read under way in the parent included, and its exit
// runs the same handlers while the parent still reads from the shared terminal: only the process that
// published the state puts it back.
enum EndState { noRead, switchingEchoOff, readUnderWay, processEnding };
int endState = noRead;   // an EndState, read and written atomically only
int switchSettled = 0;   // set by the reading thread once its echo-off call has returned; atomic
ConsoleState stateAtEnd; // written only while endState is noRead, by the one read that holds the lock
#ifndef _WIN32
pid_t stateOwner;        // the process whose read published stateAtEnd, written with it
pthread_t readingThread; // the thread of that read, written with it
#endif

bool publishState(const ConsoleState& found) {
    if (__atomic_load_n(&endState, __ATOMIC_SEQ_CST) != noRead)
        return false;
    stateAtEnd = found;
#ifndef _WIN32
    stateOwner = getpid();
    readingThread = pthread_self();
#endif
    __atomic_store_n(&switchSettled, 0, __ATOMIC_SEQ_CST);
    int expected = noRead;
    return __atomic_compare_exchange_n(&endState, &expected, switchingEchoOff, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// After the echo-off call: the read goes on when it switched the echo off and the end has not begun. False
// when the end began meanwhile.
bool settleSwitch(bool silent) {
    __atomic_store_n(&switchSettled, 1, __ATOMIC_SEQ_CST);
    int expected = switchingEchoOff;
    return __atomic_compare_exchange_n(&endState, &expected, silent ? readUnderWay : noRead, false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

void withdrawState() {
    int expected = readUnderWay;
    __atomic_compare_exchange_n(&endState, &expected, noRead, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

#ifndef _WIN32
// Waits until the reading thread's echo-off call has returned: one terminal call, so normally at once; a
// second at most, so that a terminal call that hangs cannot keep the process from ending.
void awaitSwitchSettled() {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!__atomic_load_n(&switchSettled, __ATOMIC_SEQ_CST)) {
        sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 1)
            break;
    }
}
#endif

void restoreAtProcessEnd() {
    int found = __atomic_exchange_n(&endState, processEnding, __ATOMIC_SEQ_CST);
    if (found != switchingEchoOff && found != readUnderWay)
        return;
#ifndef _WIN32
    if (stateOwner != getpid())
        return;
    // A handler that ends the process on the reading thread itself interrupted its own switch.
    if (found == switchingEchoOff && !pthread_equal(readingThread, pthread_self()))
        awaitSwitchSettled();
#endif
    applyState(stateAtEnd);
}

// Appends one UTF-16 code unit in modified UTF-8: a surrogate is encoded on its own in three bytes, which is
// how the JVM expects characters beyond U+FFFF. A zero unit cannot occur, the word ends at its NUL.
char* putUnit(char* out, unsigned unit) {
    if (unit < 0x80) {
        *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<char>(0xC0 | (unit >> 6));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (unit >> 12));
        *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
    return out;
}

#ifdef _WIN32

char* HeapString(const char* s) {
    size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy != nullptr)
        memcpy(copy, s, n);
    return copy;
}

char* copyString(const char* s) {
    return HeapString(s);
}

// The typed bytes are in the console's input code page: decode them to UTF-16, then write each unit in
// modified UTF-8. False when the bytes are not valid in that code page.
bool toModifiedUtf8(const char* word, char* out) {
    WCHAR wide[passwordBufferSize];
    UINT codePage = GetConsoleCP();
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, word, -1, wide, passwordBufferSize);
    // A few code pages refuse the strictness flag; they have no invalid bytes to find.
    if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS)
        n = MultiByteToWideChar(codePage, 0, word, -1, wide, passwordBufferSize);
    bool ok = n > 0;
    for (int i = 0; ok && wide[i] != 0; ++i)
        out = putUnit(out, wide[i]);
    *out = '\0';
    wipe(wide, sizeof wide);
    return ok;
}

#else

char* copyString(const char* s) {
    return strdup(s);
}

// The typed bytes must be well-formed UTF-8 (no overlong form, no encoded surrogate, nothing above
// U+10FFFF, no sequence cut short); each character is written as one or two UTF-16 units in modified
// UTF-8. False when the word is not valid UTF-8.
bool toModifiedUtf8(const char* word, char* out) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(word);
    bool ok = true;
    while (ok && *in != 0) {
        unsigned lead = *in++;
        int more = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2 : 3;
        static const unsigned smallest[] = {0, 0x80, 0x800, 0x10000};
        unsigned cp = more == 0 ? lead : lead & (0x3F >> more);
        ok = lead < 0xF5 && (lead < 0x80 || lead >= 0xC2);
        for (int i = 0; ok && i < more; ++i, ++in) {
            ok = (*in & 0xC0) == 0x80;
            cp = (cp << 6) | (*in & 0x3F);
        }
        ok = ok && cp >= smallest[more] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!ok)
            break;
        if (cp >= 0x10000) {
            out = putUnit(out, 0xD800 | ((cp - 0x10000) >> 10));
            out = putUnit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            out = putUnit(out, cp);
        }
    }
    *out = '\0';
    return ok;
}

#endif

#ifdef _WIN32

// On Windows the console hands over a whole line once it is typed, and getchar waits for it.
int nextByte() {
    return getchar();
}

#else

#ifndef LOFTMETER_CONSOLE_SEAM
// Whether standard input's buffer holds a byte not yet taken, so that the next getchar returns at once. It
// reads the buffer's bounds without the stream's lock, as the C library's own unlocked getc does: glibc's
// <stdio.h> defines that getc by the two pointers compared here, musl reports the count in __freadahead.
bool inputBuffered() {
#ifdef __GLIBC__
    return stdin->_IO_read_ptr < stdin->_IO_read_end;
#else
    return __freadahead(stdin) > 0;
#endif
}
#endif

// The next byte of standard input, EOF at its end or on a failure. When the stream's buffer is empty it
// waits for descriptor 0 first, with poll and no lock held (a line, a byte, the end of input, a hang-up and
// a failure all end the wait), so getchar then takes what is there without waiting for the keyboard. Before
// it waits it sends out what the C library holds for a line-buffered standard output, as stdio's own input
// does before it asks the terminal for more: a prompt printed without a line end shows before the keyboard
// is waited for.
int nextByte() {
    if (!inputBuffered()) {
        if (__flbf(stdout))
            fflush(stdout);
        struct pollfd input = {0, POLLIN, 0};
        while (poll(&input, 1, -1) < 0 && errno == EINTR) {
        }
    }
    return getchar();
}

#endif

// The rest of the line from `c` on goes, up to its line end or the end of input.
void dropLine(int c) {
    while (c != '\n' && c != EOF)
        c = nextByte();
}

// Reads one word as scanf("%17s") does, byte for byte: white space (empty lines too) skipped, then at most
// 17 bytes up to the next white space; the rest of its line goes with it, and with it anything beyond the
// 17th byte. False when input ends (or fails) before a word; a word that input ends counts, and no byte is
// taken after that end.
bool takeWord(char* word) {
    int c;
    do {
        c = nextByte();
    } while (c != EOF && isspace(c));
    if (c == EOF)
        return false;
    size_t n = 0;
    do {
        word[n++] = static_cast<char>(c);
    } while (n < passwordBufferSize - 1 && (c = nextByte()) != EOF && !isspace(c));
    dropLine(c);
    return true;
}

// Records the key; the caller holds the lock. The previous copy is freed first, so a failed allocation
// leaves no key recorded.
void recordError(const char* key) {
    if (error_string != nullptr)
        free(error_string);
    error_string = copyString(key);
}

// Reads one word with the echo off, the console state as found put back afterwards. On success `word` holds
// it and the result is null; on failure the result is the key to record.
const char* readWord(char* word) {
    memset(word, 0, passwordBufferSize);
    ConsoleState saved;
#ifdef _WIN32
    const char* const setStateKey = "Zephrans_Config.SetConsoleMode";
    saved.input = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(saved.input, &saved.mode))
        return "Zephrans_Config.GetConsoleMode";
    if (!publishState(saved))
        return setStateKey;
    bool silent = SetConsoleMode(saved.input,
                                 (saved.mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
    const char* const setStateKey = "Zephrans_Config.tcsetattr";
    if (tcgetattr(0, &saved.attributes) != 0)
        return "Zephrans_Config.tcgetattr";
    if (!publishState(saved))
        return setStateKey;
    struct termios silentAttributes = saved.attributes;
    silentAttributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    bool silent = tcsetattr(0, TCSANOW, &silentAttributes) == 0;
#endif
    if (!settleSwitch(silent)) {
        applyState(saved);
        return setStateKey;
    }
    if (!silent)
        return setStateKey;
    // Each read takes what is typed from now on: an end of input that ended an earlier read (Ctrl+D on a
    // terminal) must not stay on the stream, or no later read would wait for the keyboard again.
    clearerr(stdin);
    bool gotWord = takeWord(word);
    applyState(saved);
    withdrawState();
    if (!gotWord)
        return "Zephrans_Config.scanf";
    if (word[0] == '\0')
        return "Zephrans_Config.emptyPassword";
#ifdef _WIN32
    if (strlen(word) > 16)
        return invalidPasswordKey;
#endif
    return nullptr;
}

} // namespace

extern "C" {

#ifdef _WIN32
// Loading the DLL does no work of its own; its detach from the ending process (or its unloading) puts the
// console back when a read was under way.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH)
        restoreAtProcessEnd();
    return TRUE;
}
#else
// Runs among the C library's exit handlers (exit, the JVM's end included) and at unloading.
__attribute__((destructor)) void loftmeterProcessEnd(void) {
    restoreAtProcessEnd();
}
#endif

char* PasswordError(const char* key) {
    lockLibrary();
    recordError(key);
#ifdef _WIN32
    char* result = HeapString("");
#else
    char* result = error_string;
#endif
    unlockLibrary();
    return result;
}

char* ReadPassword(void) {
    char word[passwordBufferSize];
    char converted[convertedBufferSize];
    lockLibrary();
    const char* failure = readWord(word);
    if (failure == nullptr && !toModifiedUtf8(word, converted))
        failure = invalidPasswordKey;
    if (failure != nullptr)
        recordError(failure);
    char* result = copyString(failure == nullptr ? converted : "");
    unlockLibrary();
    wipe(word, sizeof word);
    wipe(converted, sizeof converted);
    return result;
}

JNIEXPORT jstring JNICALL Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword(JNIEnv* env,
                                                                                                jobject) {
    char* password = ReadPassword();
    jstring result = env->NewStringUTF(password != nullptr ? password : "");
    releaseSecret(password);
    return result;
}

JNIEXPORT jstring JNICALL Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError(JNIEnv* env,
                                                                                                 jobject) {
    lockLibrary();
    jstring result = env->NewStringUTF(error_string != nullptr ? error_string : unknownErrorKey);
    unlockLibrary();
    return result;
}

} // extern "C"
