// Program entry: first restricts the process's DLL search to the system
// folder, then prepares the settings, writes the configuration summary to
// the trace file and hands the calling thread to the service control
// dispatcher for the life of the service. A function of its own so that host
// tests can run whole lives of the program in one test process.
#pragma once

#include <string>

namespace vyx {

// The process exit code: 0 once the dispatcher has returned, else the error
// code of the failed dispatcher connection. Of the arguments only argv[0],
// the path the program was started under, is read.
int runProgram(int argc, char** argv);

// argv[0] as runProgram got it: the program whose rights ServiceMain audits
// once the service has reported itself. Never destroyed: ServiceMain may
// still audit while the process ends.
extern std::string& startedPath;

} // namespace vyx
