// The service's trace file as status reads it: its end (and the older file
// beside it where the last run starts there), the lines of the last run
// from its last "Entering vyxService::ServiceMain" on, and the last stop;
// what those lines say of the commands (the failures in the service's own
// words, which its event-log entries hold too), how the start and the stop
// ended, the seconds each took and the start time the run learned.
#pragma once

#include "status.h"
#include "win32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::ctl {

// The lines of `text` from `at` on, without their line ends (LF or CR LF).
std::vector<std::string> textLines(const std::string& text, std::size_t at = 0);

// The last `count` lines of a file that are not empty, without their line
// ends; only the file's end is read.
std::vector<std::string> lastLines(const std::string& path, std::size_t count, bool& readable);

// When a file was last written, seconds since 1970; 0 when it is not known.
DWORD lastWritten(const char* path);
// Its size in bytes; 0 when it is not known.
std::int64_t fileSize(const char* path);

// Whether the service's words say its start command failed.
bool startFailure(std::string_view text);
// Folds a failure the service reported about one command into the outcome
// of the start or the stop: `key` is "startcmd" or "stopcmd".
void failed(Outcome& o, const std::string& key, const std::string& text);

// What a stretch of trace lines says: the failures of its commands (as the
// service words them), and how its start and its stop ended.
struct TraceFacts {
    std::vector<Said> said;
    Outcome start, stop;
    std::optional<std::int64_t> learned;
    bool stopSeen = false;
    bool startUnderWay = false; // startVYX was entered and has not returned
};

// What the trace says of the run that started at `started` (seconds since
// 1970, 0 when not known) and of the last stop: this run's, else the one
// before it. A trace file last written before the process started holds
// nothing of this run.
// `stopEnded`: when the last stop ended (0: not known); a trace last
// written before it tells of an older run than the last.
struct TraceRead {
    bool traced = false; // the lines of this run were read
    bool older = false;  // the trace is older than the last stop: it tells nothing of the last run
    TraceFacts run;      // this run: what it said, its start, what it learned
    Outcome stop;        // the last stop
};
TraceRead readTraceFile(const char* traceFile, DWORD started, bool running, DWORD stopEnded);

} // namespace vyx::ctl
