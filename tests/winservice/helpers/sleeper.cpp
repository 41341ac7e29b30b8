// vyx_sleeper: a stand-in for a server's start, stop and kill commands.
//
//   vyx_sleeper MS CODE [MARKER]
//
// Sleeps MS milliseconds, then exits with exit code CODE (on Windows any
// 32-bit value, e.g. 259; on Linux the low 8 bits). With MARKER, a file path,
// it appends the line "start" to that file when it begins and "end" just
// before it exits, so a caller can see that a command ran, and whether it has
// finished, without waiting on it. A missing or unreadable number counts as 0.
// It reads no input and writes nothing else. Built for the host and for
// Windows, as vyx_sleeper / vyx_sleeper.exe beside the tests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void mark(const char* marker, const char* word) {
    if (marker == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(marker, "a")) {
        std::fprintf(file, "%s\n", word);
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char** argv) {
    const long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    const unsigned long code = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const char* marker = argc > 3 ? argv[3] : nullptr;
    mark(marker, "start");
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    mark(marker, "end");
    return static_cast<int>(code);
}
