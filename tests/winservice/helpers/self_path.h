// The folder of the running program, so tests and the benchmark find
// vyx_sleeper beside themselves on the host and under Wine alike.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace vyxtest {

inline std::string programFolder() {
#ifdef _WIN32
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path);
    return s.substr(0, s.find_last_of("\\/") + 1);
#else
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string s(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return s.substr(0, s.find_last_of('/') + 1);
#endif
}

// The command line that runs vyx_sleeper with the given arguments.
inline std::string sleeperCommand(const std::string& arguments) {
#ifdef _WIN32
    const char* name = "vyx_sleeper.exe";
#else
    const char* name = "vyx_sleeper";
#endif
    std::string line(1, '"'); // appended piece by piece: GCC 12 misreads "..." + std::string at -O3
    line += programFolder();
    line += name;
    line += "\" ";
    line += arguments;
    return line;
}

} // namespace vyxtest
