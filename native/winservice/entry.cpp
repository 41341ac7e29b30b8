// Program entry (see entry.h): DLLs from the system folder only; derive,
// read and rewrite the properties file (a file that is not 8-bit text is
// kept and named in the event log), trace the configuration summary, then
// run the dispatcher with a one-entry table naming SERVICE_NAME and
// ServiceMain.
#include "entry.h"

#include "service.h"
#include "settings.h"
#include "trace.h"
#include "win32.h"

#include <string>

namespace vyx {

namespace {

// The last part of a path: the file's own name.
std::string fileNameOf(const std::string& path) {
#ifdef _WIN32
    const std::size_t folderEnd = path.find_last_of("\\/:");
#else
    const std::size_t folderEnd = path.find_last_of('/');
#endif
    return folderEnd == std::string::npos ? path : path.substr(folderEnd + 1);
}

} // namespace

std::string& startedPath = *new std::string; // never destroyed (entry.h)

int runProgram(int argc, char** argv) {
    // First of all: DLLs from the system folder only, never from the
    // program's folder or the current one, where a file added by whoever may
    // write there would run as the service. It fails only for flags it does
    // not know.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    startedPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    derivePropFilePath(startedPath.c_str());
    if (readProperties() == kPropertiesNotText) {
        // No settings, so no trace either: the event log is the one place
        // that can tell why the service runs on defaults.
        SvcReportEvent((fileNameOf(settings.propFilePath) + " is not 8-bit text; reading").c_str(),
                       ERROR_INVALID_DATA);
    }
    // An existing file that cannot be read is not emptied by the write at start.
    if (propertiesRewritable()) {
        writeProperties();
    }

    traceEnter("main");
    writeTrace("Initializing Service vyxService");
    traceFormat("Server name   : %s", settings.SERVERNAME.c_str());
    traceFormat("Start time    : %d", static_cast<int>(settings.starttime.load()));
    traceFormat("Max Timeout   : %d", static_cast<int>(settings.maxtimeout.load()));
    traceFormat("Increment val : %d", static_cast<int>(settings.incrementval));
    traceFormat("Start commmnd : %s", settings.startfullPath.c_str());
    traceFormat("Stop commmnd  : %s", settings.stopfullPath.c_str());
    // The kill row is spelt as its two neighbours are, so the three command
    // rows line up and one search finds them all.
    traceFormat("Kill commmnd  : %s", settings.killProcessCmd.c_str());
    traceFormat("SERVICE_NAME  : %s", settings.SERVICE_NAME.c_str());
    traceFormat("Prop File     : %s", settings.propFilePath.c_str()); // cut to fit traceLine
    traceFormat("Starting control dispatcher thread for %s\n", settings.SERVICE_NAME.c_str());

    SERVICE_TABLE_ENTRYA table[2] = {{settings.SERVICE_NAME.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        return static_cast<int>(GetLastError());
    }
    traceExit("main");
    return 0;
}

} // namespace vyx
