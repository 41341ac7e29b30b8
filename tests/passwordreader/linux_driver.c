/* Linux test driver for libloftmeter.so.1, for the builds that have no JVM to load them (another
 * processor, another C library): a C program of the library's own platform that does what the JVM and the
 * test's Java class ConfigHandler do, so the JVM tests' sessions run against it unchanged.
 *
 * driver LIBDIR RESULTS READS [rest | exit-when FILE | fork-when FILE | nonblock | prompt]
 *   loads LIBDIR/libloftmeter.so with dlopen, as System.loadLibrary("loftmeter") does, finds the two
 *   entry points by their JNI names and calls them with a stand-in JNIEnv. The results go to RESULTS as the
 *   Java class writes them: "error KEY" first, then READS readPassword calls, each after one go-ahead line
 *   on standard input, announced by "<<n>>" and followed by "[[n]]" on standard output and written as
 *   "read n UNITS KEY" (the password as UTF-16 units in hex, "-" when empty); with "rest" there are no
 *   go-ahead lines, and what is left of standard input afterwards goes to RESULTS as "rest HEX". Ends
 *   with "<<#>>". With "exit-when FILE", a second thread ends the process with exit(3) as soon as FILE
 *   exists, as System.exit from another Java thread does. The driver's own additions, which no Java
 *   program does: with "fork-when FILE", a second thread forks as soon as FILE exists, the child ends with
 *   exit(0) (so its exit handlers run), and once it has ended the parent writes "{{forked}}"; with
 *   "nonblock", standard input is switched to non-blocking mode (O_NONBLOCK) first; with "prompt", each
 *   read is preceded by "Password n: " printed through the C library's stdout, which holds it as a
 *   line-buffered stream does (no line end).
 *
 * Like a JVM the driver is a process of several threads from the start, and it ends on Ctrl+C (SIGINT)
 * with exit(130) from a thread of its own, as the JVM's signal thread does: the C library then exits as it
 * would under the JVM (destructors run; stdio streams are locked as in any threaded process).
 *
 * The driver reads and writes its own side with read(2) and write(2), as the JVM's streams do, so the C
 * library's stdin buffer is the reader's alone. The stand-in JNIEnv has NewStringUTF alone (any other JNI
 * call crashes) and takes only well-formed modified UTF-8, as the JVM's string does: a malformed string is
 * reported as "invalid", which no check accepts. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

typedef jstring(JNICALL* EntryPoint)(JNIEnv*, jobject);

/* The strings the stand-in made: each a line of UTF-16 units in hex; a jstring is its index plus one. */
enum { maxStrings = 256, maxUnits = 64 };
static char made[maxStrings][4 * maxUnits + 1];
static size_t madeCount = 0;

/* Decodes modified UTF-8 (one to three bytes a unit, no four-byte form, NUL as C0 80) into hex units;
 * false when the bytes are not that. */
static int unitsInHex(const char* bytes, char* out) {
    const unsigned char* in = (const unsigned char*)bytes;
    size_t n = 0;
    while (*in != 0) {
        unsigned unit;
        if (*in < 0x80) {
            unit = *in++;
        } else if ((in[0] & 0xE0) == 0xC0 && (in[1] & 0xC0) == 0x80) {
            unit = ((in[0] & 0x1Fu) << 6) | (in[1] & 0x3Fu);
            if (unit < 0x80 && unit != 0)
                return 0;
            in += 2;
        } else if ((in[0] & 0xF0) == 0xE0 && (in[1] & 0xC0) == 0x80 && (in[2] & 0xC0) == 0x80) {
            unit = ((in[0] & 0x0Fu) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu);
            if (unit < 0x800)
                return 0;
            in += 3;
        } else {
            return 0;
        }
        if (n == maxUnits)
            return 0;
        sprintf(out + 4 * n++, "%04x", unit);
    }
    if (n == 0)
        strcpy(out, "-");
    return 1;
}

static jstring JNICALL newStringUtf(JNIEnv* env, const char* bytes) {
    (void)env;
    if (madeCount == maxStrings)
        return NULL;
    if (!unitsInHex(bytes, made[madeCount]))
        strcpy(made[madeCount], "invalid");
    return (jstring)(++madeCount);
}

static const char* text(jstring s) {
    size_t i = (size_t)s;
    return i >= 1 && i <= madeCount ? made[i - 1] : "null";
}

/* The key the library returned: its units back to ASCII (keys are ASCII). */
static void keyText(jstring s, char* out) {
    const char* hex = text(s);
    size_t n = strlen(hex) / 4;
    if (strcmp(hex, "-") == 0 || strcmp(hex, "null") == 0 || strcmp(hex, "invalid") == 0) {
        strcpy(out, hex);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned unit = 0;
        sscanf(hex + 4 * i, "%4x", &unit);
        out[i] = unit < 0x80 ? (char)unit : '?';
    }
    out[n] = '\0';
}

