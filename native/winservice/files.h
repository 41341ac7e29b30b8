// The wrapper's own files (the trace file and the properties file): opening
// them, the steps of the properties file's crash-safe rewrite, and the
// program's own path. Kept in one place so the host build can make any of
// these calls fail on demand (host::failCall with "fopen:trace",
// "fopen:properties-read", "fopen:properties-temporary",
// "fopen:properties-write", "sync:properties", "replace:properties" or
// "GetModuleFileNameA").
#pragma once

#include <cstdio>
#include <string>

namespace vyx {

enum class FileUse {
    traceAppend,         // "a+", text mode: created when missing, every write at the end
    propertiesRead,      // binary: the reader itself drops a carriage return before a line feed
    propertiesTemporary, // "w", text mode: the rewrite's temporary file beside the properties file
    propertiesWrite,     // "w", text mode: the properties file itself, created or emptied
};

// Windows text mode stores "\n" as CR LF; the host has no text mode, so the
// properties writer puts CR LF there itself. Either way the file holds CR LF.
#ifdef _WIN32
inline constexpr const char* kPropLineEnd = "\n";
#else
inline constexpr const char* kPropLineEnd = "\r\n";
#endif

// fopen for one of the uses above; null when it cannot be opened. As on
// Windows, a read-only file cannot be opened for writing, not even by an
// administrator (on the host: a file whose mode has no write bit, even for root).
std::FILE* openFile(const char* path, FileUse use);
// Whether `path` is a file with the read-only attribute (on the host: a mode
// without any write bit).
bool isReadOnly(const std::string& path);
// Flushes the stream and pushes the file's data to the disk; false on an error.
bool syncFile(std::FILE* file);
// A name for a temporary file beside `target`, unique per process and call.
std::string temporarySibling(const std::string& target);
// Puts `replacement` in the place of `target` in one step, keeping the old
// file's attributes and permissions when there is one; false when it failed
// (then `replacement` still exists and `target` is as it was). On Windows it
// fails while another process holds `target` open without delete sharing;
// on either build it fails on a read-only `target`.
bool replaceFile(const std::string& replacement, const std::string& target);
// Whether anything exists at `path`.
bool fileExists(const std::string& path);
// The full path of the program's own file as the system reports it
// (GetModuleFileNameA); empty when it cannot be had.
std::string programFile();

} // namespace vyx
