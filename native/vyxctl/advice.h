// The commands vyxctl advises: each is printed so that it runs as printed,
// from any folder: vyxctl by the full path of its own file, and every
// argument quoted as a Windows program splits its command line back
// (CommandLineToArgvW's rules), blanks, quotes and a folder's last
// backslash included.
#pragma once

#include "command_line.h"

#include <string>
#include <vector>

namespace vyx::ctl {

// One command line whose arguments a Windows program gets back unchanged:
// the quoting the service's own printed lines use too.
using vyx::commandLine;
// The vyxctl command for a verb on a folder, with more arguments after it.
std::string ctlCommand(const std::string& verb, const std::string& folder,
                       const std::vector<std::string>& more = {});
// Whether text holds a character cmd acts on even inside quotes: `"` (which
// toggles its quoting), `%` (%NAME% expands) or `!` (!NAME! expands where
// delayed expansion is on). A printed line holding one does not always run
// as printed.
bool actedOnInQuotes(const std::string& text);
// vyxctl's own file, whole (empty when the system does not give it).
std::string ownProgram();

} // namespace vyx::ctl
