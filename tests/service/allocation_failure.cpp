// vyx_allocation_failure: what the shipped programs' runtime
// (native/winservice/runtime.cpp, linked and compiled as VYXService.exe and
// vyxctl.exe link and compile it) does when memory runs out. A failed
// allocation ends the process at once with exit code 3 (abort), so no caller
// ever gets a null pointer to write through; only the nothrow forms give
// null, as they must.
//
//   vyx_allocation_failure             runs every case in a child process of its own
//   vyx_allocation_failure CASE        one case, as the child
//
// A child whose allocation gave memory, or null, writes through it and uses
// it as the program's code would (so the compiler keeps the allocation): it
// then ends with 0 or an access violation, not 3.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr DWORD kAbortExitCode = 3;

// More than any process can be given in one block, on x86 as on x64; from a
// volatile, so the compiler cannot fold the request away.
volatile std::size_t hugeRequest = SIZE_MAX - 4095;

int runCase(const char* name) {
    const std::size_t bytes = hugeRequest;
    if (std::strcmp(name, "new") == 0) {
        char* block = new char[bytes];
        block[0] = 1;
        std::printf("new gave a block at %p\n", static_cast<void*>(block));
        return 0;
    }
    if (std::strcmp(name, "operator-new") == 0) {
        auto* block = static_cast<char*>(::operator new(bytes));
        block[0] = 1;
        std::printf("operator new gave a block at %p\n", static_cast<void*>(block));
        return 0;
    }
    if (std::strcmp(name, "string") == 0) {
        // Past what a string can hold: the library's own error path.
        std::string text;
        text.resize(bytes);
        text[0] = 'x';
        std::printf("a string of %zu characters\n", text.size());
        return 0;
    }
    if (std::strcmp(name, "nothrow") == 0) {
        char* block = new (std::nothrow) char[bytes];
        return block == nullptr ? 0 : 1;
    }
    return 2;
}

struct Case {
    const char* name;
    DWORD exitCode;
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        return runCase(argv[1]);
    }
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        std::printf("cannot name this program\n");
        return 1;
    }
    int failures = 0;
    for (const Case c : {Case{"new", kAbortExitCode}, Case{"operator-new", kAbortExitCode},
                         Case{"string", kAbortExitCode}, Case{"nothrow", 0}}) {
        std::string commandLine = std::string("\"") + self + "\" " + c.name;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &child)) {
            std::printf("%s: cannot start the child: error %lu\n", c.name, GetLastError());
            ++failures;
            continue;
        }
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD exitCode = 0;
        GetExitCodeProcess(child.hProcess, &exitCode);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        const bool ok = exitCode == c.exitCode;
        std::printf("%s %s: exit code %lu (0x%08lX), want %lu\n", ok ? "ok  " : "FAIL", c.name, exitCode,
                    exitCode, c.exitCode);
        failures += ok ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
