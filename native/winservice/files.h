// The wrapper's own files (the trace file and the properties file): opening
// them, writing, flushing and cutting them, the steps of the properties
// file's crash-safe rewrite, and the program's own path. Kept in one place so
// the host build can make any of these calls fail on demand (host::failCall
// with "fopen:trace", "fopen:properties-read", "fopen:properties-temporary",
// "fopen:properties-write", "sync:properties", "replace:properties",
// "GetModuleFileNameA", and for the rewrite's writes "write:properties-temporary",
// "write:properties-in-place", "flush:properties-in-place" and
// "cut:properties-in-place"). A "write:" fault counts bytes, not calls: armed
// with `after` N, the write that reaches byte N+1 puts the N bytes before it
// in the file and fails, as a write that runs out of room part way does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vyx {

enum class FileUse {
    traceAppend,         // "a+", text mode: created when missing, every write at the end
    propertiesRead,      // binary: the reader itself drops a carriage return before a line feed
    propertiesTemporary, // "w", binary: the rewrite's temporary file beside the properties file
    propertiesWrite,     // "r+", binary and unbuffered: the properties file itself, opened for
                         // reading and writing over its bytes without emptying it (created
                         // when missing, then holding nothing to read);
                         // every write goes straight to the file
};

// The properties file's line end, written as it stands (the writes are binary).
inline constexpr const char* kPropLineEnd = "\r\n";

// fopen for one of the uses above; null when it cannot be opened. As on
// Windows, a read-only file cannot be opened for writing, not even by an
// administrator (on the host: a file whose mode has no write bit, even for root).
std::FILE* openFile(const char* path, FileUse use);
// Whether `path` is a file with the read-only attribute (on the host: a mode
// without any write bit).
bool isReadOnly(const std::string& path);
// Flushes the stream and pushes the file's data to the disk; false on an error.
bool syncFile(std::FILE* file);
// Writes `bytes` to a file opened for `use`; false when not all of them were written.
bool writeBytes(std::FILE* file, FileUse use, std::string_view bytes);
// Flushes the stream of a file opened for `use`; false on an error.
bool flushFile(std::FILE* file, FileUse use);
// Flushes the stream and sets the file's length to `length` bytes (a file
// opened for propertiesWrite); false on an error.
bool cutFile(std::FILE* file, std::uint64_t length);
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
// The folder part of a path, without its last separator (a drive's root
// keeps it); empty when the path names no folder.
std::string folderPart(const std::string& path);

} // namespace vyx
