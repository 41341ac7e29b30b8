// The fault matrix: one whole life of the service for every platform call the
// wrapper makes, with that call failed (and, where a call is made more than
// once, the occasion that matters), against what the service is to do then:
// the status reports it sends, the event-log entries it writes, what the
// properties file holds while it runs and after it, which of the server's
// commands ran, what the trace shows, and whether the life goes on to a
// stop, ends by itself, or is left hanging until the system gives up on it.
#include "life.h"

#include <optional>

namespace vyxtest {
namespace {

struct Fault {
    const char* call;
    int after = 0; // calls that succeed first
    int times = 1; // calls that then fail; negative: every one
    DWORD error = ERROR_ACCESS_DENIED;
};

enum class Life {
    stops,           // runs, takes the stop control, reports SERVICE_STOPPED, and the process ends
    endsByItself,    // reports SERVICE_STOPPED before any control, and the process ends
    neverRegistered, // no handler, no report: the system gives up on it
    hangsStopping,   // takes the stop control but never reports SERVICE_STOPPED
    acceptsNoStop,   // runs without accepting stop: the manager refuses it, the handler called past it stops
    noDispatcher,    // the dispatcher cannot connect: main returns its error
};

// What the properties file holds: untouched, or in the written form
// with the two learned values.
struct FileState {
    enum Kind { original, written } kind;
    int starttime = 0, maxtimeout = 0;
};
constexpr FileState kOriginal{FileState::original};
constexpr FileState written(int starttime, int maxtimeout) {
    return {FileState::written, starttime, maxtimeout};
}

struct Event {
    WORD type;
    std::string message;
    bool operator==(const Event&) const = default;
};

struct Row {
    const char* name;
    std::vector<Fault> atStart = {};    // armed before the program starts
    std::vector<Fault> beforeStop = {}; // armed once the start is over, before the stop control
    Life life = Life::stops;
    std::vector<Report> reports = {};
    std::vector<Event> events = {};
    std::optional<FileState> running = {}; // the file once the start is over (lives that get there)
    FileState after = kOriginal;
    std::string ran = {}; // the commands that ran: any of "start", "stop", "kill"
    std::vector<std::string> traceHas =
        {}; // pieces the trace holds, the first also waited for by hanging lives
    std::vector<std::string> traceLacks = {};
    int exitCode = 0;
    int startMs = 100, stopMs = 100;
    bool traced = true;   // false: the trace file must not exist
    bool renamed = false; // started as renamed.exe, so the file is found through the program's own path
    friend void PrintTo(const Row& r, std::ostream* out) { *out << r.name; }
};

// The reports are compared with each run of the stop's progress reports as one kStopProgress.
const std::vector<Report> kWholeLife{kStartPending, kRunningNoControls, kRunning, kStopProgress,
                                     kStoppedByStopThread};
const std::vector<Report> kWorkerNotCreated{kStartPending,
                                            kRunningNoControls,
                                            kRunning,
                                            {SERVICE_RUNNING, kAccepts, 0, 0, 0},
                                            {SERVICE_STOPPED, 0, 0, 3, 0},
                                            {SERVICE_STOPPED, kAccepts, 0, 0, 0}};
const Event kExitServiceMain{EVENTLOG_INFORMATION_TYPE, "Exit ServiceMain"};
// The entry of a command (named by its key) that could not be launched.
Event launchFailed(const std::string& key, DWORD error) {
    return {EVENTLOG_ERROR_TYPE, "CreateProcess " + key + " failed w/err 0x0000000" + std::to_string(error)};
}

// The rewrite at stop follows straight on the kill command; what comes after
// its Entering line tells whether it got the file open.
const std::string kStopRewriteNotOpened =
    "Exiting vyxService::killProcess\n\n\nEntering vyxService::writeProperties\nExiting vyxService::";

std::vector<Row> rows() {
    return {
        {"NoFault",
         {},
         {},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"Server app1 started after 0 seconds", "Server app1 shutdown after 0 seconds"}},

        // ---- the service's own files ----
        {"PropertiesFileOpenForReading", // neither rewrite empties a file it could not read
         {{"fopen:properties-read"}},
         {},
         Life::stops,
         kWholeLife,
         // and its empty start and stop commands cannot be launched (an
         // empty kill command is no error: there is none to run)
         {launchFailed("startcmd", 2), launchFailed("stopcmd", 2)},
         kOriginal,
         kOriginal,
         "",
         {},
         {},
         0,
         100,
         100,
         false},
        // No temporary file beside it, or a replace step that fails: the
        // file is rewritten in place, and the trace is that of a rewrite.
        {"RewriteTemporaryFileAtStart",
         {{"fopen:properties-temporary"}},
         {},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"Entering vyxService::writeProperties\nUpdating prop file "}},
        {"RewriteTemporaryFileAtStop",
         {},
         {{"fopen:properties-temporary"}},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"starttime = 15\nUpdating debuglog\n"}},
        {"RewriteReplaceStepAtStart",
         {{"replace:properties"}},
         {},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"Exiting vyxService::writeProperties\n\n\nEntering vyxService::main\n"}},
        {"RewriteReplaceStepAtStop",
         {},
         {{"replace:properties"}},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"starttime = 15\nUpdating debuglog\n"}},
        // Neither a temporary file nor the file itself can be opened for writing.
        {"PropertiesFileOpenForWritingAtStart",
         {{"fopen:properties-temporary"}, {"fopen:properties-write"}},
         {},
         Life::stops,
         kWholeLife,
         {},
         kOriginal,
         written(15, 5),
         "start stop kill",
         {"Entering vyxService::writeProperties\n\nEntering vyxService::main\n"}},
        {"PropertiesFileOpenForWritingAtStop",
         {},
         {{"fopen:properties-temporary"}, {"fopen:properties-write"}},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(30, 5),
         "start stop kill",
         {kStopRewriteNotOpened}},
        {"RewriteReplaceStepAndOpenForWritingAtStop",
         {},
         {{"replace:properties"}, {"fopen:properties-write"}},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(30, 5),
         "start stop kill",
         {kStopRewriteNotOpened}},
        // A temporary file not written whole is not put in place.
        {"RewriteFlushToDiskAtStop",
         {},
         {{"sync:properties"}},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(30, 5),
         "start stop kill",
         {"starttime = 15\nUpdating debuglog\n"}},
        // A renamed program whose own path the system cannot tell finds the
        // file through argv[0], which names it in full here.
        {.name = "ModuleFileNameOfARenamedProgram",
         .atStart = {{"GetModuleFileNameA"}},
         .reports = kWholeLife,
         .running = written(30, 5),
         .after = written(15, 5),
         .ran = "start stop kill",
         .traceHas = {"Server app1 shutdown after 0 seconds"},
         .renamed = true},
        {"TraceFileOpen",
         {{"fopen:trace", 0, -1}},
         {},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {},
         {},
         0,
         100,
         100,
         false},

        // ---- the server's commands ----
        // A command that cannot be launched is traced and reported, and
        // nothing is learned from it; the life goes on as ever.
        {"CreateProcessOfTheStartCommand",
         {{"CreateProcessA"}},
         {},
         Life::stops,
         kWholeLife,
         {launchFailed("startcmd", 5)},
         written(30, 5),
         written(30, 5),
         "stop kill",
         {"CreateProcess failed w/err 0x00000005: ", "Server app1 shutdown after 0 seconds"},
         {"Server app1 started after", "StartVYX seconds"}},
        {"CreateProcessOfTheStopCommand",
         {{"CreateProcessA", 1}},
         {},
         Life::stops,
         kWholeLife,
         {launchFailed("stopcmd", 5)},
         written(30, 5),
         written(15, 5),
         "start kill",
         {"Shutting down app1\nCreateProcess failed w/err 0x00000005: ",
          "Server app1 started after 0 seconds"},
         {"procStatus", "shutdown after", "stopVYX seconds"}},
        {"CreateProcessOfTheKillCommand",
         {{"CreateProcessA", 2}},
         {},
         Life::stops,
         kWholeLife,
         {launchFailed("killcmd", 5)},
         written(30, 5),
         written(15, 5),
         "start stop",
         {"CreateProcess failed w/err 0x00000005: ", "Exiting vyxService::killProcess"}},
        // The status query after the first poll fails: the wait ends there,
        // as if the limit had been reached, after one or two seconds.
        {"ExitCodeQueryDuringTheStartWait",
         {{"GetExitCodeProcess", 1}},
         {},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(16, 5),
         "start stop kill",
         {"Server app1 started after "},
         {},
         0,
         3000},
        {"ExitCodeQueryDuringTheStopWait",
         {},
         {{"GetExitCodeProcess", 1}},
         Life::stops,
         kWholeLife,
         {{EVENTLOG_WARNING_TYPE,
           "stopcmd outlasted maxtimeout 5 s: the kill command is run; maxtimeout raised to 7"}},
         written(30, 5),
         written(15, 7),
         "start stop kill",
         {"Increasing maxtimeout value from 5 to 7", "Server app1 still active, processes will be killed"},
         {},
         0,
         100,
         3000},

        // ---- the service's life ----
        {"CreateEventOfTheStopEvent",
         {{"CreateEventA", 0, 1, ERROR_NOT_ENOUGH_MEMORY}},
         {},
         Life::endsByItself,
         {kStartPending, kRunningNoControls, {SERVICE_STOPPED, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0}},
         {},
         {},
         written(30, 5),
         "",
         {"Entering vyxService::ServiceMain"},
         {"Exiting vyxService::ServiceMain", "startVYX"}},
        {"CreateThreadOfTheWorker",
         {{"CreateThread"}},
         {},
         Life::endsByItself,
         kWorkerNotCreated,
         {kExitServiceMain},
         {},
         written(30, 5),
         "",
         {"Exiting vyxService::ServiceMain"},
         {"startVYX"}},
        {"CreateThreadOfTheStopThread",
         {{"CreateThread", 1}},
         {},
         Life::hangsStopping,
         {kStartPending, kRunningNoControls, kRunning, kStopProgress, kRunningAgain},
         {},
         written(30, 5),
         written(30, 5),
         "start",
         {"Exiting vyxService::ServiceCtrlHandler"},
         {"Entering vyxService::StopThread", "Shutting down"}},
        {"SetServiceStatusOfStartPending",
         {{"SetServiceStatus"}},
         {},
         Life::stops,
         std::vector<Report>(kWholeLife.begin() + 1, kWholeLife.end()),
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"Server app1 shutdown after 0 seconds"},
         {"SetServiceStatus returned error"}},
        {"SetServiceStatusOfRunningAcceptingStop",
         {{"SetServiceStatus", 2, 1, ERROR_INVALID_HANDLE}},
         {},
         Life::acceptsNoStop,
         {kStartPending, kRunningNoControls, kStopProgress, kStoppedByStopThread},
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"\nSetServiceStatus returned error [6]\n", "Server app1 started after 0 seconds"}},
        // The stand-in fails the SERVICE_STOPPED record itself, however many progress reports came first.
        {"SetServiceStatusOfStopped",
         {},
         {{"SetServiceStatus:stopped", 0, 1, ERROR_INVALID_HANDLE}},
         Life::hangsStopping,
         {kStartPending, kRunningNoControls, kRunning, kStopProgress},
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"Exiting vyxService::StopThread"}},
        // The stop goes on without its progress reports when their thread cannot be had.
        {"CreateThreadOfTheStopProgress",
         {{"CreateThread", 2}},
         {},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"No stop progress reports: error [5]", "Server app1 shutdown after 0 seconds"}},
        // The pre-shutdown time-out cannot be looked at: one warning, and the life goes on.
        {"OpenSCManagerForThePreshutdownTimeout",
         {{"OpenSCManagerA"}},
         {},
         Life::stops,
         kWholeLife,
         {{EVENTLOG_WARNING_TYPE,
           "The pre-shutdown time-out of app1Service (0 ms) cannot be raised to 35000 ms "
           "(error 5): a stop at the machine's shutdown may be cut; run as administrator: {raise}"}},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"The pre-shutdown time-out of app1Service (0 ms) cannot be raised", "Server app1 shutdown after"}},
        {"QueryServiceConfig2ForThePreshutdownTimeout",
         {{"QueryServiceConfig2A"}},
         {},
         Life::stops,
         kWholeLife,
         {{EVENTLOG_WARNING_TYPE,
           "The pre-shutdown time-out of app1Service (0 ms) cannot be raised to 35000 ms "
           "(error 5): a stop at the machine's shutdown may be cut; run as administrator: {raise}"}},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"The pre-shutdown time-out of app1Service (0 ms) cannot be raised", "Server app1 shutdown after"}},
        {"CreateEventOfTheStopProgress",
         {{"CreateEventA", 1}},
         {},
         Life::stops,
         kWholeLife,
         {},
         written(30, 5),
         written(15, 5),
         "start stop kill",
         {"No stop progress reports: error [5]", "Server app1 shutdown after 0 seconds"}},
        {"RegisterServiceCtrlHandler",
         {{"RegisterServiceCtrlHandlerExA"}},
         {},
         Life::neverRegistered,
         {},
         {{EVENTLOG_ERROR_TYPE, "RegisterServiceCtrlHandler failed w/err 0x00000005"}},
         {},
         written(30, 5),
         "",
         {"Exiting vyxService::SvcReportEvent"},
         {"Exiting vyxService::ServiceMain", "ReportSvcStatus"}},
        {"StartServiceCtrlDispatcher",
         {{"StartServiceCtrlDispatcherA"}},
         {},
         Life::noDispatcher,
         {},
         {},
         {},
         written(30, 5),
         "",
         {"Starting control dispatcher thread for app1Service"},
         {"Exiting vyxService::main", "ServiceMain"},
         5},

        // ---- the event log ----
        {"RegisterEventSourceForTheHandlerFailure",
         {{"RegisterServiceCtrlHandlerExA"}, {"RegisterEventSourceA"}},
         {},
         Life::neverRegistered,
         {},
         {},
         {},
         written(30, 5),
         "",
         {"Entering vyxService::SvcReportEvent"},
         {"Exiting vyxService::SvcReportEvent"}},
        {"RegisterEventSourceForExitServiceMain",
         {{"CreateThread"}, {"RegisterEventSourceA"}},
         {},
         Life::endsByItself,
         kWorkerNotCreated,
         {},
         {},
         written(30, 5),
         "",
         // Two pieces: main's exit line may come between them, as the
         // dispatcher returns at the STOPPED report, before ServiceMain does.
         {"Entering vyxService::SvcReportEvent", "Exiting vyxService::ServiceMain"},
         {"Exiting vyxService::SvcReportEvent"}},
        {"ReportEventForTheHandlerFailure",
         {{"RegisterServiceCtrlHandlerExA"}, {"ReportEventA"}},
         {},
         Life::neverRegistered,
         {},
         {},
         {},
         written(30, 5),
         "",
         {"Exiting vyxService::SvcReportEvent"}},
    };
}

