// The quoting of printed command lines (see command_line.h).
#include "command_line.h"

namespace vyx {

namespace {

bool needsQuotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t\"&|<>^(),;=") != std::string::npos;
}

} // namespace

std::string quotedArgument(const std::string& arg) {
    if (!needsQuotes(arg)) {
        return arg;
    }
    // A run of backslashes stands as it is, except before a quote (its
    // own, or the closing one): there 2n backslashes give n, and the quote
    // of its own is the one escaped by the odd last.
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

std::string commandLine(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        line += i == 0 ? "" : " ";
        line += i == 0 && needsQuotes(args[i]) ? "\"" + args[i] + "\"" : quotedArgument(args[i]);
    }
    return line;
}

} // namespace vyx
