// Windows test driver for loftmeter.dll: loads the DLL with LoadLibrary, finds the two entry points by
// their plain names and calls them with a stand-in JNIEnv, on whatever console it was started with.
//
// driver.exe DLL RESULTS READS [control] [rest]
//   control  first read one line with the C library (echo as the console has it), so a test can see that
//            echo shows at all;
//   READS    this many readPassword calls, each announced on standard output by "<<n>>" and written to
//            the RESULTS file as: read n mode-before mode-after password-hex key;
//   rest     then copy what is left of standard input, in hex, to RESULTS ("rest HEX").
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

DWORD consoleMode() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return 0xFFFFFFFFu;
    return mode;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DLL RESULTS READS [control] [rest]\n", argv[0]);
        return 2;
    }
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
        jstring password = readPassword(jni.env(), nullptr);
        DWORD after = consoleMode();
        jstring key = passwordError(jni.env(), nullptr);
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
    std::printf("<<#>>");
    std::fflush(stdout);
    std::fclose(results);
    return 0;
}
