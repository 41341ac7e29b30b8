// The service folder (see folder.h).
#include "folder.h"

#include "settings.h"
#include "win32.h"

#include <vector>

namespace vyx::ctl {
namespace {

#ifdef _WIN32
constexpr const char* kSeparators = "\\/";
constexpr char kSeparator = '\\';
#else
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
#endif

bool endsInSeparator(const std::string& path) {
    return !path.empty() && std::string(kSeparators).find(path.back()) != std::string::npos;
}

// A root ("C:\", "\", "/") keeps its separator: without it, it would be another folder.
bool isRoot(const std::string& path) {
    return path.size() == 1 || (path.size() == 3 && path[1] == ':');
}

} // namespace

std::string serviceFolder(const std::string& given) {
    std::string path;
    if (given.empty()) {
        std::vector<char> buf(MAX_PATH);
        for (;;) {
            const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0) {
                return "";
            }
            if (n < buf.size()) {
                path.assign(buf.data(), n);
                break;
            }
            buf.resize(buf.size() * 2); // cut to fit: try again with room
        }
        const std::size_t end = path.find_last_of(kSeparators);
        path = end == std::string::npos ? std::string(".") : path.substr(0, end + 1);
    } else {
        path = given;
    }
    const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return "";
    }
    std::vector<char> full(needed + 1);
    const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        return "";
    }
    std::string folder(full.data(), n);
    while (endsInSeparator(folder) && !isRoot(folder)) {
        folder.pop_back();
    }
    return folder;
}

std::string fileIn(const std::string& folder, const std::string& name) {
    return endsInSeparator(folder) ? folder + name : folder + kSeparator + name;
}

bool readFolderSettings(const std::string& folder) {
    resetSettings();
    derivePropFilePath(fileIn(folder, "VYXService.exe").c_str());
    return readProperties() == 0;
}

} // namespace vyx::ctl
