// status's Prometheus form (--prometheus): the report (status.h) as metrics
// in the text exposition format, for the Windows exporter's textfile
// collector. One prefix, vyx_; times and durations in seconds; every series
// carries the service's name; a state or an outcome is one series per value
// that may be, 1 for the one that holds (so that an alert compares one
// series with 1); what is not known is left out, never given as 0.
#include "status.h"

#include "json.h"

#include <string_view>
#include <vector>

namespace vyx::ctl {
namespace {

const char* const kStates[] = {"NOT_REGISTERED", "STOPPED", "START_PENDING",
                               "STOP_PENDING",   "RUNNING", "CONTINUE_PENDING",
                               "PAUSE_PENDING",  "PAUSED",  "UNKNOWN"};
const char* const kStartOutcomes[] = {"ok", "failed", "running", "unknown"};
const char* const kStopOutcomes[] = {"graceful", "outlasted", "failed", "unknown"};

// A label's value: UTF-8, with backslash, double quote and line feed escaped.
std::string labelValue(std::string_view text) {
    std::string out;
    for (const char c : utf8Text(text)) {
        out += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
    }
    return out;
}

class Metrics {
  public:
    explicit Metrics(const std::string& service) : service_("service=\"" + labelValue(service) + "\"") {}

    // A family: its help and type once, before its first sample.
    Metrics& family(const char* name, const char* help) {
        name_ = name;
        help_ = help;
        started_ = false;
        return *this;
    }
    // A sample of the family, with labels after the service's (`extra`:
    // name="escaped value" pairs, joined by commas).
    Metrics& sample(std::int64_t value, const std::string& extra = "") {
        if (!started_) {
            out_ += std::string("# HELP ") + name_ + " " + help_ + "\n# TYPE " + name_ + " gauge\n";
            started_ = true;
        }
        out_ += std::string(name_) + "{" + service_ + (extra.empty() ? "" : "," + extra) + "} " +
                std::to_string(value) + "\n";
        return *this;
    }
    Metrics& known(const std::optional<std::int64_t>& value) { return value ? sample(*value) : *this; }
    // One series per value of `values`, 1 for `current`.
    template <std::size_t N>
    Metrics& oneOf(const char* label, const char* const (&values)[N], std::string_view current) {
        for (const char* v : values) {
            sample(current == v ? 1 : 0, std::string(label) + "=\"" + v + "\"");
        }
        return *this;
    }
    const std::string& text() const { return out_; }

  private:
    std::string service_;
    const char* name_ = "";
    const char* help_ = "";
    bool started_ = false;
    std::string out_;
};

std::optional<std::int64_t> timeOf(DWORD time) {
    return time == 0 ? std::nullopt : std::optional<std::int64_t>(time);
}

} // namespace

std::string statusPrometheus(const StatusReport& r) {
    Metrics m(r.serviceLabel);
    const bool registered = r.stateCode != 0;
    if (registered) {
        m.family("vyx_service_info", "The service's registration, in its labels; always 1.")
            .sample(1, "account=\"" + labelValue(r.account) + "\",start_type=\"" + labelValue(r.startType) +
                           "\",binary_path=\"" + labelValue(r.binaryPath) + "\"");
    }
    m.family("vyx_service_state",
             "The service's state as the service manager says it: 1 for the one it is in.")
        .oneOf("state", kStates, r.state);
    m.family(
         "vyx_status_exit_code",
         "vyxctl status's exit code: 0 running, 11 starting, 8 start failed, 7 not running, ... (README).")
        .sample(r.exit);
    m.family("vyx_process_start_time_seconds", "When the service's process started, seconds since 1970.")
        .known(r.running ? timeOf(r.run.started) : std::nullopt);
    if (registered) {
        const Outcome& start = r.run.lastStart;
        m.family("vyx_last_start_outcome",
                 "How the last start command ended (running: it still runs): 1 for its outcome.")
            .oneOf("outcome", kStartOutcomes, start.outcome);
        m.family("vyx_last_start_duration_seconds", "How long the last start command ran, once it ended.")
            .known(start.seconds);
        m.family("vyx_last_start_running_seconds", "How long the start command still running has run so far.")
            .known(start.secondsSoFar);
        m.family("vyx_last_start_timestamp_seconds", "When the last start command ended, seconds since 1970.")
            .known(timeOf(start.at));
        const Outcome& stop = r.run.lastStop;
        m.family("vyx_last_stop_outcome",
                 "How the last stop ended (outlasted: cut short at maxtimeout, the server killed): 1 for its "
                 "outcome.")
            .oneOf("outcome", kStopOutcomes, stop.outcome);
        m.family("vyx_last_stop_duration_seconds", "How long the last stop command ran.").known(stop.seconds);
        m.family("vyx_last_stop_timestamp_seconds", "When the last stop ended, seconds since 1970.")
            .known(timeOf(stop.at));
        m.family("vyx_last_stop_limit_seconds", "The maxtimeout that applied to the last stop.")
            .known(stop.limit);
    }
    for (const SettingFact& f : r.settings) {
        if (std::string_view(f.key) == "starttime") {
            m.family("vyx_learned_start_time_seconds",
                     "The start time the service has learned (or its default).")
                .sample(f.value);
        } else if (std::string_view(f.key) == "maxtimeout") {
            m.family("vyx_maxtimeout_seconds", "How long the service waits for its start and stop commands.")
                .sample(f.value);
        }
    }
    m.family("vyx_check_problems", "The problems vyxctl check finds in the folder and the registration.")
        .sample(r.checkErrors, "severity=\"error\"")
        .sample(r.checkWarnings, "severity=\"warning\"")
        .sample(r.checkNotes, "severity=\"note\"");
    return m.text();
}

} // namespace vyx::ctl
