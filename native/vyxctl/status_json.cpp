// status's JSON form (--json): the report (status.h) as one object, as
// docs/schemas/vyxctl-status.schema.json describes it.
#include "status.h"

#include "json.h"
#include "local_time.h"

namespace vyx::ctl {
namespace {

// One form for a start and a stop: both give the outcome, exit code, seconds, end time, message
// and source, and stop picks the members in between. began is read for a start alone, so the call
// for a stop leaves it at 0.
void jsonOutcome(JsonWriter& j, const char* key, const Outcome& o, bool stop, DWORD began = 0) {
    j.beginObject(key);
    j.text("outcome", o.outcome);
    j.optionalNumber("exitCode", o.exitCode);
    j.optionalNumber("seconds", o.seconds);
    if (!stop) {
        j.optionalText("startedAt", isoTime(began));
        j.optionalNumber("secondsSoFar", o.secondsSoFar);
    } else {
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

std::string statusJson(const StatusReport& r) {
    JsonWriter j;
    j.beginObject();
    j.optionalText("name", nonEmpty(r.name));
    j.text("state", r.state);
    j.number("processId", r.processId);
    j.optionalText("account", nonEmpty(r.account));
    j.optionalText("startType", nonEmpty(r.startType));
    // Decided by stateCode, not by emptiness: 0 means statusFacts returned before it had a state,
    // so there is no path to give.
    j.optionalText("binaryPath", r.stateCode == 0 ? std::nullopt : std::optional(r.binaryPath));
    j.optionalText("foundBy", nonEmpty(r.foundBy));
    // The code status itself ends with; the exitCode inside lastStart and lastStop is that of a
    // command the service ran.
    j.number("exitCode", r.exit);
    j.optionalText("startedAt", isoTime(r.run.started));
    j.beginObject("properties");
    j.text("path", r.propFile);
    // A read of 1 covers two cases that propFileExists tells apart: a file that is there but gave
    // nothing, and no file.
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
        j.optionalNumber("learnedThisRun", row.learnedThisRun);
        j.endObject();
    }
    j.endObject();
    // With stateCode 0 readRun was not called, so both are null. A registered service whose last
    // stop is not known gets an object with the outcome "unknown" instead.
    if (r.stateCode != 0) {
        jsonOutcome(j, "lastStart", r.run.lastStart, false, r.running ? r.run.started : 0);
        jsonOutcome(j, "lastStop", r.run.lastStop, true);
    } else {
        j.null("lastStart").null("lastStop");
    }
    j.beginArray("said");
    // Event-log entries come first, then the trace's lines whose text the log does not hold, so
    // the array as a whole need not be in time order.
    for (const Said& s : r.run.said) {
        j.beginObject();
        j.text("severity", s.type == EVENTLOG_ERROR_TYPE ? "error" : "warning");
        j.text("message", s.text);
        j.optionalText("at", isoTime(s.time));
        j.text("from", s.fromTrace ? "trace file" : "event log");
        j.endObject();
    }
    j.endArray();
    // null stands for two cases: statusFacts did not ask (properties not read as text, or another
    // program's registration), or asking failed. The text form tells them apart.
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
    // statusFacts fills the path, size and tail only while tracing is on; otherwise size and tail
    // keep their initial values.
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
    j.beginObject("check");
    j.number("errors", r.checkErrors).number("warnings", r.checkWarnings).number("notes", r.checkNotes);
    j.endObject();
    j.endObject();
    return j.str();
}

} // namespace vyx::ctl
