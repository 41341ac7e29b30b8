// The file lookups of the check: how CreateProcessA finds the program of a
// command line, and how cmd finds the script it is given. Windows gives
// the answers through GetFileAttributesA, GetSystemDirectoryA and
// GetWindowsDirectoryA; on the host the stand-in does, with system folders
// that tests name.
#pragma once

#include "paths.h"
#include "rights.h"

#include <string>
#include <vector>

namespace vyx::ctl {

// How CreateProcessA, given no application name, finds the program of a
// command line: the quoted text when it begins with a quote, else the text
// up to the first blank and, when that is not found, up to each later blank
// in turn. ".exe" is added to a name without an extension; a name that is
// not a full path is looked for in the service's folder (where
// VYXService.exe lies), the service's current folder (the system folder),
// the system folder, the 16-bit system folder, the Windows folder and the
// folders of PATH, in that order; one that begins with ".\" or "..\" only in
// the current folder.
struct ProgramSearch {
    std::string named;       // the program as the command line names it, without quotes
    std::string found;       // the file that would be started; empty when none is
    bool pastABlank = false; // an unquoted name found only when taken up to a later blank
    bool searched = false;   // looked for in the folders of the search order
    std::string arguments;   // the rest of the command line, after the program
    // Every name tried, in order; the one that starts and the last that
    // exists (the one meant, when an unquoted path holds blanks).
    std::vector<vyx::ProgramCandidate> candidates;
    std::size_t foundAt = 0;
    std::size_t intendedAt = 0;
    std::string intendedFile;
};
ProgramSearch findProgram(const std::string& commandLine, const std::string& serviceFolder);

// The script a command interpreter (cmd.exe) is given after /c or /k, found
// as the interpreter finds it: in its current folder (the system folder, for
// a service) and, for a bare name, in the folders of PATH, trying the
// extensions .com, .exe, .bat and .cmd for a name without one. Its own
// commands (echo, exit, start, ...) are no script. The text after /c or /k
// goes through cmd's quote rule first: unless it holds exactly two quotes
// around the name of a file with a blank in it and none of the special
// characters & < > ( ) @ ^ | (and no /s), a leading quote is removed
// together with the last quote of the line.
struct ScriptSearch {
    std::string named; // empty when the program is no command interpreter given a script
    std::string found;
    bool interpreter = false;  // the program is cmd.exe given /c or /k
    bool builtIn = false;      // the command is one of cmd's own
    std::string command;       // the text after /c or /k, as written
    std::string runs;          // what cmd runs of it, after its quote rule
    bool quotesBroken = false; // the rule takes a quote that closes the first quoted name
};
ScriptSearch findScript(const ProgramSearch& program);
// Whether the file is a batch file (.bat or .cmd).
bool isBatchFile(const std::string& path);

} // namespace vyx::ctl
