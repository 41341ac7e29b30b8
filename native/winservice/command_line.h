// The one quoting of the command lines both programs print for an
// administrator to run (vyxctl's advice, the icacls lines of the rights
// audit): each argument as CommandLineToArgvW and the C runtime split a
// line back, so that a drive root, a folder's last backslash, blanks and
// quotes come back whole; and in quotes where cmd, the console the line is
// pasted into, would otherwise act on it.
#pragma once

#include <string>
#include <vector>

namespace vyx {

// One argument, quoted when it is empty or holds a blank, a tab, a quote or
// a character cmd acts on outside quotes (& | < > ^ ( ) , ; =).
std::string quotedArgument(const std::string& arg);
// The program (the first) and its arguments as one line. The program is
// split by its own rule (up to the closing quote, no escapes): it is put in
// quotes as it is, never escaped.
std::string commandLine(const std::vector<std::string>& args);

} // namespace vyx
