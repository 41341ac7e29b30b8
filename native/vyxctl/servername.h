// Naming the service before it is installed: the servername line of
// VYXService.dat (and any other key's line, for install --set), written
// without disturbing anything else in the file.
#pragma once

#include <string>

namespace vyx::ctl {

// Whether a servername gives a service name the manager takes and a line the
// service reads back whole: no "=", line end, NUL or path separator, and not
// too long for a service name; and printed lines that run as printed: no
// `"`, `%` or `!`, which cmd acts on inside quotes too.
bool validServerName(const std::string& name);
// What the file held before it was rewritten, to put it back.
struct FileBefore {
    bool existed = false;
    std::string bytes;
};

// Sets the value of every servername line of the properties file at `path`
// (a line the service reads as that key, in any case) to `name`; a file
// without one gets "servername=NAME" as its first line (after a UTF-8
// byte-order mark, which stays the file's first bytes), and a missing file
// is created with that one line. Every other byte stays as it was; the file
// is written, flushed and synced beside the old one and replaces it in one
// step. False when it could not be read or written. `before` gets what it held.
bool setServerName(const std::string& path, const std::string& name, FileBefore& before);
// The same for any key (in lower case): every `key` line gets `value`, a file
// without one gets "key=VALUE" as its first line. For "debuglog", a
// "#debuglog" line (the trace file named, tracing off) becomes "debuglog=VALUE".
bool setKeyLine(const std::string& path, const std::string& key, const std::string& value,
                FileBefore& before);
// Whether `value` is read back whole as one key's value: not empty, and no
// "=" (the reader ends a value there), line end or NUL.
bool validKeyValue(const std::string& value);
// Puts the file back as `before` found it: the old bytes, replacing it in one
// step, or no file when there was none. False when that failed.
bool restoreFile(const std::string& path, const FileBefore& before);

} // namespace vyx::ctl
