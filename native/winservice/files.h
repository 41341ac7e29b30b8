// The wrapper's own files (the trace file and the properties file): opening
// them, and replacing the properties file in one step. Kept in one place so
// the host build can make any open or the replace step fail on demand
// (host::failCall with "fopen:trace", "fopen:properties-read",
// "fopen:properties-write", "sync:properties" or "replace:properties").
#pragma once

#include <cstdio>
#include <string>

namespace vyx {

enum class FileUse {
    traceAppend,     // "a+", text mode: created when missing, every write at the end
    propertiesRead,  // binary: the reader itself drops a carriage return before a line feed
    propertiesWrite, // "w", text mode: created or emptied
};

// Windows text mode stores "\n" as CR LF; the host has no text mode, so the
// properties writer puts CR LF there itself. Either way the file holds CR LF.
#ifdef _WIN32
inline constexpr const char* kPropLineEnd = "\n";
#else
inline constexpr const char* kPropLineEnd = "\r\n";
#endif

// fopen for one of the uses above; null when it cannot be opened.
std::FILE* openFile(const char* path, FileUse use);
// Pushes the written properties file's data to the disk; false on an error.
bool syncFile(std::FILE* file);
// A name for a temporary file beside `target`, unique within this machine.
std::string temporarySibling(const std::string& target);
// Puts `replacement` in the place of `target` in one step, keeping the old
// file's attributes and permissions when there is one; false when it failed
// (then `replacement` still exists and `target` is as it was).
bool replaceFile(const std::string& replacement, const std::string& target);
// Whether anything exists at `path`.
bool fileExists(const std::string& path);

} // namespace vyx
