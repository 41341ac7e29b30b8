// vyxctl's command line: the verbs check, install, remove and status, their
// options and help, and the exit codes callers (people, scripts, the MSI)
// rely on. A function of its own so that host tests run it in-process.
#pragma once

#include <cstdio>

namespace vyx::ctl {

enum Exit : int {
    kDone = 0,        // done; check: no problems; status: running
    kWarnings = 1,    // check: warnings only
    kErrors = 2,      // check found errors (install refuses on them); VYXService.dat could not be written
    kExists = 3,      // install: the service (or its display name) already exists
    kRefused = 4,     // access denied, or the service manager or the registry refused
    kNoService = 5,   // remove, status: no such service
    kNotStopped = 6,  // remove: the service did not stop in time; it is left installed
    kNotRunning = 7,  // status: installed, not running
    kStartFail = 8,   // status: running, but its start command failed
    kAnother = 9,     // the service of the file's name is registered for another program: left as it is
    kNoSettings = 10, // status: running with no start command, or on a file it could not read as text
    kStarting = 11,   // status: running, its start command still runs (the server is starting)
    kUsage = 64,      // the command line is wrong
};

// Runs one command line (argv[0] is the program), first restricting the
// process's DLL search to the system folder; the exit code.
int run(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace vyx::ctl
