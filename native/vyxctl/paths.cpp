// The general path rules (see paths.h).
#include "paths.h"

#include "win32.h"

#include <cctype>

#ifndef _WIN32
#include <filesystem>
#endif

namespace vyx::ctl {
namespace {

DWORD attributesOf(const std::string& path) {
    return GetFileAttributesA(path.c_str());
}

// The text GetSystemDirectoryA or GetWindowsDirectoryA gives.
template <typename Query> std::string folderFrom(Query query) {
    const UINT needed = query(nullptr, 0);
    std::string folder(needed, '\0');
    const UINT length = needed == 0 ? 0 : query(folder.data(), needed);
    folder.resize(length < needed ? length : 0);
    return folder;
}

std::string normalised(const std::string& path) {
    std::string out = lowerCase(withoutLongPrefix(path));
    for (char& c : out) {
        c = c == '/' ? '\\' : c;
    }
    while (out.size() > 1 && out.back() == '\\' && out[out.size() - 2] != ':') {
        out.pop_back();
    }
    return out;
}

} // namespace

#ifdef _WIN32
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}
#else
bool isSeparator(char c) {
    return c == '/';
}
#endif

std::string_view baseName(std::string_view path) {
    std::size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1]) && !(kSeparator == '\\' && path[start - 1] == ':')) {
        --start;
    }
    return path.substr(start);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    const char last = folder.back();
    const bool separated = isSeparator(last) || (kSeparator == '\\' && last == ':');
    return separated ? folder + name : folder + kSeparator + name;
}

std::string folderOf(const std::string& path) {
    const std::size_t nameLength = baseName(path).size();
    if (nameLength == path.size()) {
        return "";
    }
    std::size_t end = path.size() - nameLength; // just past the separator
    const bool root = end == 1 || (kSeparator == '\\' && (path[end - 1] == ':' || path[end - 2] == ':'));
    return path.substr(0, root ? end : end - 1);
}

bool isFullPath(const std::string& path) {
#ifdef _WIN32
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && isSeparator(path[2]);
    const bool share = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    return drive || share;
#else
    return !path.empty() && path[0] == '/';
#endif
}

std::string fullPath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    std::string full(needed, '\0');
    const DWORD length = needed == 0 ? 0 : GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return path;
    }
    full.resize(length);
    return full;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                            information.nFileIndexLow};
}

bool samePlace(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> first = identityOf(a);
    const std::optional<FileIdentity> second = first ? identityOf(b) : std::nullopt;
    return first && second ? *first == *second : samePath(fullPath(a), fullPath(b));
}

bool folderWithin(const std::string& path, const std::string& folder) {
    for (std::string each = fullPath(path); !each.empty();) {
        if (samePlace(each, folder)) {
            return true;
        }
        const std::string parent = folderOf(each);
        each = samePath(parent, each) ? "" : parent;
    }
    return false;
}

std::vector<std::string> folderEntries(const std::string& folder, DWORD& error) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    const HANDLE find = FindFirstFileA(joinPath(folder, "*").c_str(), &data);
    error = find == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileA(find, &data));
    error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : GetLastError();
    FindClose(find);
    return names;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isFile(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string systemFolder() {
    return folderFrom(GetSystemDirectoryA);
}

std::string windowsFolder() {
    return folderFrom(GetWindowsDirectoryA);
}

std::string withoutLongPrefix(const std::string& path) {
    for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
        if (path.compare(0, prefix.size(), prefix) == 0) {
            const std::string rest = path.substr(prefix.size());
            const bool share = rest.size() >= 4 && lowerCase(rest.substr(0, 3)) == "unc" && rest[3] == '\\';
            return share ? "\\\\" + rest.substr(4) : rest;
        }
    }
    return path;
}

bool samePath(const std::string& a, const std::string& b) {
    return normalised(a) == normalised(b);
}

} // namespace vyx::ctl
