// Reading back what a service wrote to the event log: the newest entries of
// its sources in the Application log, newest first, back to a given time,
// and the time its process started, to tell this run's entries from those
// of earlier runs.
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vyx::ctl {

struct LoggedEvent {
    DWORD recordNumber = 0;
    DWORD time = 0; // TimeGenerated: seconds since 1970, UTC
    WORD type = 0;  // EVENTLOG_ERROR_TYPE, ...
    std::string source;
    std::vector<std::string> strings;
};

struct EventRead {
    DWORD error = 0;                  // 0, or the error that ended the read before the log's end
    std::vector<LoggedEvent> entries; // newest first
};

// The entries of the given sources (names compared without case) generated
// at `since` or later (seconds since 1970; 0: the whole log), newest first.
EventRead readEvents(const std::vector<std::string>& sources, DWORD since);

// When the process started, in seconds since 1970; 0 with `error` set when
// the system does not tell.
DWORD processStarted(DWORD processId, DWORD& error);

} // namespace vyx::ctl
