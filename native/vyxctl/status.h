// vyxctl status: the service's state, how it was found, what this run of it
// said about its commands (its event-log entries since its process started,
// and its trace), how its last start and its last stop ended, which settings
// are learned values, the file's or the defaults (and what this run learned
// that the stop will write), and the end of its trace. One report holds
// every fact; the text form and the JSON form (--json) are both written
// from it, with the same exit code. The verb itself is in status_verb.cpp.
#pragma once

#include "preshutdown_verb.h"
#include "win32.h"

#include <cstdint>
#include <cstdio>
#include <optional>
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

// How one start or stop of the server ended.
struct Outcome {
    // start: "ok", "failed", "running" (the start command still runs), "unknown";
    // stop: "graceful", "outlasted", "failed", "unknown"
    std::string outcome = "unknown";
    std::optional<std::int64_t> exitCode;     // the command's exit code, when it ended with one
    std::optional<std::int64_t> seconds;      // how long it ran, as the service measured it
    std::optional<std::int64_t> limit;        // stop: the maxtimeout that applied
    std::optional<std::int64_t> raisedTo;     // stop that outlasted: the maxtimeout it raised
    DWORD at = 0;                             // when it ended, seconds since 1970; 0 when not known
    std::string text;                         // the failure in the service's words; empty without one
    std::string killFailure;                  // stop: what went wrong with the kill command
    std::string from;                         // "event log", "trace file", both, or empty: nothing tells
    std::optional<std::int64_t> secondsSoFar; // start still running: how long it has run, as last traced
};

struct RunReport {
    DWORD started = 0;      // when the process started (seconds since 1970), 0 when not known
    DWORD startedError = 0; // why not
    DWORD logError = 0;     // why the event log could not be read to the process's start
    bool traced = false;    // the trace's lines of this run were read
    std::vector<Said> said; // oldest first
    Outcome lastStart;      // this run's start (the last run's, when none runs)
    Outcome lastStop;       // the last stop: this run's, or the one before it
    std::optional<std::int64_t> learnedStarttime; // what this run's start learned
    std::string learnedFrom;                      // where that was read
    // The trace was last written before the last stop ended: the run it
    // tells of is an older one (tracing was off for the last), so it tells
    // nothing of the last start and stop.
    bool traceOlder = false;
};

// What the run of the service in process `processId` (0: none runs) said:
// the event-log entries of `sources` since the process started (none runs:
// those of the last stop), and the lines of `traceFile` (null: tracing is
// off) since its last start; and how its start and the last stop ended.
// `stopEnded`, for a service that does not run, is when its last stop ended
// as far as is known (the stop's last act, the rewrite of VYXService.dat:
// seconds since 1970; 0 when not known). A running service's file tells
// nothing of it: every start rewrites the file too.
RunReport readRun(DWORD processId, const std::vector<std::string>& sources, const char* traceFile,
                  DWORD stopEnded = 0);

// One value status shows, and where it comes from.
struct SettingFact {
    const char* key;
    const char* label;
    std::int64_t value;
    std::string source;                         // "file", "default", "learned"
    bool learnable;                             // starttime and maxtimeout: the service learns them
    std::optional<std::int64_t> learnedThisRun; // while running: what the stop will write, if known
};

// A message of status that is not a fact of its own: a note (a doubt about
// what it reads) or an error (why no service is shown).
struct StatusProblem {
    const char* severity; // "error", "warning", "note"
    std::string message;
};

struct StatusReport {
    int exit = 0;
    std::string name;
    std::string state = "NOT_REGISTERED";
    DWORD stateCode = 0; // 0 when not registered
    DWORD processId = 0;
    std::string account, startType, binaryPath, foundBy;
    std::string notice; // what is wrong with a file that is not text
    std::string propFile;
    std::int32_t read = 0; // what readProperties gave
    bool propFileExists = false;
    std::vector<SettingFact> settings;
    bool running = false; // a process runs: `run` says what it said
    RunReport run;
    bool startFailed = false;
    // Found by the file's name and registered for another program: shown,
    // never acted on; the refusal names that program and this folder's.
    bool another = false;
    std::string folder, exe;
    bool preshutdownRead = false; // the file is text: the pre-shutdown time-out is compared
    PreshutdownFacts preshutdown;
    bool tracing = false;
    std::string tracePath;
    bool traceReadable = false;
    std::int64_t traceSize = 0;
    std::vector<std::string> traceTail;
    std::vector<StatusProblem> problems;
    // What vyxctl check finds in the folder and the registration: how many
    // problems of each severity.
    int checkErrors = 0, checkWarnings = 0, checkNotes = 0;
    bool noStartCommand = false; // the service has no start command (none given, or a file not text)
    std::string serviceLabel;    // the service's name, else the one VYXService.dat gives
};

// Every fact status shows, for the service of `folder` (status_report.cpp).
StatusReport statusReport(const std::string& folder);
// Its forms, each written from the report alone: the text (status_text.cpp)
// and the JSON (status_json.cpp).
void printStatusText(const StatusReport& report, std::FILE* out, std::FILE* err);
// The "Last stop     : " line (and its kill command's), as status prints it; remove too.
void printLastStop(const RunReport& run, bool tracing, bool running, std::FILE* out);
std::string statusJson(const StatusReport& report);
// The Prometheus text exposition format (status_prometheus.cpp).
std::string statusPrometheus(const StatusReport& report);

} // namespace vyx::ctl
