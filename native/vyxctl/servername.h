// Naming the service before it is installed: the servername line of
// VYXService.dat, written without disturbing anything else in the file.
#pragma once

#include <string>

namespace vyx::ctl {

// Whether a servername gives a service name the manager takes and a line the
// service reads back whole: no "=", line end, NUL or path separator, and not
// too long for a service name.
bool validServerName(const std::string& name);
// Sets the value of every servername line of the properties file at `path`
// (a line the service reads as that key, in any case) to `name`; a file
// without one gets "servername=NAME" as its first line, and a missing file
// is created with that one line. Every other byte stays as it was; the file
// is replaced in one step. False when it could not be read or written.
bool setServerName(const std::string& path, const std::string& name);

} // namespace vyx::ctl
