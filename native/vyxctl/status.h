// vyxctl status: the service's state, how it was found, what this run of it
// said about its commands (its event-log entries since its process started,
// and its trace), which settings are learned values, the file's or the
// defaults, and the end of its trace.
#pragma once

#include "win32.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vyx::ctl {

// Something the service said in this run, from the event log or its trace.
struct Said {
    WORD type = 0;    // EVENTLOG_ERROR_TYPE or EVENTLOG_WARNING_TYPE
    std::string text; // the service's own words
    DWORD time = 0;   // seconds since 1970; 0 where it is not known (the trace holds no times)
    bool fromTrace = false;
    bool startFailed = false; // the start command ended with an error, or could not be started
};

struct RunReport {
    DWORD started = 0;      // when the process started (seconds since 1970), 0 when not known
    DWORD startedError = 0; // why not
    DWORD logError = 0;     // why the event log could not be read to the process's start
    bool traced = false;    // the trace's lines of this run were read
    std::vector<Said> said; // oldest first
};

// What the run of the service in process `processId` said: the event-log
// entries of `sources` since the process started, and the lines of
// `traceFile` (null: tracing is off) since its last start.
RunReport readRun(DWORD processId, const std::vector<std::string>& sources, const char* traceFile);

// The lines of `text` from `at` on, without their line ends (LF or CR LF).
std::vector<std::string> textLines(const std::string& text, std::size_t at = 0);

// The last `count` lines of a file that are not empty, without their line
// ends; only the file's end is read.
std::vector<std::string> lastLines(const std::string& path, std::size_t count, bool& readable);

// The verb: exit 0 running, 8 running though its start command failed, 7
// installed and not running, 5 not found, 4 refused.
int statusVerb(const std::string& folder, std::FILE* out, std::FILE* err);

} // namespace vyx::ctl
