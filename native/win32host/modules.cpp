// Host stand-in for loading DLLs: the search order a DLL's file name is
// looked up in, as Windows documents it, over the folders a Linux machine
// can show (the program's own folder, the current folder, and a system
// folder whose one DLL is netapi32.dll). A file of a searched name found in a
// folder before the system folder is what Windows would load: the stand-in
// notes it (its DllMain would have run) and gives a module with no exports.
#include "control.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>

namespace host {
namespace {

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

struct Module {
    bool system;      // the system's netapi32.dll
    std::string file; // the file loaded in its place otherwise
};

// Never destroyed: a module handle stays valid while a thread may use it at
// the end of the process.
std::mutex& moduleLock = *new std::mutex;
Module& systemNetapi = *new Module{true, ""};
std::vector<std::unique_ptr<Module>>& planted = *new std::vector<std::unique_ptr<Module>>;
std::vector<std::string>& plantedFiles = *new std::vector<std::string>;
DWORD defaultDirectories = 0; // 0: the standard search order

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The file in `folder` whose name is `name` in any case, as Windows' file
// names are; empty when there is none.
std::string fileIn(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (lower(entry.path().filename().string()) == name && entry.is_regular_file(error)) {
            return entry.path().string();
        }
    }
    return "";
}

std::string programFolder() {
    char path[PATH_MAX] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    const std::string program(path, n < sizeof(path) ? n : 0);
    const std::size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? "" : program.substr(0, slash);
}

std::string currentFolder() {
    char path[PATH_MAX] = {};
    return ::getcwd(path, sizeof(path)) == nullptr ? "" : path;
}

HMODULE loadPlanted(const std::string& file) {
    planted.push_back(std::make_unique<Module>(Module{false, file}));
    plantedFiles.push_back(file);
    return planted.back().get();
}

bool known(HMODULE module) {
    return module == &systemNetapi ||
           std::any_of(planted.begin(), planted.end(), [module](const auto& m) { return m.get() == module; });
}

} // namespace

std::vector<std::string> plantedLoads() {
    std::lock_guard<std::mutex> g(moduleLock);
    return plantedFiles;
}

void resetLibraries() {
    std::lock_guard<std::mutex> g(moduleLock);
    plantedFiles.clear();
    defaultDirectories = 0;
}

} // namespace host

BOOL SetDefaultDllDirectories(DWORD flags) {
    if (host::shouldFail("SetDefaultDllDirectories")) {
        return FALSE;
    }
    constexpr DWORD allowed = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                              LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (flags == 0 || (flags & ~allowed) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(host::moduleLock);
    host::defaultDirectories = flags;
    return TRUE;
}

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags) {
    if (host::shouldFail("LoadLibraryExA")) {
        return nullptr;
    }
    if (fileName == nullptr || file != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = host::lower(fileName);
    std::lock_guard<std::mutex> g(host::moduleLock);
    if (name.find_first_of("/\\") != std::string::npos) {
        // A path names its one file, wherever it lies.
        if (std::filesystem::is_regular_file(fileName)) {
            return host::loadPlanted(fileName);
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (name.find('.') == std::string::npos) {
        name += ".dll";
    }
    DWORD search = flags & host::kSearchFlags;
    if (search == 0) {
        search = host::defaultDirectories;
    }
    if ((search & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0) {
        search |= LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    }
    // The standard order (safe DLL search mode): the program's folder, the
    // system folder, then the current folder.
    const bool standard = search == 0;
    if (standard || (search & LOAD_LIBRARY_SEARCH_APPLICATION_DIR) != 0) {
        const std::string found = host::fileIn(host::programFolder(), name);
        if (!found.empty()) {
            return host::loadPlanted(found);
        }
    }
    if ((standard || (search & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) && name == "netapi32.dll") {
        return &host::systemNetapi;
    }
    if (standard) {
        const std::string found = host::fileIn(host::currentFolder(), name);
        if (!found.empty()) {
            return host::loadPlanted(found);
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    return LoadLibraryExA(fileName, nullptr, 0);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    std::lock_guard<std::mutex> g(host::moduleLock);
    if (!host::known(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::string name = procName == nullptr ? "" : procName;
    if (module == &host::systemNetapi) {
        // Through the one function type a cast may pass every other through.
        if (name == "NetLocalGroupGetMembers") {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&NetLocalGroupGetMembers));
        }
        if (name == "NetApiBufferFree") {
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&NetApiBufferFree));
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    std::lock_guard<std::mutex> g(host::moduleLock);
    if (!host::known(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