class FaultMatrix : public ServiceLife, public ::testing::WithParamInterface<Row> {
  protected:
    std::string command(const std::string& name, int ms) const {
        return std::string("\"") + VYX_SLEEPER + "\" " + std::to_string(ms) + " 0 \"" + marker(name) + "\"";
    }
    std::string marker(const std::string& name) const { return (folder / (name + ".ran")).string(); }

    std::string contentWritten(int starttime, int maxtimeout) const {
        const Row& r = GetParam();
        return "servername=app1\r\nstartcmd=" + command("start", r.startMs) +
               "\r\nstopcmd=" + command("stop", r.stopMs) + "\r\nkillcmd=" + command("kill", 0) +
               "\r\nmaxtimeout=" + std::to_string(maxtimeout) +
               "\r\nincrementval=2\r\nstarttime=" + std::to_string(starttime) + "\r\ndebuglog=\"" + trace +
               "\"\r\n";
    }
    std::string expected(const FileState& f) const {
        switch (f.kind) {
        case FileState::original:
            return original;
        default:
            return contentWritten(f.starttime, f.maxtimeout);
        }
    }

    // Waits until the start command has been watched and its time learned,
    // or has been found not to start.
    bool startOver() const {
        auto over = [] { return vyx::settings.starttime.load() != 30 || startFailureReported(); };
        for (int i = 0; i < 12000 && !over(); ++i) { // two minutes: a hung start command
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return over() && (!GetParam().traced || waitForTrace("Exiting vyxService::startVYX"));
    }

    static bool startFailureReported() {
        for (const host::scm::EventEntry& e : host::scm::eventLog()) {
            if (e.strings.size() == 2 && e.strings[1].starts_with("CreateProcess startcmd")) {
                return true;
            }
        }
        return false;
    }

    // The commands whose marker shows they ran. The service does not wait for
    // the kill command, so it is given a moment to finish (and to be done with
    // this test's folder).
    std::string commandsRan() const {
        const Row& r = GetParam();
        std::string ran;
        for (const char* name : {"start", "stop", "kill"}) {
            const bool waitForEnd = r.ran.find(name) != std::string::npos && std::string(name) == "kill";
            // Two minutes of 10 ms polls: only a hung kill command takes that long.
            for (int i = 0; waitForEnd && i < 12000 && readWhole(marker(name)) != "start\nend\n"; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (std::filesystem::exists(marker(name))) {
                ran += ran.empty() ? name : std::string(" ") + name;
            }
        }
        return ran;
    }

    static void arm(const std::vector<Fault>& faults) {
        for (const Fault& f : faults) {
            host::failCall(f.call, f.error, f.after, f.times);
        }
    }

    std::string original;
};

TEST_P(FaultMatrix, OutcomeAsDesigned) {
    const Row& r = GetParam();
    properties("# the fault matrix\nservername=app1\nstartcmd=" + command("start", r.startMs) +
               "\nstopcmd=" + command("stop", r.stopMs) + "\nkillcmd=" + command("kill", 0) +
               "\nmaxtimeout=5\nincrementval=2\nstarttime=30\n");
    original = readWhole(dat);
    if (r.renamed) {
        exe = (folder / "renamed.exe").string();
        host::setModuleFileName(exe);
    }
    arm(r.atStart);
    start();

    switch (r.life) {
    case Life::stops:
    case Life::hangsStopping:
    case Life::acceptsNoStop:
        ASSERT_TRUE(startOver());
        ASSERT_TRUE(r.running.has_value());
        EXPECT_EQ(readWhole(dat), expected(*r.running)) << "while running";
        arm(r.beforeStop);
        // The stop thread waits until the handler has returned, so the
        // handler's two reports always come before the stop thread's.
        host::holdNewThreads(true);
        if (r.life == Life::acceptsNoStop) {
            DWORD refusal = NO_ERROR;
            EXPECT_FALSE(host::scm::sendControl(SERVICE_CONTROL_STOP, nullptr, &refusal));
            EXPECT_EQ(refusal, ERROR_INVALID_SERVICE_CONTROL);
            // The handler's own answer to the stop the manager holds back.
            ASSERT_TRUE(host::scm::callHandlerDirectly(SERVICE_CONTROL_STOP));
        } else {
            ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
        }
        host::holdNewThreads(false);
        if (r.life == Life::hangsStopping) {
            ASSERT_TRUE(waitForTrace(r.traceHas.front()));
            host::scm::endDispatcher();
        }
        break;
    case Life::neverRegistered:
        ASSERT_TRUE(host::scm::waitServiceMainReturned());
        host::scm::endDispatcher();
        break;
    case Life::endsByItself:
    case Life::noDispatcher:
        break;
    }
    EXPECT_EQ(endLife(), r.exitCode);
    if (r.renamed) {
        EXPECT_EQ(host::callCount("GetModuleFileNameA"), 1) << "the program asked for its own path";
    }

    EXPECT_EQ(withStopProgressAsOne(reports()), r.reports);
    std::vector<Event> events;
    // A service whose file could not be read runs under the default name.
    const std::string service =
        std::string(r.name) == "PropertiesFileOpenForReading" ? "vyxService" : "app1Service";
    for (const host::scm::EventEntry& e : host::scm::eventLog()) {
        EXPECT_EQ(e.source, service);
        ASSERT_EQ(e.strings.size(), 2u);
        EXPECT_EQ(e.strings[0], service);
        events.push_back({e.type, e.strings[1]});
    }
    // The line that raises it names vyxctl.exe beside the service, and its folder.
    std::vector<Event> want = r.events;
    for (Event& event : want) {
        const std::size_t at = event.message.find("{raise}");
        if (at != std::string::npos) {
            event.message.replace(at, 7,
                                  "\"" + (folder / "vyxctl.exe").string() + "\" preshutdown \"" +
                                      folder.string() + "\"");
        }
    }
    EXPECT_EQ(events, want);
    EXPECT_EQ(host::scm::openEventSources(), 0);

    EXPECT_EQ(readWhole(dat), expected(r.after)) << "after the life";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary file was left: " << entry.path();
    }
    EXPECT_EQ(commandsRan(), r.ran);

    if (!r.traced) {
        EXPECT_FALSE(std::filesystem::exists(trace));
        return;
    }
    const std::string t = traceText();
    for (const std::string& part : r.traceHas) {
        EXPECT_NE(t.find(part), std::string::npos) << "the trace lacks: " << part;
    }
    for (const std::string& part : r.traceLacks) {
        EXPECT_EQ(t.find(part), std::string::npos) << "the trace has: " << part;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vyxtest
