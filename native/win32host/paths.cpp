// Host stand-in for the file-system queries: a path's attributes, and the
// system and Windows folders, which a Linux machine does not have: tests
// name them (control.h), so a program's search order can be shown.
#include "control.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace host {
namespace {

std::mutex folderLock;
std::string systemFolder = "/nonexistent/Windows/system32";
std::string windowsFolder = "/nonexistent/Windows";

// GetSystemDirectoryA's contract: the length copied, or the size needed
// (with the terminating zero) when the buffer is too small.
UINT copyFolder(const std::string& folder, LPSTR buffer, UINT size) {
    if (buffer == nullptr || size <= folder.size()) {
        return static_cast<UINT>(folder.size() + 1);
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<UINT>(folder.size());
}

} // namespace

void setSystemFolders(const std::string& system, const std::string& windows) {
    std::lock_guard<std::mutex> g(folderLock);
    systemFolder = system;
    windowsFolder = windows;
}

} // namespace host

DWORD GetFileAttributesA(LPCSTR path) {
    if (host::shouldFail("GetFileAttributesA")) {
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (path == nullptr || *path == '\0' || stat(path, &st) != 0) {
        SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    if (host::shouldFail("CreateDirectoryA")) {
        return FALSE;
    }
    if (path == nullptr || *path == '\0' || security != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER); // not modelled: a folder with rights of its own
        return FALSE;
    }
    // One folder only, in a folder that exists, as Windows makes it.
    if (mkdir(path, 0777) != 0) {
        SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                     : errno == EACCES ? ERROR_ACCESS_DENIED
                                       : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    std::lock_guard<std::mutex> g(host::folderLock);
    return host::copyFolder(host::systemFolder, buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    std::lock_guard<std::mutex> g(host::folderLock);
    return host::copyFolder(host::windowsFolder, buffer, size);
}
