// The one report of `vyxctl status` (see status.h): the service's
// registration and state, what its run said, how its last start and stop
// ended, the settings with where each comes from, the pre-shutdown time-out
// and the trace's end. The service writes an error entry to the event log,
// and a trace line, when a command it runs ends with an error ("startcmd
// ended with exit code 64") or cannot be started, and a warning entry when
// its stop command outlasts maxtimeout; the report reads them back: for a
// running service from the newest entry back to the start of its process,
// for a stopped one those of its last stop (before the stop's last act, the
// rewrite of VYXService.dat); and the trace (trace_reader.h). Where the
// event log gives nothing back (Wine's), the trace is what tells; it also
// holds what the event log does not: a start or stop that went well, the
// seconds each command took and the start time this run learned. The text,
// JSON forms are rendered from it in files of their own.
#include "status.h"

#include "advice.h"
#include "check.h"
#include "cli.h"
#include "events.h"
#include "lookup.h"
#include "manager.h"
#include "settings.h"
#include "trace_reader.h"
#include "verbs.h"

#include <algorithm>
#include <string_view>

namespace vyx::ctl {
namespace {

constexpr std::size_t kTraceTailLines = 10;
// Beyond maxtimeout, the longest a stop takes to run its kill command and end.
constexpr DWORD kStopSlackSeconds = 60;

bool present(const char* key) {
    const auto& keys = settings.presentKeys;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The service's entries hold its name, then its message.
std::string messageOf(const LoggedEvent& e) {
    return e.strings.size() >= 2 ? e.strings[1] : e.strings.empty() ? "" : e.strings[0];
}

// The text for where an outcome was read.
std::string joinedFrom(const std::string& a, const std::string& b) {
    return a.empty() ? b : b.empty() ? a : a + " and " + b;
}

// The event log's and the trace's word on one start or stop: the trace's
// facts (it holds the seconds), the event log's time; where they differ,
// the event log's.
Outcome merged(const Outcome& log, const Outcome& trace) {
    // One start or stop of the two has one exit code and one raise: a
    // failure with another code, or another raise, is of another one.
    const bool differ =
        log.outcome != trace.outcome || log.exitCode != trace.exitCode || log.raisedTo != trace.raisedTo;
    if (trace.outcome == "unknown" || (log.outcome != "unknown" && differ)) {
        return log;
    }
    Outcome o = trace;
    if (log.outcome != "unknown") {
        o.at = log.at;
        o.from = joinedFrom(log.from, trace.from);
    }
    return o;
}

} // namespace

RunReport readRun(DWORD processId, const std::vector<std::string>& sources, const char* traceFile,
                  DWORD stopEnded) {
    RunReport run;
    Outcome logStart, logStop;
    // A running service: its entries since its process started. A stopped
    // one: the entries its last stop may have written, in the stop's longest
    // time before it ended; a stop that ended at an unknown time has none.
    DWORD since = 0;
    if (processId != 0) {
        run.started = processStarted(processId, run.startedError);
        since = run.started;
        stopEnded = 0; // the start rewrote VYXService.dat: its time is not the stop's
    } else {
        const DWORD window = static_cast<DWORD>(std::max(0, settings.maxtimeout.load())) + kStopSlackSeconds;
        since = stopEnded > window ? stopEnded - window : 1;
    }
    const EventRead read = processId != 0 || stopEnded != 0 ? readEvents(sources, since) : EventRead{};
    run.logError = read.error;
    for (auto e = read.entries.rbegin(); e != read.entries.rend(); ++e) {
        if (e->type != EVENTLOG_ERROR_TYPE && e->type != EVENTLOG_WARNING_TYPE) {
            continue;
        }
        const std::string text = messageOf(*e);
        run.said.push_back({e->type, text, e->time, false, startFailure(text)});
        Outcome& o = processId != 0 ? logStart : logStop;
        const std::string before = o.outcome;
        failed(o, processId != 0 ? "startcmd" : "stopcmd", text);
        if (o.outcome != before || !o.killFailure.empty()) {
            o.at = e->time;
            o.from = "event log";
        }
    }
    TraceRead trace;
    if (traceFile != nullptr) {
        trace = readTraceFile(traceFile, run.started, processId != 0, stopEnded);
        run.traced = trace.traced;
        run.traceOlder = trace.older;
        for (const Said& s : trace.run.said) {
            const bool logged = std::any_of(run.said.begin(), run.said.end(),
                                            [&s](const Said& e) { return !e.fromTrace && e.text == s.text; });
            if (!logged) {
                run.said.push_back(s);
            }
        }
    }
    run.lastStart = merged(logStart, trace.run.start);
    run.lastStop = merged(logStop, trace.stop);
    if (!run.lastStop.limit && run.lastStop.outcome != "unknown") {
        run.lastStop.limit = settings.maxtimeout.load(); // a stop that did not outlast it left it as it was
    }
    run.learnedStarttime = trace.run.learned;
    run.learnedFrom = trace.run.learned ? "trace file" : "";
    return run;
}

// The values status shows, each with where it comes from; while the
// service runs, the start time its start learned.
std::vector<SettingFact> settingFacts(std::int32_t read, bool running, const RunReport& run) {
    std::vector<SettingFact> facts;
    const SettingFact rows[] = {
        {"starttime", "Start time    : ", settings.starttime.load(), "", true, std::nullopt},
        {"maxtimeout", "Max timeout   : ", settings.maxtimeout.load(), "", true, std::nullopt},
        {"incrementval", "Increment     : ", settings.incrementval, "", false, std::nullopt},
    };
    for (SettingFact row : rows) {
        row.source = read != 0 || !present(row.key) ? "default" : row.learnable ? "learned" : "file";
        if (running && std::string_view(row.key) == "starttime" && read == 0) {
            row.learnedThisRun = run.learnedStarttime;
        }
        facts.push_back(row);
    }
    return facts;
}

StatusReport statusFacts(const std::string& folder);

namespace {

// The check's problems by severity; it reads the file again, so it comes
// once every other fact is in.
void countCheck(const std::string& folder, StatusReport& r) {
    const CheckReport check = checkWithRegistration(folder);
    for (const Problem& p : check.problems) {
        ++(p.severity == Severity::error     ? r.checkErrors
           : p.severity == Severity::warning ? r.checkWarnings
                                             : r.checkNotes);
    }
}

} // namespace

StatusReport statusReport(const std::string& folder) {
    StatusReport r = statusFacts(folder);
    countCheck(folder, r);
    return r;
}

StatusReport statusFacts(const std::string& folder) {
    StatusReport r;
    const Target t = findTarget(folder, nullptr, nullptr);
    r.serviceLabel = t.fileName.empty() ? settings.SERVICE_NAME : t.fileName;
    r.notice = t.notice;
    r.read = t.read;
    r.propFile = settings.propFilePath;
    r.propFileExists = propFileExists();
    r.settings = settingFacts(t.read, false, r.run); // known before the service is found
    if (t.exit != 0) {
        r.exit = t.exit;
        r.problems.push_back({"error", notLocatedText(t.located, t.fileName, t.exe)});
        return r;
    }
    r.name = t.located.name;
    r.serviceLabel = r.name;
    r.foundBy = howFound(t.located, t.fileName, t.exe);
    const ServiceState s = queryService(r.name);
    if (s.error != 0) {
        r.exit = s.error == ERROR_SERVICE_DOES_NOT_EXIST ? kNoService : kRefused;
        r.problems.push_back({"error", "cannot query " + r.name + ": " + errorText(s.error)});
        return r;
    }
    r.state = stateName(s.state);
    r.stateCode = s.state;
    r.processId = s.state == SERVICE_STOPPED ? 0 : s.processId;
    r.binaryPath = s.binaryPath;
    r.account = s.account.empty() ? "LocalSystem" : s.account;
    r.startType = s.startType;
    r.running = r.processId != 0;
    r.tracing = settings.debugEnabled;
    // The process reports under the name its file gave at its start: the
    // registered one, or the file's where it was renamed since.
    // A stop's last act is the rewrite of VYXService.dat.
    r.run = readRun(r.processId, {r.name, settings.SERVICE_NAME},
                    settings.debugEnabled ? settings.debugFileName : nullptr,
                    t.read == 0 ? lastWritten(r.propFile.c_str()) : 0);
    if (r.running) {
        r.startFailed =
            std::any_of(r.run.said.begin(), r.run.said.end(), [](const Said& e) { return e.startFailed; });
        if (r.run.startedError != 0) {
            r.problems.push_back({"note", "the start time of the service's process cannot be learned (" +
                                              errorText(r.run.startedError) +
                                              "): event-log entries of earlier runs are counted too"});
        }
        if (r.run.logError != 0) {
            r.problems.push_back(
                {"note", "the event log could not be read (" + errorText(r.run.logError) + ")"});
        }
    }
    r.settings = settingFacts(t.read, r.running, r.run);
    r.another = t.another;
    r.folder = folder;
    r.exe = t.exe;
    if (t.read == 0 && !t.another) {
        r.preshutdownRead = true;
        r.preshutdown = preshutdownFacts(r.name, folder);
    }
    if (r.tracing) {
        r.tracePath = settings.debugFileName;
        r.traceTail = lastLines(r.tracePath, kTraceTailLines, r.traceReadable);
        r.traceSize = fileSize(settings.debugFileName);
    }
    const bool noSettings = t.read == kPropertiesNotText || settings.startfullPath.empty();
    r.noStartCommand = noSettings;
    // The manager may still say RUNNING of a process that is gone (Wine's,
    // after the process is killed): no server runs, and remove still works.
    const bool gone = s.state != SERVICE_STOPPED && processEnded(s.processId);
    if (gone && r.run.lastStart.outcome == "running") {
        r.run.lastStart.outcome = "unknown"; // it ended with the process
        r.run.lastStart.secondsSoFar.reset();
    }
    if (t.another) {
        r.exit = kAnother;
        r.problems.push_back({"error", anotherProgramText(r.name, r.binaryPath, t.exe)});
    } else if (gone) {
        r.exit = kNotRunning;
        r.problems.push_back(
            {"error", r.name + "'s process (id " + std::to_string(s.processId) +
                          ") is gone, though the service manager still says " + r.state +
                          "; its registration can still be removed: " + ctlCommand("remove", folder)});
    } else if (s.state != SERVICE_RUNNING) {
        r.exit = kNotRunning;
    } else if (noSettings) {
        r.exit = kNoSettings;
        r.problems.push_back({"error", t.read == kPropertiesNotText
                                           ? "the service runs on its defaults, with no start command: "
                                             "VYXService.dat is not 8-bit text"
                                           : "the service runs with no start command: it starts no server"});
    } else {
        r.exit = r.startFailed ? kStartFail : r.run.lastStart.outcome == "running" ? kStarting : kDone;
    }
    return r;
}

} // namespace vyx::ctl
