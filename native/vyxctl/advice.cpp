// The advised commands (see advice.h).
#include "advice.h"

#include "files.h"

namespace vyx::ctl {

std::string ownProgram() {
    return programFile();
}

bool actedOnInQuotes(const std::string& text) {
    return text.find_first_of("\"%!") != std::string::npos;
}

// An unknown own path falls back to the bare name "vyxctl", which a prompt looks up in PATH.
// Quoting is left to commandLine, so callers hand over the arguments in `more` unquoted.
std::string ctlCommand(const std::string& verb, const std::string& folder,
                       const std::vector<std::string>& more) {
    const std::string self = ownProgram();
    std::vector<std::string> args{self.empty() ? "vyxctl" : self, verb, folder};
    args.insert(args.end(), more.begin(), more.end());
    return commandLine(args);
}

} // namespace vyx::ctl
