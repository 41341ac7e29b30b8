// status's text form: the report (status.h) as an administrator reads it.
#include "status.h"

#include "advice.h"
#include "lookup.h"
#include "local_time.h"
#include "manager.h"
#include "print.h"
#include "settings.h"

#include <string_view>

namespace vyx::ctl {
namespace {

// Limits the lines shown, not those searched: printRun still looks through every entry for a
// failed start, and the JSON form gives them all.
constexpr std::size_t kSaidShown = 5;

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
        // learnedThisRun is set on the starttime row alone, for a running service whose file was
        // read. With 12 learned, the suffix is "; this run learned 12 (trace file), written to
        // VYXService.dat at the stop". Only the branch for a value that came from the file prints
        // it, since a learned time is not kept without a line there.
        if (row.learnedThisRun) {
            learned = "; this run learned " + std::to_string(*row.learnedThisRun) + " (" + r.run.learnedFrom +
                      "), written to VYXService.dat at the stop";
        } else if (r.running && !r.tracing && std::string_view(row.key) == "starttime") {
            // No event tells what a start learned: only the trace does.
            learned = "; what this run learned shows in the trace alone (tracing is off) and is written to "
                      "VYXService.dat at the stop";
        }
        // Must come before the test of source: with an unread file every row's source is
        // "default", and the branches below would then say that the file has no such line.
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

// The leading space lets the text follow "ended" directly: 12 seconds give "ended after 12 s",
// unknown seconds give just "ended".
std::string secondsText(const Outcome& o) {
    return o.seconds ? " after " + std::to_string(*o.seconds) + " s" : "";
}

// Gives ", <time> (event log and trace file)" when both told of the stop, or only the source in
// brackets when its time is 0. Used for known outcomes only, as an unknown one has no source to
// name.
std::string whereText(const Outcome& o) {
    return (o.at != 0 ? ", " + whenText(o.at) : std::string()) + " (" + o.from + ")";
}

} // namespace

void printLastStop(const RunReport& run, bool tracing, bool running, std::FILE* out) {
    const Outcome& o = run.lastStop;
    // readRun fills the limit in for every stop with a known outcome, so "?" shows only for a
    // report that was filled some other way.
    const std::string limit = o.limit ? std::to_string(*o.limit) : "?";
    if (o.outcome == "graceful") {
        printText(out, "Last stop     : graceful: the stop command ended%s within maxtimeout %s%s\n",
                  secondsText(o).c_str(), limit.c_str(), whereText(o).c_str());
    } else if (o.outcome == "outlasted") {
        // The joined string is a temporary that lives until the whole call ends. Keeping its
        // c_str() in a variable before the call would leave a dangling pointer.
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
        // The first reason that holds is given. An older trace comes first, as it explains the gap
        // even with tracing on now. For a running service readRun takes only events since the
        // process started, so a failure of the stop before it is out of reach.
        printText(out, "Last stop     : not known: %s\n",
                  run.traceOlder ? "the trace file is older than the last stop (the last run had tracing off)"
                  : tracing      ? "the trace holds none"
                  : running      ? "tracing is off, and the event log is read for this run only"
                            : "tracing is off, and the event log holds no failure of it (a stop that went "
                              "well writes none)");
    }
    // Stands outside the chain because a kill command's failure is kept apart from the outcome:
    // readRun can record one while the outcome stays unknown.
    if (!o.killFailure.empty()) {
        printText(out, "                kill command: %s\n", o.killFailure.c_str());
    }
}

namespace {

// What this run said, and whether its start command failed.
void printRun(const StatusReport& r, std::FILE* out) {
    const RunReport& run = r.run;
    // With 8 entries from is 3, so entries 3 to 7 are shown; with 5 or fewer it is 0 and all are.
    const std::size_t from = run.said.size() > kSaidShown ? run.said.size() - kSaidShown : 0;
    const Said* failedStart = nullptr;
    // Starts at 0, not at from, so that a failed start is found even when it is too old to be
    // shown. The last match in the list wins.
    for (std::size_t i = 0; i < run.said.size(); ++i) {
        const Said& s = run.said[i];
        failedStart = s.startFailed ? &s : failedStart;
        if (i >= from) {
            printText(out, "Service said  : %s, %s: %s (%s)\n", whenText(s.time).c_str(),
                      s.type == EVENTLOG_ERROR_TYPE ? "error" : "warning", s.text.c_str(),
                      s.fromTrace ? "trace file" : "event log");
        }
    }
    // Notes only; printStatusText prints the errors at its end.
    for (const StatusProblem& p : r.problems) {
        if (std::string_view(p.severity) == "note") {
            printText(out, "note: %s\n", p.message.c_str());
        }
    }
    // From here one "Start command" line is printed, and each return keeps the weaker findings
    // below from adding a second. A reported failure outranks a start still running.
    if (failedStart != nullptr) {
        printText(out, "Start command : FAILED %s: %s; the server may not be running\n",
                  failedStart->time != 0 ? ("at " + whenText(failedStart->time)).c_str() : "in this run",
                  failedStart->text.c_str());
        return;
    }
    if (run.lastStart.outcome == "running") {
        // settings.front() must be the starttime row, which settingFacts puts first; another order
        // there would show a wrong learned time here.
        printText(
            out,
            "Start command : still running after %lld s (the learned start time is %d s): the server is "
            "starting (trace file)\n",
            static_cast<long long>(run.lastStart.secondsSoFar.value_or(0)),
            static_cast<int>(r.settings.front().value));
        return;
    }
    if (r.noStartCommand) {
        printText(out, "Start command : none: %s\n",
                  r.read == kPropertiesNotText
                      ? "VYXService.dat is not 8-bit text, so the service runs on its "
                        "defaults, which start no server"
                      : "VYXService.dat gives no startcmd, so the service starts no "
                        "server");
        return;
    }
    const char* trace = run.traced  ? "trace file"
                        : r.tracing ? "the trace holds no start of this run"
                                    : "tracing is off";
    // Not known only when both sources fail. With the log read and tracing off, the other line
    // ends "(event log; tracing is off)"; with the log unreadable but the start traced, it ends
    // "(trace file)".
    if (run.logError != 0 && !run.traced) {
        printText(out, "Start command : not known: the event log could not be read and %s\n", trace);
    } else {
        printText(out, "Start command : no failure reported since the service started (%s%s)\n",
                  run.logError != 0 ? "" : "event log; ", trace);
    }
}

} // namespace

void printStatusText(const StatusReport& r, std::FILE* out, std::FILE* err) {
    if (!r.notice.empty()) {
        printText(out, "%s\n", r.notice.c_str());
    }
    // The service was not located or could not be queried, so statusFacts returned early and the
    // fields below were not filled. The problems go to err, and the check's counts are not shown.
    if (r.stateCode == 0) {
        for (const StatusProblem& p : r.problems) {
            printText(err, "vyxctl: %s\n", p.message.c_str());
        }
        return;
    }
    printText(out, "Service       : %s (%s)\n", r.name.c_str(), r.foundBy.c_str());
    // running means that there is a process id, not that the state is RUNNING: a service in
    // START_PENDING with a process takes the second branch too.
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
    printLastStop(r.run, r.tracing, r.running, out);
    printSettings(r, out);
    // No line at all when the facts were not asked for; a failed read gets a line with its error.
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
    if (r.checkErrors + r.checkWarnings + r.checkNotes == 0) {
        printText(out, "Check         : no problems\n");
    } else {
        // Adds the plural for every number but 1: "1 error, 0 warnings, 2 notes".
        const auto count = [](int n, const char* what) {
            return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
        };
        printText(out, "Check         : %s, %s, %s; %s lists them\n", count(r.checkErrors, "error").c_str(),
                  count(r.checkWarnings, "warning").c_str(), count(r.checkNotes, "note").c_str(),
                  ctlCommand("check", r.folder).c_str());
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
    // statusFacts has also put this case among the problems as an error; returning here keeps the
    // loop below from telling it again on out.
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

} // namespace vyx::ctl