static void say(const char* s) {
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(1, s, n);
        if (w <= 0)
            return;
        s += w;
        n -= (size_t)w;
    }
}

/* One go-ahead line, byte by byte, so nothing beyond it is taken from the terminal; from a non-blocking
 * standard input too. */
static void awaitGoAhead(void) {
    char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd input = {0, POLLIN, 0};
            poll(&input, 1, -1);
        } else if (n != 1 || c == '\n') {
            return;
        }
    }
}

/* The JVM's signal thread: Ctrl+C ends the process with 130 (128 + SIGINT). */
static void* onInterrupt(void* signals) {
    int signal;
    if (sigwait((const sigset_t*)signals, &signal) == 0)
        exit(130);
    return NULL;
}

static void awaitFile(const char* path) {
    while (access(path, F_OK) != 0)
        usleep(10000);
}

/* System.exit(3) from another thread, once the file exists. */
static void* exitWhenPresent(void* trigger) {
    awaitFile((const char*)trigger);
    exit(3);
}

/* Native code that forks once the file exists: the child ends through exit, the parent waits for it. */
static void* forkWhenPresent(void* trigger) {
    awaitFile((const char*)trigger);
    pid_t child = fork();
    if (child == 0)
        exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        say("{{fork failed}}");
    else
        say("{{forked}}");
    return NULL;
}

static void startThread(void* (*body)(void*), void* argument) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, body, argument) != 0) {
        fprintf(stderr, "cannot start a thread\n");
        exit(2);
    }
    pthread_detach(thread);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(
            stderr,
            "usage: %s LIBDIR RESULTS READS [rest | exit-when FILE | fork-when FILE | nonblock | prompt]\n",
            argv[0]);
        return 2;
    }
    const char* mode = argc > 4 ? argv[4] : "";
    int rest = strcmp(mode, "rest") == 0;
    int prompt = strcmp(mode, "prompt") == 0;
    if (strcmp(mode, "nonblock") == 0 && fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0) {
        fprintf(stderr, "cannot make standard input non-blocking\n");
        return 2;
    }
    static sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, NULL);
    startThread(onInterrupt, &interrupt);
    if (argc > 5 && strcmp(mode, "exit-when") == 0)
        startThread(exitWhenPresent, argv[5]);
    if (argc > 5 && strcmp(mode, "fork-when") == 0)
        startThread(forkWhenPresent, argv[5]);
    char path[4096];
    snprintf(path, sizeof path, "%s/libloftmeter.so", argv[1]);
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    FILE* results = fopen(argv[2], "w");
    if (lib == NULL || results == NULL) {
        fprintf(stderr, "cannot load %s (%s) or open %s\n", path, lib == NULL ? dlerror() : "loaded",
                argv[2]);
        return 2;
    }
    EntryPoint readPassword;
    EntryPoint passwordError;
    *(void**)&readPassword =
        dlsym(lib, "Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword");
    *(void**)&passwordError =
        dlsym(lib, "Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError");
    if (readPassword == NULL || passwordError == NULL) {
        fprintf(stderr, "entry points missing in %s\n", path);
        return 2;
    }

    struct JNINativeInterface_ table;
    memset(&table, 0, sizeof table);
    table.NewStringUTF = newStringUtf;
    const struct JNINativeInterface_* functions = &table;
    JNIEnv* env = &functions;
    static int handler; /* the Java object the methods are called on */
    jobject self = (jobject)&handler;

    char key[maxUnits + 8];
    keyText(passwordError(env, self), key);
    fprintf(results, "error %s\n", key);
    fflush(results); /* a forked child's exit must find nothing of it to write */
    int reads = atoi(argv[3]);
    for (int n = 1; n <= reads; ++n) {
        char marker[32];
        if (!rest)
            awaitGoAhead();
        snprintf(marker, sizeof marker, "<<%d>>", n);
        say(marker);
        if (prompt)
            printf("Password %d: ", n);
        jstring password = readPassword(env, self);
        keyText(passwordError(env, self), key);
        snprintf(marker, sizeof marker, "[[%d]]", n);
        say(marker);
        fprintf(results, "read %d %s %s\n", n, text(password), key);
        fflush(results);
    }
    if (rest) {
        fputs("rest ", results);
        unsigned char c;
        int any = 0;
        while (read(0, &c, 1) == 1) {
            fprintf(results, "%02x", c);
            any = 1;
        }
        fputs(any ? "\n" : "-\n", results);
    }
    fclose(results);
    say("<<#>>");
    return 0;
}
