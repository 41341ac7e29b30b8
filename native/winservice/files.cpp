// The wrapper's file access for both builds. On Windows it is plain CRT and
// Win32 calls in text mode where the file is text; on the host every call
// first asks the fault registry, so tests can fail it on demand.
#include "files.h"

#include "win32.h"

#include <atomic>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include "host/control.h"
#include <cerrno>
#include <unistd.h>
#endif

namespace vyx {
namespace {

struct UseInfo {
    const char* mode;
    const char* faultName;
};

UseInfo infoFor(FileUse use) {
    switch (use) {
#ifdef _WIN32
    case FileUse::traceAppend:
        return {"a+t", "fopen:trace"};
    case FileUse::propertiesRead:
        return {"rb", "fopen:properties-read"};
    case FileUse::propertiesWrite:
        return {"wt", "fopen:properties-write"};
#else
    // "e": no file of ours leaks into a command started meanwhile on another thread.
    case FileUse::traceAppend:
        return {"a+e", "fopen:trace"};
    case FileUse::propertiesRead:
        return {"re", "fopen:properties-read"};
    case FileUse::propertiesWrite:
        return {"we", "fopen:properties-write"};
#endif
    }
    return {"r", ""};
}

// On the host: true when the test armed a fault for this call.
bool injectedFailure([[maybe_unused]] const char* faultName) {
#ifdef _WIN32
    return false;
#else
    if (host::shouldFail(faultName)) {
        errno = EACCES;
        return true;
    }
    return false;
#endif
}

std::atomic<unsigned> temporaryCounter{0};

} // namespace

std::FILE* openFile(const char* path, FileUse use) {
    const UseInfo info = infoFor(use);
    if (injectedFailure(info.faultName)) {
        return nullptr;
    }
    return std::fopen(path, info.mode);
}

bool syncFile(std::FILE* file) {
    if (injectedFailure("sync:properties") || std::fflush(file) != 0) {
        return false;
    }
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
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

} // namespace vyx
