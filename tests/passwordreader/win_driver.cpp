// Windows test driver for loftmeter.dll: loads the DLL with LoadLibrary, finds the two entry points by
// their plain names and calls them with a stand-in JNIEnv, on whatever console it was started with.
//
// driver.exe DLL RESULTS READS [control] [rest]
// driver.exe DLL RESULTS watch
//   control  first read one line with the C library (echo as the console has it), so a test can see that
//            echo shows at all;
//   READS    this many readPassword calls, each announced on standard output by "<<n>>" and written to
//            the RESULTS file as: read n mode-before mode-after password-hex key;
//   rest     then copy what is left of standard input, in hex, to RESULTS ("rest HEX").
//   watch    start this driver once more on the same console for one read (its results in RESULTS.read),
//            wait until that read has switched the echo off, send the console's processes a Ctrl+C event
//            (this process keeps running; the reading one ends as Windows ends a console program on
//            Ctrl+C), wait for the reading process to end and write to RESULTS:
//            ended SENT EXIT-CODE mode-before mode-after.
// On 32-bit Windows every call of an entry point is made as a standard-call caller makes it (the arguments
// pushed, their removal left to the callee) and the stack pointer compared after it; RESULTS ends with
// "stack balanced" when every call left it where it was, else "stack unbalanced BYTES".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stand_in_jni.h"

namespace {

using EntryPoint = jstring(JNICALL*)(JNIEnv*, jobject);

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out.empty() ? "-" : out;
}

// An export by its plain name; void(*)() is the neutral function type between FARPROC and ours.
EntryPoint entryPoint(HMODULE dll, const char* name) {
    return reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

#ifdef __i386__
// The bytes by which the calls so far moved the stack pointer, summed.
long stackDrift = 0;

// Calls an entry point with the caller's half of the standard-call convention written out, independent of
// how the compiler would make the call or how the callee's code ends: push the two arguments, call, and
// measure the stack pointer against its value before the pushes. A callee that does not remove its
// arguments leaves it 8 bytes lower.
jstring call(EntryPoint f, JNIEnv* env) {
    jstring result;
    long drift;
    void* target = reinterpret_cast<void*>(f);
    asm volatile("movl %%esp, %%esi\n\t"
                 "pushl $0\n\t"
                 "pushl %%ecx\n\t"
                 "call *%%edx\n\t"
                 "movl %%esi, %%edi\n\t"
                 "subl %%esp, %%edi\n\t"
                 "movl %%esi, %%esp"
                 : "=a"(result), "=D"(drift), "+c"(env), "+d"(target)
                 :
                 : "esi", "memory", "cc");
    stackDrift += drift;
    return result;
}
#else
jstring call(EntryPoint f, JNIEnv* env) {
    return f(env, nullptr);
}
#endif

DWORD consoleMode() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return 0xFFFFFFFFu;
    return mode;
}

BOOL WINAPI keepRunning(DWORD) {
    return TRUE;
}

// The console mode seen from a second process on the console, before a read there and after its end.
int watchRead(const char* self, const char* dll, const char* resultPath) {
    std::FILE* results = std::fopen(resultPath, "w");
    if (results == nullptr)
        return 2;
    SetConsoleCtrlHandler(keepRunning, TRUE);
    DWORD before = consoleMode();
    std::string command = std::string("\"") + self + "\" \"" + dll + "\" \"" + resultPath + ".read\" 1";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
        return 2;
    for (int tries = 0; tries < 2000 && (consoleMode() & ENABLE_ECHO_INPUT) != 0; ++tries)
        Sleep(10);
    // Ctrl+C for every process on the console, as the key sends it.
    BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    std::fprintf(results, "ended %d %lx %lx %lx\n", sent ? 1 : 0, exitCode, before, consoleMode());
    std::fclose(results);
    std::printf("<<#>>");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DLL RESULTS READS [control] [rest]\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[3], "watch") == 0)
        return watchRead(argv[0], argv[1], argv[2]);
    bool control = false, rest = false;
    for (int i = 4; i < argc; ++i) {
        control = control || std::strcmp(argv[i], "control") == 0;
        rest = rest || std::strcmp(argv[i], "rest") == 0;
    }
    std::FILE* results = std::fopen(argv[2], "w");
    HMODULE dll = LoadLibraryA(argv[1]);
    if (results == nullptr || dll == nullptr) {
        std::fprintf(stderr, "cannot open %s or load %s (error %lu)\n", argv[2], argv[1], GetLastError());
        return 2;
    }
    EntryPoint readPassword =
        entryPoint(dll, "Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword");
    EntryPoint passwordError =
        entryPoint(dll, "Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError");
    std::fprintf(results, "exports %s\n",
                 readPassword != nullptr && passwordError != nullptr ? "found" : "missing");
    if (readPassword == nullptr || passwordError == nullptr)
        return 2;

    StandInJni jni;
    if (control) {
        char line[64] = "";
        std::fgets(line, sizeof line, stdin);
    }
    int reads = std::atoi(argv[3]);
    for (int n = 1; n <= reads; ++n) {
        DWORD before = consoleMode();
        std::printf("<<%d>>", n);
        std::fflush(stdout);
        jstring password = call(readPassword, jni.env());
        DWORD after = consoleMode();
        jstring key = call(passwordError, jni.env());
        std::fprintf(results, "read %d %lx %lx %s %s\n", n, before, after,
                     password != nullptr ? hex(jni.text(password)).c_str() : "null",
                     key != nullptr ? jni.text(key).c_str() : "null");
        std::fflush(results);
    }
    if (rest) {
        std::string left;
        for (int c; (c = std::getchar()) != EOF;)
            left += static_cast<char>(c);
        std::fprintf(results, "rest %s\n", hex(left).c_str());
    }
#ifdef __i386__
    if (stackDrift == 0)
        std::fprintf(results, "stack balanced\n");
    else
        std::fprintf(results, "stack unbalanced %ld\n", stackDrift);
#endif
    std::printf("<<#>>");
    std::fflush(stdout);
    std::fclose(results);
    return 0;
}
