// The wrapper's file access for both builds. On Windows it is plain CRT and
// Win32 calls (the trace in text mode, the properties file in binary: its
// writer puts the CR LF itself); on the host every call first asks the fault
// registry, so tests can fail it on demand, and the calls model what Windows
// does where POSIX is kinder: a file without write bits (the read-only
// attribute) cannot be opened for writing or replaced, even by root; and the
// sync and replace steps, and what the file holds before each write in
// place, are noted for the tests.
#include "files.h"

#include "win32.h"

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include "win32host/control.h"
#include <fstream>
#include <sstream>
#include <unistd.h>
#endif

namespace vyx {
namespace {

struct UseInfo {
    const char* mode;
    const char* faultName;
    const char* writeFault = ""; // "": writes of this use are not failed on demand
    const char* flushFault = "";
};

// For propertiesWrite: the mode that creates the file when it is missing.
// For reading too: the rewrite in place reads what the file holds first (a
// file made anew holds nothing), and a file opened for writing only cannot
// be read, on Windows (GENERIC_WRITE alone) as on the host.
#ifdef _WIN32
constexpr const char* kCreateMode = "w+b";
#else
constexpr const char* kCreateMode = "w+e";
#endif

UseInfo infoFor(FileUse use) {
    switch (use) {
#ifdef _WIN32
    case FileUse::traceAppend:
        return {"a+t", "fopen:trace"};
    case FileUse::propertiesRead:
        return {"rb", "fopen:properties-read"};
    case FileUse::propertiesTemporary:
        return {"wb", "fopen:properties-temporary", "write:properties-temporary"};
    case FileUse::propertiesWrite:
        return {"r+b", "fopen:properties-write", "write:properties-in-place", "flush:properties-in-place"};
#else
    // "e": no file of ours leaks into a command started meanwhile on another thread.
    case FileUse::traceAppend:
        return {"a+e", "fopen:trace"};
    case FileUse::propertiesRead:
        return {"re", "fopen:properties-read"};
    case FileUse::propertiesTemporary:
        return {"we", "fopen:properties-temporary", "write:properties-temporary"};
    case FileUse::propertiesWrite:
        return {"r+e", "fopen:properties-write", "write:properties-in-place", "flush:properties-in-place"};
#endif
    }
    return {"r", ""};
}

// On the host: true when the test armed a fault for this call.
bool injectedFailure([[maybe_unused]] const char* faultName, [[maybe_unused]] int error = EACCES) {
#ifdef _WIN32
    return false;
#else
    if (*faultName != '\0' && host::shouldFail(faultName)) {
        errno = error;
        return true;
    }
    return false;
#endif
}

#ifndef _WIN32
// The bytes the file at `path` holds on disk, as another process would read them.
std::string onDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The path of an open stream's file.
std::string pathOf(std::FILE* file) {
    std::vector<char> path(4096);
    const std::string link = "/proc/self/fd/" + std::to_string(fileno(file));
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size() - 1);
    return std::string(path.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}
#endif

std::atomic<unsigned> temporaryCounter{0};

} // namespace

std::FILE* openFile(const char* path, FileUse use) {
    const UseInfo info = infoFor(use);
    if (injectedFailure(info.faultName)) {
        return nullptr;
    }
#ifndef _WIN32
    const bool writes = use == FileUse::propertiesTemporary || use == FileUse::propertiesWrite;
    if (writes && isReadOnly(path)) {
        errno = EACCES;
        return nullptr;
    }
#endif
    std::FILE* file = std::fopen(path, info.mode);
    if (use == FileUse::propertiesWrite) {
        if (file == nullptr && errno == ENOENT) {
            file = std::fopen(path, kCreateMode); // nothing there to write over
        }
        if (file != nullptr) {
            std::setvbuf(file, nullptr, _IONBF, 0);
        }
    }
    return file;
}

bool isReadOnly(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
#endif
}

bool syncFile(std::FILE* file) {
    if (injectedFailure("sync:properties") || std::fflush(file) != 0) {
        return false;
    }
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    const std::string path = pathOf(file);
    host::noteFileStep({"sync", path, onDisk(path)});
    return fsync(fileno(file)) == 0;
#endif
}

bool writeBytes(std::FILE* file, [[maybe_unused]] FileUse use, std::string_view bytes) {
#ifndef _WIN32
    const UseInfo info = infoFor(use);
    if (use == FileUse::propertiesWrite) {
        // What the file holds on disk before each write in place: the
        // lines written before must be there already.
        const std::string path = pathOf(file);
        host::noteFileStep({"write", path, onDisk(path)});
    }
    if (*info.writeFault != '\0') {
        const std::string fault = info.writeFault;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            if (host::shouldFail(fault)) {
                std::fwrite(bytes.data(), 1, at, file);
                errno = ENOSPC;
                return false;
            }
        }
    }
#endif
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool flushFile(std::FILE* file, FileUse use) {
    return !injectedFailure(infoFor(use).flushFault, ENOSPC) && std::fflush(file) == 0;
}

bool cutFile(std::FILE* file, std::uint64_t length) {
    if (injectedFailure("cut:properties-in-place") || std::fflush(file) != 0) {
        return false;
    }
#ifdef _WIN32
    return _chsize_s(_fileno(file), static_cast<__int64>(length)) == 0;
#else
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
#endif
}

std::string temporarySibling(const std::string& target) {
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    return target + "." + std::to_string(pid) + "-" + std::to_string(++temporaryCounter) + ".tmp";
}

bool replaceFile(const std::string& replacement, const std::string& target) {
    if (injectedFailure("replace:properties")) {
        return false;
    }
#ifdef _WIN32
    // While another process holds the old file open without delete sharing
    // (as Java's FileInputStream does) no replace step can succeed, so none
    // is tried: Wine's ReplaceFile would leave a file of its own behind.
    HANDLE probe = CreateFileA(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        return false;
    }
    // ReplaceFileA keeps the old file's attributes and security; without an
    // old file (or when it cannot) the rename below is still one step.
    if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileA(target.c_str(), replacement.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        return true;
    }
    return MoveFileExA(replacement.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    host::noteFileStep({"replace", replacement, target});
    if (isReadOnly(target)) {
        errno = EACCES;
        return false;
    }
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        ::chmod(replacement.c_str(), old.st_mode & 07777);
    }
    return std::rename(replacement.c_str(), target.c_str()) == 0;
#endif
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string folderPart(const std::string& path) {
#ifdef _WIN32
    const std::size_t end = path.find_last_of("\\/");
#else
    const std::size_t end = path.find_last_of('/');
#endif
    return end == std::string::npos ? "" : path.substr(0, end == 0 || path[end - 1] == ':' ? end + 1 : end);
}

std::string programFile() {
    // The path may be longer than MAX_PATH; a cut result fills the buffer.
    for (DWORD size = 260; size <= 32768; size *= 2) {
        std::vector<char> path(size);
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), size);
        if (n == 0) {
            return std::string();
        }
        if (n < size) {
            return std::string(path.data(), n);
        }
    }
    return std::string();
}

} // namespace vyx
