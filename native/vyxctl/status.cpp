// vyxctl status (see status.h). The service writes an error entry to the
// event log, and a trace line, when a command it runs ends with an error
// ("startcmd ended with exit code 64") or cannot be started; status reads
// both back for the run of the service now under way: the event log from
// the newest entry back to the start of the service's process, the trace
// from its last "Entering vyxService::ServiceMain" on. Where the event log
// gives nothing back (Wine's), the trace is what shows a failure.
#include "status.h"

#include "check.h"
#include "cli.h"
#include "events.h"
#include "lookup.h"
#include "manager.h"
#include "preshutdown_verb.h"
#include "print.h"
#include "settings.h"

#include <algorithm>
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
const char* const kRunStart = "Entering vyxService::ServiceMain";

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

// The lines of a file's last `bytes` that are not empty, without their line ends.
std::vector<std::string> tailLines(const std::string& path, long bytes, bool& readable) {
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
    for (std::string& line : textLines(text, at)) {
        if (!line.empty()) { // the trace spaces its steps with empty lines
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// The trace's lines after the run's last start, looked for in the file's end
// and, when it is not there, in the older file beside it ("<name>.1").
std::vector<std::string> traceOfRun(const std::string& path, bool& found) {
    bool readable = false;
    std::vector<std::string> lines = tailLines(path, kRunWindowBytes, readable);
    auto start = std::find(lines.rbegin(), lines.rend(), kRunStart);
    if (start == lines.rend()) {
        std::vector<std::string> older = tailLines(path + ".1", kRunWindowBytes, readable);
        lines.insert(lines.begin(), older.begin(), older.end());
        start = std::find(lines.rbegin(), lines.rend(), kRunStart);
    }
    found = start != lines.rend();
    return found ? std::vector<std::string>(start.base(), lines.end()) : std::vector<std::string>{};
}

bool startFailure(std::string_view text) {
    return text.find("startcmd ended with exit code ") != std::string_view::npos ||
           text.rfind("CreateProcess startcmd failed", 0) == 0;
}

// What the trace lines of a run say went wrong with a command: a command
// that ended with an error, or one that could not be started (traced in
// the step that runs it).
std::vector<Said> traceSaid(const std::vector<std::string>& lines) {
    static const std::pair<const char*, const char*> kSteps[] = {
        {"startVYX", "startcmd"}, {"stopVYX", "stopcmd"}, {"killProcess", "killcmd"}};
    std::vector<Said> said;
    std::string step;
    for (const std::string& line : lines) {
        const std::string_view entering = "Entering vyxService::";
        if (line.rfind(entering, 0) == 0) {
            step = line.substr(entering.size());
        }
        std::string text;
        for (const char* key : {"startcmd", "stopcmd", "killcmd"}) {
            const std::size_t at = line.find(std::string(key) + " ended with exit code ");
            text = at != std::string::npos ? line.substr(at) : text;
        }
        if (line.rfind("CreateProcess failed w/err", 0) == 0) {
            const char* key = "a command";
            for (const auto& [name, command] : kSteps) {
                key = step == name ? command : key;
            }
            text = std::string(key) + " could not be started: " + line;
        }
        if (!text.empty()) {
            said.push_back(
                {EVENTLOG_ERROR_TYPE, text, 0, true, startFailure(text) || text.rfind("startcmd ", 0) == 0});
        }
    }
    return said;
}

// When a file was last written, seconds since 1970; 0 when it is not known.
DWORD lastWritten(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && st.st_mtime > 0 ? static_cast<DWORD>(st.st_mtime) : 0;
}

std::string whenText(DWORD time) {
    if (time == 0) {
        return "in this run";
    }
    const std::time_t t = time;
    const std::tm* local = std::localtime(&t);
    char text[32] = "?";
    if (local != nullptr) {
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", local);
    }
    return text;
}

bool present(const char* key) {
    const auto& keys = settings.presentKeys;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The values status shows, each with where it comes from: the learned
// timings that VYXService.dat keeps, the file's own value, or the default.
void printSettings(std::int32_t read, std::FILE* out) {
    struct Row {
        const char* label;
        const char* key;
        int value;
        bool learned;
    };
    const Row rows[] = {
        {"Start time    : ", "starttime", static_cast<int>(settings.starttime.load()), true},
        {"Max timeout   : ", "maxtimeout", static_cast<int>(settings.maxtimeout.load()), true},
        {"Increment     : ", "incrementval", static_cast<int>(settings.incrementval), false},
    };
    if (read == 1) {
        printText(out, "Properties    : %s %s: the service runs on its defaults\n",
                  settings.propFilePath.c_str(), propFileExists() ? "cannot be read" : "is not there");
    } else if (read == 0) {
        printText(out, "Properties    : %s\n", settings.propFilePath.c_str());
    } else {
        printText(out, "Properties    : %s is not 8-bit text: the service runs on its defaults\n",
                  settings.propFilePath.c_str());
    }
    for (const Row& row : rows) {
        if (read != 0) {
            printText(out, "%s%d (the default%s)\n", row.label, row.value,
                      row.learned ? "; nothing learned is kept" : "");
        } else if (present(row.key)) {
            printText(out, "%s%d (%s)\n", row.label, row.value,
                      row.learned ? "learned, kept in VYXService.dat" : "VYXService.dat");
        } else if (row.learned) {
            printText(out,
                      "%s%d (the default: VYXService.dat has no %s line, so every run starts from %d and "
                      "what it learns is not kept)\n",
                      row.label, row.value, row.key, row.value);
        } else {
            printText(out, "%s%d (the default)\n", row.label, row.value);
        }
    }
}

// What this run said, and whether its start command failed.
bool printRun(const RunReport& run, bool tracing, std::FILE* out) {
    const std::size_t from = run.said.size() > kSaidShown ? run.said.size() - kSaidShown : 0;
    const Said* failed = nullptr;
    for (std::size_t i = 0; i < run.said.size(); ++i) {
        const Said& s = run.said[i];
        failed = s.startFailed ? &s : failed;
        if (i >= from) {
            printText(out, "Service said  : %s, %s: %s (%s)\n", whenText(s.time).c_str(),
                      s.type == EVENTLOG_ERROR_TYPE ? "error" : "warning", s.text.c_str(),
                      s.fromTrace ? "trace file" : "event log");
        }
    }
    if (run.startedError != 0) {
        printText(out,
                  "note: the start time of the service's process cannot be learned (%s): event-log entries "
                  "of earlier runs are counted too\n",
                  errorText(run.startedError).c_str());
    }
    if (run.logError != 0) {
        printText(out, "note: the event log could not be read (%s)\n", errorText(run.logError).c_str());
    }
    if (failed != nullptr) {
        printText(out, "Start command : FAILED %s: %s; the server may not be running\n",
                  failed->time != 0 ? ("at " + whenText(failed->time)).c_str() : "in this run",
                  failed->text.c_str());
        return true;
    }
    const char* trace = run.traced ? "trace file"
                        : tracing  ? "the trace holds no start of this run"
                                   : "tracing is off";
    if (run.logError != 0 && !run.traced) {
        printText(out, "Start command : not known: the event log could not be read and %s\n", trace);
    } else {
        printText(out, "Start command : no failure reported since the service started (%s%s)\n",
                  run.logError != 0 ? "" : "event log; ", trace);
    }
    return false;
}

} // namespace

RunReport readRun(DWORD processId, const std::vector<std::string>& sources, const char* traceFile) {
    RunReport run;
    run.started = processStarted(processId, run.startedError);
    const EventRead read = readEvents(sources, run.started);
    run.logError = read.error;
    for (auto e = read.entries.rbegin(); e != read.entries.rend(); ++e) {
        if (e->type != EVENTLOG_ERROR_TYPE && e->type != EVENTLOG_WARNING_TYPE) {
            continue;
        }
        // The service's entries hold its name, then its message.
        const std::string text = e->strings.size() >= 2 ? e->strings[1]
                                 : e->strings.empty()   ? ""
                                                        : e->strings[0];
        run.said.push_back({e->type, text, e->time, false, startFailure(text)});
    }
    // A trace file last written before the process started holds nothing of this run.
    if (traceFile != nullptr && (run.started == 0 || lastWritten(traceFile) >= run.started)) {
        const std::vector<std::string> lines = traceOfRun(traceFile, run.traced);
        for (const Said& s : traceSaid(lines)) {
            const bool logged = std::any_of(run.said.begin(), run.said.end(),
                                            [&s](const Said& e) { return !e.fromTrace && e.text == s.text; });
            if (!logged) {
                run.said.push_back(s);
            }
        }
    }
    return run;
}

std::vector<std::string> lastLines(const std::string& path, std::size_t count, bool& readable) {
    std::vector<std::string> lines = tailLines(path, kTraceTailBytes, readable);
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

int statusVerb(const std::string& folder, std::FILE* out, std::FILE* err) {
    const Target t = findTarget(folder, out, err);
    if (t.exit != 0) {
        return t.exit;
    }
    const std::string& name = t.located.name;
    const ServiceState s = queryService(name);
    if (s.error != 0) {
        printText(err, "vyxctl: cannot query %s: %s\n", name.c_str(), errorText(s.error).c_str());
        return s.error == ERROR_SERVICE_DOES_NOT_EXIST ? kNoService : kRefused;
    }
    printText(out, "Service       : %s (%s)\n", name.c_str(), howFound(t.located, t.fileName, t.exe).c_str());
    bool startFailed = false;
    if (s.state == SERVICE_STOPPED || s.processId == 0) {
        printText(out, "State         : %s\n", stateName(s.state));
        printText(out, "Binary path   : %s\n", s.binaryPath.c_str());
    } else {
        // The process reports under the name its file gave at its start:
        // the registered one, or the file's where it was renamed since.
        const RunReport run = readRun(s.processId, {name, settings.SERVICE_NAME},
                                      settings.debugEnabled ? settings.debugFileName : nullptr);
        printText(out, "State         : %s, process id %lu%s\n", stateName(s.state),
                  static_cast<unsigned long>(s.processId),
                  run.started != 0 ? (", started " + whenText(run.started)).c_str() : "");
        printText(out, "Binary path   : %s\n", s.binaryPath.c_str());
        startFailed = printRun(run, settings.debugEnabled, out);
    }
    printSettings(t.read, out);
    if (t.read == 0) {
        showPreshutdown(name, folder, out);
    }
    if (!settings.debugEnabled) {
        printText(out, "Tracing       : off\n");
    } else {
        bool readable = false;
        const std::vector<std::string> tail = lastLines(settings.debugFileName, kTraceTailLines, readable);
        printText(out, "Trace file    : %s%s; past 16 MiB it becomes %s.1 and a new one begins\n",
                  settings.debugFileName, readable ? "" : " (not there yet)", settings.debugFileName);
        for (const std::string& line : tail) {
            printText(out, "  %s\n", line.c_str());
        }
    }
    if (s.state != SERVICE_RUNNING) {
        return kNotRunning;
    }
    return startFailed ? kStartFail : kDone;
}

} // namespace vyx::ctl
