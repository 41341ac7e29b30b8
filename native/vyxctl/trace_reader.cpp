// Reading the service's trace (see trace_reader.h).
#include "trace_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace vyx::ctl {
namespace {

constexpr long kTraceTailBytes = 16384;
// The end of the trace searched for the run's start: a start traces a line
// a second while the start command runs, and the run then waits quietly.
constexpr long kRunWindowBytes = 4 * 1024 * 1024;
constexpr std::string_view kEntering = "Entering vyxService::";
const char* const kRunStart = "Entering vyxService::ServiceMain";
const char* const kOutlasted = "stopcmd outlasted maxtimeout ";
// A file's time is kept to the second (to two on FAT): the trace's last
// lines come after the stop's rewrite of VYXService.dat, within that.
constexpr DWORD kFileTimeSlack = 2;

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
            f.startUnderWay = f.startUnderWay || step == "startVYX";
        }
        if (line == "Exiting vyxService::startVYX") {
            f.startUnderWay = false;
        }
        // The start's progress line (the stop's ends in its procStatus).
        if (startsWith(line, "Process ID ") && line.find(" still active: seconds [") != std::string::npos &&
            line.find("procStatus") == std::string::npos) {
            f.start.secondsSoFar = numberAfter(line, "still active: seconds [");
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

} // namespace

bool startFailure(std::string_view text) {
    return text.find("startcmd ended with exit code ") != std::string_view::npos ||
           startsWith(text, "CreateProcess startcmd failed");
}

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

// When a file was last written, seconds since 1970; 0 when it is not known.
DWORD lastWritten(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && st.st_mtime > 0 ? static_cast<DWORD>(st.st_mtime) : 0;
}

std::int64_t fileSize(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::vector<std::string> lastLines(const std::string& path, std::size_t count, bool& readable) {
    bool cut = false; // a line being written is shown as it stands
    std::vector<std::string> lines = tailLines(path, kTraceTailBytes, readable, cut);
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

TraceRead readTraceFile(const char* traceFile, DWORD started, bool running, DWORD stopEnded) {
    TraceRead t;
    // Stopped, a trace last written before the last stop ended tells of an
    // older run: the last one ran with tracing off.
    if (!running && stopEnded != 0 && lastWritten(traceFile) + kFileTimeSlack < stopEnded) {
        t.older = true;
        return t;
    }
    const TraceWindow w = traceWindow(traceFile);
    // A trace file last written before the process started holds nothing of this run.
    if (started == 0 || lastWritten(traceFile) >= started) {
        t.traced = w.runStart < w.lines.size();
        t.run = readTrace(w.lines, w.runStart, w.lines.size());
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
        t.stop = readTrace(w.lines, stopAt, end).stop;
        t.stop.from = "trace file";
        if (!t.stop.limit) {
            t.stop.limit = numberAfter(w.lines[summary], "Max Timeout   : ");
        }
        // The stop is the last the trace tells. Once the service runs again,
        // nothing on the disk keeps when it ended: the trace has no times,
        // and the start rewrote VYXService.dat.
        if (!running && end == w.lines.size()) {
            t.stop.at = lastWritten(traceFile);
        }
    }
    if (t.run.startUnderWay && t.run.start.outcome == "unknown") {
        // Only a running service's start is under way; one whose process
        // ended with it tells nothing.
        t.run.start.outcome = running ? "running" : "unknown";
        t.run.start.secondsSoFar =
            running ? t.run.start.secondsSoFar.value_or(0) : std::optional<std::int64_t>();
    } else {
        t.run.start.secondsSoFar.reset();
    }
    t.run.start.from = "trace file";
    return t;
}

} // namespace vyx::ctl
