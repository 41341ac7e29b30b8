// vyxctl status (see status.h). The service writes an error entry to the
// event log, and a trace line, when a command it runs ends with an error
// ("startcmd ended with exit code 64") or cannot be started, and a warning
// entry when its stop command outlasts maxtimeout; status reads them back:
// for a running service from the newest entry back to the start of its
// process, for a stopped one those of its last stop (before the stop's
// last act, the rewrite of VYXService.dat); and the trace from its last
// "Entering vyxService::ServiceMain" on, and its last stop. Where the event
// log gives nothing back (Wine's), the trace is what tells; it also holds
// what the event log does not: a start or stop that went well, the seconds
// each command took and the start time this run learned.
#include "status.h"

#include "advice.h"
#include "check.h"
#include "cli.h"
#include "events.h"
#include "json.h"
#include "lookup.h"
#include "manager.h"
#include "print.h"
#include "settings.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <sys/stat.h>

namespace vyx::ctl {
namespace {

constexpr std::size_t kTraceTailLines = 10;
constexpr long kTraceTailBytes = 16384;
// The end of the trace searched for the run's start: a start traces a line
// a second while the start command runs, and the run then waits quietly.
constexpr long kRunWindowBytes = 4 * 1024 * 1024;
constexpr std::size_t kSaidShown = 5;
constexpr std::string_view kEntering = "Entering vyxService::";
const char* const kRunStart = "Entering vyxService::ServiceMain";
// Beyond maxtimeout, the longest a stop takes to run its kill command and end.
constexpr DWORD kStopSlackSeconds = 60;
const char* const kOutlasted = "stopcmd outlasted maxtimeout ";

} // namespace

std::vector<std::string> textLines(const std::string& text, std::size_t at) {
    std::vector<std::string> lines;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

namespace {

// The lines of a file's last `bytes` that are not empty, without their line
// ends; `cut` says whether the last one has no line end yet (it is being written).
std::vector<std::string> tailLines(const std::string& path, long bytes, bool& readable, bool& cut) {
    std::vector<std::string> lines;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    readable = in != nullptr;
    if (in == nullptr) {
        return lines;
    }
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    const long from = std::max(0L, size - bytes);
    std::fseek(in, from, SEEK_SET);
    std::string text(static_cast<std::size_t>(std::max(0L, size - from)), '\0');
    text.resize(std::fread(text.data(), 1, text.size(), in));
    std::fclose(in);
    std::size_t at = 0;
    if (from > 0) {
        at = std::min(text.size(), text.find('\n') + 1); // the first line read may be cut
    }
    const std::size_t lastBreak = text.rfind('\n');
    std::string last = text.substr(std::max(at, lastBreak == std::string::npos ? 0 : lastBreak + 1));
    if (!last.empty() && last.back() == '\r') {
        last.pop_back();
    }
    cut = !last.empty(); // the last line kept is the one without its line end
    for (std::string& line : textLines(text, at)) {
        if (!line.empty()) { // the trace spaces its steps with empty lines
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// The trace's end, and where in it the last run starts (lines.size() when
// no start is there): looked for in the file's end and, when it is not
// there, with the older file beside it ("<name>.1") in front.
struct TraceWindow {
    std::vector<std::string> lines;
    std::size_t runStart = 0;
};

TraceWindow traceWindow(const std::string& path) {
    TraceWindow w;
    bool readable = false;
    bool cut = false;
    w.lines = tailLines(path, kRunWindowBytes, readable, cut);
    // A run's first line that the service is still writing starts that run:
    // what the run before it said is no longer this run's.
    if (cut && !w.lines.empty() && std::string_view(kRunStart).rfind(w.lines.back(), 0) == 0) {
        w.lines.back() = kRunStart;
    }
    auto start = std::find(w.lines.rbegin(), w.lines.rend(), kRunStart);
    if (start == w.lines.rend()) {
        std::vector<std::string> older = tailLines(path + ".1", kRunWindowBytes, readable, cut);
        w.lines.insert(w.lines.begin(), older.begin(), older.end());
        start = std::find(w.lines.rbegin(), w.lines.rend(), kRunStart);
    }
    w.runStart =
        start == w.lines.rend() ? w.lines.size() : static_cast<std::size_t>(w.lines.rend() - start) - 1;
    return w;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool startFailure(std::string_view text) {
    return text.find("startcmd ended with exit code ") != std::string_view::npos ||
           startsWith(text, "CreateProcess startcmd failed");
}

// The number after `prefix` in `text`, when `text` holds the prefix.
std::optional<std::int64_t> numberAfter(std::string_view text, std::string_view prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string rest(text.substr(at + prefix.size()));
    char* end = nullptr;
    const long long value = std::strtoll(rest.c_str(), &end, 10);
    return end == rest.c_str() ? std::nullopt : std::optional<std::int64_t>(value);
}

// Folds a failure the service reported about one command into the outcome
// of the start or the stop: `key` is "startcmd" or "stopcmd".
void failed(Outcome& o, const std::string& key, const std::string& text) {
    if (startsWith(text, key + " ended with exit code ") || startsWith(text, "CreateProcess " + key) ||
        startsWith(text, key + " could not be started")) {
        o.outcome = "failed";
        o.exitCode = numberAfter(text, key + " ended with exit code ");
        o.text = text;
    } else if (startsWith(text, "killcmd ") || startsWith(text, "CreateProcess killcmd")) {
        o.killFailure = text;
    } else if (key == "stopcmd" && startsWith(text, kOutlasted)) {
        o.outcome = "outlasted";
        o.limit = numberAfter(text, kOutlasted);
        o.raisedTo = numberAfter(text, "raised to ");
        o.text = text;
    }
}

// What a stretch of trace lines says: the failures of its commands (as the
// service words them), and how its start and its stop ended.
struct TraceFacts {
    std::vector<Said> said;
    Outcome start, stop;
    std::optional<std::int64_t> learned;
    bool stopSeen = false;
};

TraceFacts readTrace(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    static const std::pair<const char*, const char*> kSteps[] = {
        {"startVYX", "startcmd"}, {"stopVYX", "stopcmd"}, {"killProcess", "killcmd"}};
    TraceFacts f;
    std::string step;
    std::optional<std::int64_t> current; // the start time before this start learned
    for (std::size_t i = from; i < to; ++i) {
        const std::string& line = lines[i];
        if (startsWith(line, kEntering)) {
            step = line.substr(kEntering.size());
            f.stopSeen = f.stopSeen || step == "stopVYX";
        }
        std::string text;
        for (const char* key : {"startcmd", "stopcmd", "killcmd"}) {
            const std::size_t at = line.find(std::string(key) + " ended with exit code ");
            text = at != std::string::npos ? line.substr(at) : text;
        }
        if (startsWith(line, "CreateProcess failed w/err")) {
            const char* key = "a command";
            for (const auto& [name, command] : kSteps) {
                key = step == name ? command : key;
            }
            text = std::string(key) + " could not be started: " + line;
        }
        if (!text.empty()) {
            f.said.push_back(
                {EVENTLOG_ERROR_TYPE, text, 0, true, startFailure(text) || startsWith(text, "startcmd ")});
            failed(f.start, "startcmd", text);
            failed(f.stop, "stopcmd", text);
        }
        if (const auto seconds = numberAfter(line, "StartVYX seconds = ")) {
            f.start.seconds = seconds;
        }
        if (const auto value = numberAfter(line, "CurrentTime = ")) {
            current = value;
        }
        if (startsWith(line, "Updating time value ")) {
            f.learned = numberAfter(line.substr(line.find(" to ")), " to ");
        }
        if (startsWith(line, "Server ") && line.find(" started after ") != std::string::npos) {
            f.start.outcome = "ok";
            f.learned = f.learned ? f.learned : current;
        }
        if (const auto seconds = numberAfter(line, "stopVYX seconds = ")) {
            f.stop.seconds = seconds;
        }
        if (startsWith(line, "Increasing maxtimeout value from ")) {
            f.stop.outcome = "outlasted";
            f.stop.limit = numberAfter(line, "value from ");
            f.stop.raisedTo = numberAfter(line.substr(line.find(" to ")), " to ");
        }
        if (startsWith(line, "Server ") && line.find(" shutdown after ") != std::string::npos) {
            f.stop.outcome = "graceful";
        }
    }
    return f;
}

// When a file was last written, seconds since 1970; 0 when it is not known.
DWORD lastWritten(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && st.st_mtime > 0 ? static_cast<DWORD>(st.st_mtime) : 0;
}

std::int64_t fileSize(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The local time of `time` (seconds since 1970). glibc's localtime looks at
// the time zone's file anew at every call, localtime_r once: a report of many
// times takes the second.
bool localTime(DWORD time, std::tm& local) {
    const std::time_t t = time;
#ifdef _WIN32
    const std::tm* converted = std::localtime(&t);
    if (converted != nullptr) {
        local = *converted;
    }
    return converted != nullptr;
#else
    return localtime_r(&t, &local) != nullptr;
#endif
}

std::string whenText(DWORD time) {
    if (time == 0) {
        return "in this run";
    }
    std::tm local{};
    char text[32] = "?";
    if (localTime(time, local)) {
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    }
    return text;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// ISO 8601 in local time with its offset from UTC: "2026-12-25T01:01:02+01:00".
std::optional<std::string> isoTime(DWORD time) {
    if (time == 0) {
        return std::nullopt;
    }
    std::tm l{};
    if (!localTime(time, l)) {
        return std::nullopt;
    }
    const std::int64_t asUtc = daysFromCivil(l.tm_year + 1900, static_cast<unsigned>(l.tm_mon + 1),
                                             static_cast<unsigned>(l.tm_mday)) *
                                   86400 +
                               l.tm_hour * 3600 + l.tm_min * 60 + l.tm_sec;
    const std::int64_t offset = (asUtc - static_cast<std::int64_t>(time)) / 60;
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    char text[40];
    formatText(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", l.tm_year + 1900, l.tm_mon + 1,
               l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, offset < 0 ? '-' : '+',
               static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    return text;
}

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
    if (trace.outcome == "unknown" || (log.outcome != "unknown" && log.outcome != trace.outcome)) {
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
    TraceFacts runFacts, stopFacts;
    if (traceFile != nullptr) {
        const TraceWindow w = traceWindow(traceFile);
        // A trace file last written before the process started holds nothing of this run.
        if (run.started == 0 || lastWritten(traceFile) >= run.started) {
            run.traced = w.runStart < w.lines.size();
            runFacts = readTrace(w.lines, w.runStart, w.lines.size());
        }
        // The last stop: this run's, else the one before it.
        std::size_t stopAt = w.lines.size();
        for (std::size_t i = w.lines.size(); i-- > 0 && stopAt == w.lines.size();) {
            stopAt = w.lines[i] == "Entering vyxService::stopVYX" ? i : stopAt;
        }
        if (stopAt < w.lines.size()) {
            std::size_t end = stopAt;
            while (end < w.lines.size() && w.lines[end] != kRunStart) {
                ++end;
            }
            // The limit that applied: the one the run of that stop began with.
            std::size_t summary = stopAt;
            while (summary > 0 && !startsWith(w.lines[summary], "Max Timeout   : ")) {
                --summary;
            }
            stopFacts = readTrace(w.lines, stopAt, end);
            stopFacts.stop.from = "trace file";
            if (!stopFacts.stop.limit) {
                stopFacts.stop.limit = numberAfter(w.lines[summary], "Max Timeout   : ");
            }
            if (processId == 0 && end == w.lines.size()) {
                stopFacts.stop.at = lastWritten(traceFile); // the stop is the last the trace tells
            }
        }
        for (const Said& s : runFacts.said) {
            const bool logged = std::any_of(run.said.begin(), run.said.end(),
                                            [&s](const Said& e) { return !e.fromTrace && e.text == s.text; });
            if (!logged) {
                run.said.push_back(s);
            }
        }
        runFacts.start.from = "trace file";
    }
    run.lastStart = merged(logStart, runFacts.start);
    run.lastStop = merged(logStop, stopFacts.stop);
    if (!run.lastStop.limit && run.lastStop.outcome != "unknown") {
        run.lastStop.limit = settings.maxtimeout.load(); // a stop that did not outlast it left it as it was
    }
    run.learnedStarttime = runFacts.learned;
    run.learnedFrom = runFacts.learned ? "trace file" : "";
    return run;
}

std::vector<std::string> lastLines(const std::string& path, std::size_t count, bool& readable) {
    bool cut = false; // a line being written is shown as it stands
    std::vector<std::string> lines = tailLines(path, kTraceTailBytes, readable, cut);
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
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

StatusReport statusReport(const std::string& folder) {
    StatusReport r;
    const Target t = findTarget(folder, nullptr, nullptr);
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
                    r.processId == 0 && t.read == 0 ? lastWritten(r.propFile.c_str()) : 0);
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
    // The manager may still say RUNNING of a process that is gone (Wine's,
    // after the process is killed): no server runs, and remove still works.
    const bool gone = s.state != SERVICE_STOPPED && processEnded(s.processId);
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
        r.exit = r.startFailed ? kStartFail : kDone;
    }
    return r;
}

namespace {

// The values status shows, each with where it comes from: the learned
// timings that VYXService.dat keeps, the file's own value, or the default.
void printSettings(const StatusReport& r, std::FILE* out) {
    if (r.read == 1) {
        printText(out, "Properties    : %s %s: the service runs on its defaults\n", r.propFile.c_str(),
                  r.propFileExists ? "cannot be read" : "is not there");
    } else if (r.read == 0) {
        printText(out, "Properties    : %s\n", r.propFile.c_str());
    } else {
        printText(out, "Properties    : %s is not 8-bit text: the service runs on its defaults\n",
                  r.propFile.c_str());
    }
    for (const SettingFact& row : r.settings) {
        const int value = static_cast<int>(row.value);
        std::string learned;
        if (row.learnedThisRun) {
            learned = "; this run learned " + std::to_string(*row.learnedThisRun) + " (" + r.run.learnedFrom +
                      "), written to VYXService.dat at the stop";
        } else if (r.running && !r.tracing && std::string_view(row.key) == "starttime") {
            // No event tells what a start learned: only the trace does.
            learned = "; what this run learned shows in the trace alone (tracing is off) and is written to "
                      "VYXService.dat at the stop";
        }
        if (r.read != 0) {
            printText(out, "%s%d (the default%s)\n", row.label, value,
                      row.learnable ? "; nothing learned is kept" : "");
        } else if (row.source != "default") {
            printText(out, "%s%d (%s)%s\n", row.label, value,
                      row.learnable ? "learned, kept in VYXService.dat" : "VYXService.dat", learned.c_str());
        } else if (row.learnable) {
            printText(out,
                      "%s%d (the default: VYXService.dat has no %s line, so every run starts from %d and "
                      "what it learns is not kept)\n",
                      row.label, value, row.key, value);
        } else {
            printText(out, "%s%d (the default)\n", row.label, value);
        }
    }
}

std::string secondsText(const Outcome& o) {
    return o.seconds ? " after " + std::to_string(*o.seconds) + " s" : "";
}

std::string whereText(const Outcome& o) {
    return (o.at != 0 ? ", " + whenText(o.at) : std::string()) + " (" + o.from + ")";
}

void printStop(const StatusReport& r, std::FILE* out) {
    const Outcome& o = r.run.lastStop;
    const std::string limit = o.limit ? std::to_string(*o.limit) : "?";
    if (o.outcome == "graceful") {
        printText(out, "Last stop     : graceful: the stop command ended%s within maxtimeout %s%s\n",
                  secondsText(o).c_str(), limit.c_str(), whereText(o).c_str());
    } else if (o.outcome == "outlasted") {
        printText(
            out,
            "Last stop     : OUTLASTED maxtimeout %s: the stop command was still running, the kill command "
            "ran%s%s\n",
            limit.c_str(),
            o.raisedTo ? ("; maxtimeout raised to " + std::to_string(*o.raisedTo)).c_str() : "",
            whereText(o).c_str());
    } else if (o.outcome == "failed") {
        printText(out, "Last stop     : FAILED: %s%s\n", o.text.c_str(), whereText(o).c_str());
    } else {
        printText(out, "Last stop     : not known: %s\n",
                  r.tracing   ? "the trace holds none"
                  : r.running ? "tracing is off, and the event log is read for this run only"
                              : "tracing is off, and the event log holds no failure of it (a stop that went "
                                "well writes none)");
    }
    if (!o.killFailure.empty()) {
        printText(out, "                kill command: %s\n", o.killFailure.c_str());
    }
}

// What this run said, and whether its start command failed.
void printRun(const StatusReport& r, std::FILE* out) {
    const RunReport& run = r.run;
    const std::size_t from = run.said.size() > kSaidShown ? run.said.size() - kSaidShown : 0;
    const Said* failedStart = nullptr;
    for (std::size_t i = 0; i < run.said.size(); ++i) {
        const Said& s = run.said[i];
        failedStart = s.startFailed ? &s : failedStart;
        if (i >= from) {
            printText(out, "Service said  : %s, %s: %s (%s)\n", whenText(s.time).c_str(),
                      s.type == EVENTLOG_ERROR_TYPE ? "error" : "warning", s.text.c_str(),
                      s.fromTrace ? "trace file" : "event log");
        }
    }
    for (const StatusProblem& p : r.problems) {
        if (std::string_view(p.severity) == "note") {
            printText(out, "note: %s\n", p.message.c_str());
        }
    }
    if (failedStart != nullptr) {
        printText(out, "Start command : FAILED %s: %s; the server may not be running\n",
                  failedStart->time != 0 ? ("at " + whenText(failedStart->time)).c_str() : "in this run",
                  failedStart->text.c_str());
        return;
    }
    const char* trace = run.traced  ? "trace file"
                        : r.tracing ? "the trace holds no start of this run"
                                    : "tracing is off";
    if (run.logError != 0 && !run.traced) {
        printText(out, "Start command : not known: the event log could not be read and %s\n", trace);
    } else {
        printText(out, "Start command : no failure reported since the service started (%s%s)\n",
                  run.logError != 0 ? "" : "event log; ", trace);
    }
}

void jsonOutcome(JsonWriter& j, const char* key, const Outcome& o, bool stop) {
    j.beginObject(key);
    j.text("outcome", o.outcome);
    j.optionalNumber("exitCode", o.exitCode);
    j.optionalNumber("seconds", o.seconds);
    if (stop) {
        j.optionalNumber("limit", o.limit);
        j.optionalNumber("raisedTo", o.raisedTo);
        j.optionalText("killFailure", o.killFailure.empty() ? std::nullopt : std::optional(o.killFailure));
    }
    j.optionalText("at", isoTime(o.at));
    j.optionalText("message", o.text.empty() ? std::nullopt : std::optional(o.text));
    j.optionalText("from", o.from.empty() ? std::nullopt : std::optional(o.from));
    j.endObject();
}

std::optional<std::string> nonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional(text);
}

} // namespace

void printStatusText(const StatusReport& r, std::FILE* out, std::FILE* err) {
    if (!r.notice.empty()) {
        printText(out, "%s\n", r.notice.c_str());
    }
    if (r.stateCode == 0) {
        for (const StatusProblem& p : r.problems) {
            printText(err, "vyxctl: %s\n", p.message.c_str());
        }
        return;
    }
    printText(out, "Service       : %s (%s)\n", r.name.c_str(), r.foundBy.c_str());
    if (!r.running) {
        printText(out, "State         : %s\n", r.state.c_str());
        printText(out, "Binary path   : %s\n", r.binaryPath.c_str());
    } else {
        printText(out, "State         : %s, process id %lu%s\n", r.state.c_str(),
                  static_cast<unsigned long>(r.processId),
                  r.run.started != 0 ? (", started " + whenText(r.run.started)).c_str() : "");
        printText(out, "Binary path   : %s\n", r.binaryPath.c_str());
        printRun(r, out);
    }
    printStop(r, out);
    printSettings(r, out);
    if (r.preshutdownRead) {
        const PreshutdownFacts& p = r.preshutdown;
        if (p.error != 0) {
            printText(out, "Pre-shutdown  : cannot be read: %s\n", errorText(p.error).c_str());
        } else {
            printText(out, "Pre-shutdown  : %s\n", p.comparison.c_str());
            if (!p.fix.empty()) {
                printText(
                    out,
                    "                too low: the machine's shutdown may cut the stop; raise it with: %s\n",
                    p.fix.c_str());
            }
        }
    }
    if (!r.tracing) {
        printText(out, "Tracing       : off\n");
    } else {
        printText(out, "Trace file    : %s%s; past 16 MiB it becomes %s.1 and a new one begins\n",
                  r.tracePath.c_str(), r.traceReadable ? "" : " (not there yet)", r.tracePath.c_str());
        for (const std::string& line : r.traceTail) {
            printText(out, "  %s\n", line.c_str());
        }
    }
    if (r.another) {
        refuseAnother(r.folder, r.name, r.binaryPath, r.exe, err);
        return;
    }
    for (const StatusProblem& p : r.problems) {
        if (std::string_view(p.severity) == "error") {
            printText(out, "error: %s\n", p.message.c_str());
        }
    }
}

void printStatusJson(const StatusReport& r, std::FILE* out) {
    JsonWriter j;
    j.beginObject();
    j.optionalText("name", nonEmpty(r.name));
    j.text("state", r.state);
    j.number("processId", r.processId);
    j.optionalText("account", nonEmpty(r.account));
    j.optionalText("startType", nonEmpty(r.startType));
    j.optionalText("binaryPath", r.stateCode == 0 ? std::nullopt : std::optional(r.binaryPath));
    j.optionalText("foundBy", nonEmpty(r.foundBy));
    j.number("exitCode", r.exit);
    j.optionalText("startedAt", isoTime(r.run.started));
    j.beginObject("properties");
    j.text("path", r.propFile);
    j.text("read", r.read == 0   ? "text"
                   : r.read == 1 ? (r.propFileExists ? "unreadable" : "missing")
                                 : "notText");
    j.optionalText("notice", nonEmpty(r.notice));
    j.endObject();
    j.beginObject("settings");
    for (const SettingFact& row : r.settings) {
        j.beginObject(row.key);
        j.number("value", row.value);
        j.text("source", row.source);
        if (r.running) {
            j.optionalNumber("learnedThisRun", row.learnedThisRun);
        }
        j.endObject();
    }
    j.endObject();
    if (r.stateCode != 0) {
        jsonOutcome(j, "lastStart", r.run.lastStart, false);
        jsonOutcome(j, "lastStop", r.run.lastStop, true);
    } else {
        j.null("lastStart").null("lastStop");
    }
    j.beginArray("said");
    for (const Said& s : r.run.said) {
        j.beginObject();
        j.text("severity", s.type == EVENTLOG_ERROR_TYPE ? "error" : "warning");
        j.text("message", s.text);
        j.optionalText("at", isoTime(s.time));
        j.text("from", s.fromTrace ? "trace file" : "event log");
        j.endObject();
    }
    j.endArray();
    if (r.preshutdownRead && r.preshutdown.error == 0) {
        j.beginObject("preshutdown");
        j.thousandths("registeredSeconds", r.preshutdown.registeredMs);
        j.thousandths("neededSeconds", r.preshutdown.neededMs);
        j.thousandths("askedSeconds", r.preshutdown.wantedMs);
        j.optionalText("fix", nonEmpty(r.preshutdown.fix));
        j.endObject();
    } else {
        j.null("preshutdown");
    }
    j.beginObject("trace");
    j.boolean("enabled", r.tracing);
    j.optionalText("path", r.tracing ? std::optional(r.tracePath) : std::nullopt);
    j.number("size", r.traceSize);
    j.beginArray("tail");
    for (const std::string& line : r.traceTail) {
        j.text("", line);
    }
    j.endArray();
    j.endObject();
    j.beginArray("problems");
    for (const StatusProblem& p : r.problems) {
        j.beginObject().text("severity", p.severity).text("message", p.message).endObject();
    }
    j.endArray();
    j.endObject();
    std::fwrite(j.str().data(), 1, j.str().size(), out);
}

int statusVerb(const std::string& folder, bool json, std::FILE* out, std::FILE* err) {
    const StatusReport report = statusReport(folder);
    if (json) {
        printStatusJson(report, out);
    } else {
        printStatusText(report, out, err);
    }
    return report.exit;
}

} // namespace vyx::ctl
