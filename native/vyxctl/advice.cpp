// The advised commands (see advice.h).
#include "advice.h"

#include "files.h"

namespace vyx::ctl {
namespace {

// An argument as CommandLineToArgvW reads it back: in quotes when it is empty
// or holds a blank, a tab or a quote; a run of backslashes doubled before a
// quote (its own, or the closing one) and kept as it is anywhere else.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

std::string commandLine(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        line += (i == 0 ? "" : " ");
        // The program ends at its closing quote, backslashes and all: it is only ever put in quotes.
        line += i == 0 && args[i].find_first_of(" \t") != std::string::npos ? "\"" + args[i] + "\""
                                                                            : quoted(args[i]);
    }
    return line;
}

std::string ownProgram() {
    return programFile();
}

std::string ctlCommand(const std::string& verb, const std::string& folder,
                       const std::vector<std::string>& more) {
    const std::string self = ownProgram();
    std::vector<std::string> args{self.empty() ? "vyxctl" : self, verb, folder};
    args.insert(args.end(), more.begin(), more.end());
    return commandLine(args);
}

} // namespace vyx::ctl
