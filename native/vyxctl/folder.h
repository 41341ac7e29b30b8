// The service folder vyxctl works on: where it is (given, or vyxctl's own
// folder), the files in it, and the settings the service will read there,
// read with the service's own settings code into vyx::settings.
#pragma once

#include "settings.h"

#include <cstdint>
#include <string>

namespace vyx::ctl {

// The absolute form of a folder given on the command line; for the path of
// a VYXService.exe or VYXService.dat (in any case) that is no folder, the
// folder it is in; for an empty one, the folder of vyxctl's own file (a
// path the system cut is not taken). Without a separator at the end (but a
// drive's root keeps its own). Empty when the path cannot be made absolute.
std::string serviceFolder(const std::string& given);
// The file of that name in the folder.
std::string fileIn(const std::string& folder, const std::string& name);
// Reads the folder's VYXService.dat into vyx::settings as the service does at
// its start (defaults where the file is missing); false when it was not read.
bool readFolderSettings(const std::string& folder);
// The same, with readProperties' own result: 0 read, 1 not opened,
// kPropertiesNotText for a file that is not 8-bit text.
std::int32_t readFolderProperties(const std::string& folder);
// How the file at settings.propFilePath splits into lines and what its bytes are.
PropertiesScan scanPropertiesFile();

} // namespace vyx::ctl
