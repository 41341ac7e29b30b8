// The general path rules of the platform vyxctl runs on, shared by check,
// status, lookup and install: joining, splitting and comparing paths as
// Windows does, and asking whether a file or folder is there. Windows gives
// the answers through GetFileAttributesA, GetFullPathNameA,
// GetSystemDirectoryA and GetWindowsDirectoryA; on the host the stand-in
// does, with system folders that tests name.
#pragma once

#include "settings.h"
#include "win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::ctl {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kSeparator = '/';
inline constexpr char kPathListSeparator = ':';
#endif

// A folder separator of the platform ("\\" or "/" on Windows).
bool isSeparator(char c);
// The file's own name, after its folder.
std::string_view baseName(std::string_view path);
// `name` inside `folder`, with one separator between them.
std::string joinPath(const std::string& folder, const std::string& name);
// The folder part of a path, without its last separator (a root keeps it);
// empty when the path names no folder.
std::string folderOf(const std::string& path);
// Whether a path is absolute: on Windows it names a drive and its root, or a
// share (\\server\share).
bool isFullPath(const std::string& path);
// `path` as GetFullPathNameA gives it: absolute against the current folder,
// doubled separators, "." and ".." collapsed (from the text alone); the path
// as it is when that fails.
std::string fullPath(const std::string& path);
// What a file or folder is, whatever path reaches it: its volume's serial
// number and its index there, from a handle opened on it (through any
// junction, symbolic link, 8.3 name, second drive letter or share).
struct FileIdentity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};
// nullopt when nothing is there or it cannot be opened.
std::optional<FileIdentity> identityOf(const std::string& path);
// Whether two paths reach one file or folder: by identity where both exist, by their
// full paths compared as samePath does where either does not.
bool samePlace(const std::string& a, const std::string& b);
// Whether `path` is `folder` or lies below it, decided by samePlace for the
// path and each folder above it.
bool folderWithin(const std::string& path, const std::string& folder);
// The names a folder holds, without "." and ".."; `error` 0, or why it could
// not be listed.
std::vector<std::string> folderEntries(const std::string& folder, DWORD& error);
bool isDirectory(const std::string& path);
// Something that exists and is no folder.
bool isFile(const std::string& path);
// What GetSystemDirectoryA and GetWindowsDirectoryA give.
std::string systemFolder();
std::string windowsFolder();
// The path that a long ("\\?\") or object-manager ("\??\") form names, as
// the service manager starts it: "\\?\C:\x" is "C:\x" and
// "\\?\UNC\server\share\x" is "\\server\share\x"; any other path as it is.
std::string withoutLongPrefix(const std::string& path);
// Paths compared as text, as Windows compares names: without regard to case, "/" the
// same as "\\", a trailing separator ignored, a long form as the path it
// names.
bool samePath(const std::string& a, const std::string& b);

} // namespace vyx::ctl
