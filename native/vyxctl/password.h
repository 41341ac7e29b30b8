// The password of a service account, read from the console with the echo off
// so it never shows and never stands on a command line.
#pragma once

#include <string>

namespace vyx::ctl {

enum class PasswordRead {
    done,
    notConsole, // standard input is a pipe or a file: nothing was read
    failed,     // the echo could not be switched off, or the read failed
};

// Reads one line typed at the console, without its line end, with the echo
// off; the console's mode is put back afterwards, also when Ctrl+C ends the
// program during the read.
PasswordRead readPassword(std::string& password);
// Overwrites the text before it is let go.
void wipe(std::string& text);

} // namespace vyx::ctl
