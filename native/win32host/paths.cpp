// Host stand-in for the file-system queries: a path's attributes, and the
// system and Windows folders, which a Linux machine does not have: tests
// name them (control.h), so a program's search order can be shown.
#include "control.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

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

DWORD errorOf(int error) {
    return error == ENOTDIR  ? ERROR_PATH_NOT_FOUND
           : error == EACCES ? ERROR_ACCESS_DENIED
                             : ERROR_FILE_NOT_FOUND;
}

// The text alone, as Windows collapses it: a share (//server/share) keeps
// its two names, as a drive keeps its root.
std::string collapsed(const std::string& given) {
    std::string path = given;
    if (path[0] != '/') {
        char current[PATH_MAX] = {};
        path = std::string(getcwd(current, sizeof(current)) == nullptr ? "" : current) + "/" + path;
    }
    const bool share = path.size() > 2 && path[1] == '/' && path[2] != '/';
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        end = end == std::string::npos ? path.size() : end;
        const std::string name = path.substr(start, end - start);
        if (name == "..") {
            if (names.size() > (share ? 2u : 0u)) {
                names.pop_back();
            }
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    std::string full = share ? "/" : "";
    for (const std::string& name : names) {
        full += "/" + name;
    }
    const bool trailing = given.back() == '/' && !full.empty();
    return full.empty() ? "/" : trailing ? full + "/" : full;
}

// What a CreateFileA handle holds: the object the path reached.
class FileObject : public Object {
  public:
    explicit FileObject(int fd) : fd_(fd) {}
    ~FileObject() override { ::close(fd_); }
    DWORD wait(DWORD) override { return WAIT_OBJECT_0; }
    int fd() const { return fd_; }

  private:
    int fd_;
};

class FindObject : public Object {
  public:
    explicit FindObject(DIR* dir) : dir_(dir) {}
    ~FindObject() override { ::closedir(dir_); }
    DWORD wait(DWORD) override { return WAIT_OBJECT_0; }
    // The next entry, or false at the end.
    bool next(WIN32_FIND_DATAA& data) {
        std::lock_guard<std::mutex> g(lock_);
        const dirent* entry = ::readdir(dir_);
        if (entry == nullptr) {
            return false;
        }
        data = WIN32_FIND_DATAA{};
        data.dwFileAttributes = entry->d_type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        std::strncpy(data.cFileName, entry->d_name, sizeof(data.cFileName) - 1);
        return true;
    }

  private:
    std::mutex lock_;
    DIR* dir_;
};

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

BOOL RemoveDirectoryA(LPCSTR path) {
    if (host::shouldFail("RemoveDirectoryA")) {
        return FALSE;
    }
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // An empty folder only, as Windows removes it.
    if (rmdir(path) != 0) {
        SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                     : errno == ENOTDIR                    ? ERROR_DIRECTORY
                     : errno == ENOENT                     ? ERROR_FILE_NOT_FOUND
                     : errno == EACCES                     ? ERROR_ACCESS_DENIED
                                                           : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    host::forgetSecurity(path);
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

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* filePart) {
    if (host::shouldFail("GetFullPathNameA")) {
        return 0;
    }
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::string full = host::collapsed(name);
    if (buffer == nullptr || size <= full.size()) {
        return static_cast<DWORD>(full.size() + 1);
    }
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart != nullptr) {
        const std::size_t slash = full.find_last_of('/');
        *filePart = slash + 1 == full.size() ? nullptr : buffer + slash + 1;
    }
    return static_cast<DWORD>(full.size());
}

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags, HANDLE) {
    if (host::shouldFail("CreateFileA")) {
        return INVALID_HANDLE_VALUE;
    }
    if (name == nullptr || *name == '\0' || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER); // not modelled: a file made or replaced
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(name, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(host::errorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (S_ISDIR(st.st_mode) && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return host::makeHandle(std::make_shared<host::FileObject>(fd));
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (host::shouldFail("GetFileInformationByHandle")) {
        return FALSE;
    }
    const auto object = std::dynamic_pointer_cast<host::FileObject>(host::lookup(file));
    struct stat st {};
    if (!object || information == nullptr || ::fstat(object->fd(), &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *information = BY_HANDLE_FILE_INFORMATION{};
    information->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    const auto index = static_cast<std::uint64_t>(st.st_ino);
    information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    information->nFileIndexLow = static_cast<DWORD>(index);
    return TRUE;
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (host::shouldFail("FindFirstFileA")) {
        return INVALID_HANDLE_VALUE;
    }
    const std::string text = pattern == nullptr ? "" : pattern;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "/*") != 0 || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER); // not modelled: another pattern
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = ::opendir(text.substr(0, text.size() - 2).c_str());
    if (dir == nullptr) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : host::errorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<host::FindObject>(dir);
    if (!object->next(*data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return host::makeHandle(object);
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    if (host::shouldFail("FindNextFileA")) {
        return FALSE;
    }
    const auto object = std::dynamic_pointer_cast<host::FindObject>(host::lookup(find));
    if (!object || data == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->next(*data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    if (!std::dynamic_pointer_cast<host::FindObject>(host::lookup(find))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(find);
}
