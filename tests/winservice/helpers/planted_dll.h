// Host tests of a program's DLL search: a netapi32.dll (no KnownDLL, so the
// standard search order takes the program's folder and the current one
// before the system's) planted beside the program and in the folder it is
// started in; the program's entry run; then a load by name, as the program
// would make one.
#pragma once

#include "win32host/control.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vyxtest {

struct LoadAfterEntry {
    bool system = false;                // the load gave the system's netapi32
    std::vector<std::string> planted{}; // the planted files that were loaded
};

// `entry` runs as the program `program`, started in its own folder.
inline LoadAfterEntry loadAfterEntry(const std::string& program, const std::function<void()>& entry) {
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    std::ofstream(folder / "netapi32.dll") << "planted";
    host::setModuleFileName(program);
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    host::resetLibraries();
    entry();
    HMODULE netapi = LoadLibraryA("netapi32.dll");
    std::filesystem::current_path(started);
    host::setModuleFileName("");
    LoadAfterEntry got;
    got.system = netapi != nullptr && GetProcAddress(netapi, "NetApiBufferFree") != nullptr;
    got.planted = host::plantedLoads();
    host::resetLibraries();
    return got;
}

} // namespace vyxtest
