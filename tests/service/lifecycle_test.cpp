// The service's life under the stand-in service control manager: status
// reports in order, the controls, the failure paths by fault injection, the
// event-log entries, and the whole trace of one run.
#include "life.h"
#include "trace.h"

#include <algorithm>
#include <csignal>

namespace vyxtest {
namespace {

using Lines = std::vector<std::string>;

void add(Lines& to, const Lines& more) {
    to.insert(to.end(), more.begin(), more.end());
}
Lines enter(const std::string& name) {
    return {"", "Entering vyxService::" + name};
}
Lines leave(const std::string& name) {
    return {"Exiting vyxService::" + name, ""};
}

std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

class Lifecycle : public ServiceLife {
  protected:
    // The rewrite of the properties file as the trace shows it.
    Lines rewriteTrace(int starttime) const {
        Lines l = enter("writeProperties");
        add(l, {"Updating prop file " + dat, "Updating servername", "SERVERNAME = app1", "Updating startcmd",
                "startfullPath = " + missingCommand("start"), "Updating stopcmd",
                "stopfullPath = " + missingCommand("stop"), "Updating killcmd",
                "killProcessCmd = " + missingCommand("kill"), "Updating maxtimeout", "maxtimeout = 5",
                "Updating incrementval", "incrementval = 2", "Updating starttime",
                "starttime = " + std::to_string(starttime), "Updating debuglog", "debugFileName = " + trace});
        add(l, leave("writeProperties"));
        return l;
    }

    void appProperties(const std::string& start, const std::string& stop, const std::string& kill,
                       const std::string& more = "") {
        properties("servername=app1\nstartcmd=" + start + "\nstopcmd=" + stop + "\nkillcmd=" + kill + "\n" +
                   more);
    }
};

TEST_F(Lifecycle, TraceOfOneRunFromStartUpToStop) {
    appProperties(missingCommand("start"), missingCommand("stop"), missingCommand("kill"),
                  "maxtimeout=5\nincrementval=2\nstarttime=30\n");
    start();
    ASSERT_TRUE(waitForTrace("Exiting vyxService::startVYX"));
    // The stop thread is held until the handler has returned, so the two
    // appear in the trace one after the other.
    host::holdNewThreads(true);
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    host::holdNewThreads(false);
    ASSERT_EQ(endLife(), 0);

    Lines want = rewriteTrace(30);
    add(want, enter("main"));
    add(want, {"Initializing Service vyxService", "Server name   : app1", "Start time    : 30",
               "Max Timeout   : 5", "Increment val : 2", "Start commmnd : " + missingCommand("start"),
               "Stop commmnd  : " + missingCommand("stop"), "Kill commmnd  : " + missingCommand("kill"),
               "SERVICE_NAME  : app1Service", "Prop File     : " + dat,
               "Starting control dispatcher thread for app1Service", ""});
    add(want, enter("ServiceMain"));
    add(want, enter("ReportSvcStatus"));
    add(want, leave("ReportSvcStatus"));
    // None of the three commands can be launched: each is a failure traced
    // and reported, and nothing is learned from it.
    auto failed = [&want](const std::string& command) {
        add(want, {"CreateProcess failed w/err 0x00000002: " + command});
        add(want, enter("SvcReportEvent"));
        add(want, leave("SvcReportEvent"));
    };
    add(want, enter("startVYX"));
    add(want, {"CreateProcess calling: " + missingCommand("start")});
    failed(missingCommand("start"));
    add(want, leave("startVYX"));
    add(want, enter("ServiceCtrlHandler"));
    add(want, leave("ServiceCtrlHandler"));
    add(want, enter("StopThread"));
    add(want, enter("stopVYX"));
    add(want, {"Shutting down app1"});
    failed(missingCommand("stop"));
    add(want, leave("stopVYX"));
    add(want, enter("killProcess"));
    add(want, {"CreateProcess calling: " + missingCommand("kill")});
    failed(missingCommand("kill"));
    add(want, leave("killProcess"));
    add(want, rewriteTrace(30));
    // After SERVICE_STOPPED the stop thread's end and main's end race.
    Lines stopEnd = leave("StopThread"), mainEnd = leave("main");
    Lines oneOrder = want, otherOrder = want;
    add(oneOrder, stopEnd);
    add(oneOrder, mainEnd);
    add(otherOrder, mainEnd);
    add(otherOrder, stopEnd);
    std::string got = traceText();
    if (got != joined(otherOrder)) {
        EXPECT_EQ(got, joined(oneOrder));
    }
    EXPECT_NE(readWhole(dat).find("starttime=30\r\n"), std::string::npos);
    std::vector<std::string> messages;
    for (const host::scm::EventEntry& e : host::scm::eventLog()) {
        messages.push_back(e.strings.at(1));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"CreateProcess startcmd failed w/err 0x00000002",
                                                  "CreateProcess stopcmd failed w/err 0x00000002",
                                                  "CreateProcess killcmd failed w/err 0x00000002"}));
    EXPECT_EQ(reports().back(), kStoppedByStopThread) << "the service ran and stopped as ever";
}

TEST_F(Lifecycle, StartReportsPendingThenRunningThenRunningAcceptingStop) {
    appProperties(sleeper(200), sleeper(200), sleeper(0));
    startRunning();
    EXPECT_EQ(reports(), (std::vector<Report>{kStartPending, kRunningNoControls, kRunning}));
    // The start command is launched only once the service runs accepting stop.
    ASSERT_TRUE(waitForTrace("CreateProcess calling: "));
    EXPECT_EQ(host::scm::callsAtReports("CreateProcessA"), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(host::scm::dispatchTable(), std::vector<std::string>{"app1Service"});
    EXPECT_EQ(host::scm::handlerName(), "VYXService");
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(endLife(), 0);
}

// Stop, shutdown and pre-shutdown all end the service through the stop
// command, the kill command and the rewrite; the handler answers each with
// NO_ERROR.
class StopControls : public Lifecycle, public ::testing::WithParamInterface<DWORD> {};

TEST_P(StopControls, StopPendingWithRisingCheckPointsThenStoppedAfterTheStopWork) {
    appProperties(sleeper(100), sleeper(300), sleeper(0), "starttime=30\n");
    startRunning();
    ASSERT_TRUE(waitForTrace("Exiting vyxService::startVYX"));
    DWORD result = 1;
    ASSERT_TRUE(host::scm::sendControl(GetParam(), &result));
    EXPECT_EQ(result, static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(endLife(), 0);

    std::vector<Report> got = reports();
    ASSERT_GE(got.size(), 5u) << ::testing::PrintToString(got);
    // The start's pending report took check point 1; the stop goes on from there.
    EXPECT_EQ(std::vector<Report>(got.begin(), got.begin() + 4),
              (std::vector<Report>{kStartPending, kRunningNoControls, kRunning, stopPending(2)}));
    expectStopProgress(got, 3);
    // The handler reports the stop pending before it creates the stop thread
    // (the worker is the only thread made by then), so the stop thread's
    // SERVICE_STOPPED can never be overtaken by that report.
    EXPECT_EQ(host::scm::callsAtReports("CreateThread").at(3), 1);

    std::string t = traceText();
    auto at = [&t](const std::string& s) { return t.find(s); };
    ASSERT_NE(at("Shutting down app1"), std::string::npos);
    EXPECT_LT(at("Shutting down app1"), at("Entering vyxService::killProcess"));
    EXPECT_LT(at("Entering vyxService::killProcess"), t.rfind("Entering vyxService::writeProperties"));
    // The start took about 0.1 s (under a second, or one on a slow machine), so
    // the learned value moved halfway from 30 toward it.
    std::string file = readWhole(dat);
    EXPECT_TRUE(file.find("starttime=15\r\n") != std::string::npos ||
                file.find("starttime=16\r\n") != std::string::npos)
        << file;
    EXPECT_EQ(host::scm::eventLog().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Controls, StopControls,
                         ::testing::Values(SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN,
                                           SERVICE_CONTROL_PRESHUTDOWN));

// A slow stop reports its progress from a thread of its own while the
// handler answers interrogations from the dispatcher: every record arrives
// whole, with check points that rise at every report and a wait hint, which
// only the one lock over a change and its send can give (the stand-in
// manager reads each record field by field, unordered between senders).
// The stop command runs until the test has seen enough reports, then is
// ended, so no clock decides the outcome.
TEST_F(Lifecycle, SlowStopReportsRisingCheckPointsFromTwoSendersUnderOneLock) {
    appProperties(sleeper(100), sleeper(600000), sleeper(0), "maxtimeout=600\n");
    startRunning();
    ASSERT_TRUE(waitForTrace("Exiting vyxService::startVYX"));
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(waitForTrace("procStatus [259]", 60000));
    host::scm::setStatusReadDelay(300);
    auto stopPendingReports = [] {
        int n = 0;
        for (const SERVICE_STATUS& s : host::scm::statusReports()) {
            n += s.dwCurrentState == SERVICE_STOP_PENDING ? 1 : 0;
        }
        return n;
    };
    // Beyond the handler's first report and one for each interrogation: the progress thread's.
    int interrogations = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         (stopPendingReports() - 1 - interrogations < 6 || interrogations < 6) &&
         std::chrono::steady_clock::now() < until;) {
        // The manager sends nothing during STOP_PENDING: this is the handler's
        // own re-report, racing the progress thread's.
        ASSERT_TRUE(host::scm::callHandlerDirectly(SERVICE_CONTROL_INTERROGATE));
        ++interrogations;
    }
    // Ends the stop command's process, by the number its latest progress line shows.
    unsigned pid = 0;
    const std::string t = traceText();
    const std::size_t at = t.rfind("Process ID ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(t.c_str() + at, "Process ID %u still active: seconds [%*u] procStatus", &pid), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_EQ(endLife(), 0);

    EXPECT_GE(expectStopProgress(reports(), 3), 1 + interrogations + 6);
}

// Interrogate is answered (NO_ERROR) and any other control is not handled
// (ERROR_CALL_NOT_IMPLEMENTED), as HandlerEx must say; both get the record
// again and start nothing.
TEST_F(Lifecycle, InterrogateAndOtherControlsReReportTheRecordAndStartNothing) {
    appProperties(sleeper(100), sleeper(100), sleeper(0));
    startRunning();
    int threads = host::callCount("CreateThread");
    DWORD interrogated = 1, other = 0;
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_INTERROGATE, &interrogated));
    ASSERT_TRUE(host::scm::sendControl(200, &other)); // a control of the service's own range
    EXPECT_EQ(interrogated, static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(other, ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(reports(),
              (std::vector<Report>{kStartPending, kRunningNoControls, kRunning, kRunning, kRunning}));
    EXPECT_EQ(host::callCount("CreateThread"), threads);
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(endLife(), 0);
}

TEST_F(Lifecycle, ReportSvcStatusCountsCheckPointsOfPendingStatesOnly) {
    appProperties(sleeper(100), sleeper(100), sleeper(0));
    startRunning();
    // The start's own pending report took check point 1.
    vyx::ReportSvcStatus(SERVICE_START_PENDING, 10);
    vyx::ReportSvcStatus(SERVICE_STOP_PENDING, 20);
    vyx::ReportSvcStatus(SERVICE_RUNNING, 30);
    vyx::ReportSvcStatus(SERVICE_STOP_PENDING, 40);
    std::vector<Report> got = reports();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(std::vector<Report>(got.begin() + 3, got.end()),
              (std::vector<Report>{{SERVICE_START_PENDING, 0, 0, 2, 10},
                                   {SERVICE_STOP_PENDING, kAccepts, 0, 3, 20},
                                   {SERVICE_RUNNING, kAccepts, 0, 0, 30},
                                   {SERVICE_STOP_PENDING, kAccepts, 0, 4, 40}}));
    // The manager takes no stop during STOP_PENDING: running again first.
    vyx::ReportSvcStatus(SERVICE_RUNNING, 0);
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(endLife(), 0);
}

// Reports sent from two threads at once each reach the manager whole and
// with check points in order: the service's own lock keeps them so, for the
// manager orders nothing between callers.
TEST_F(Lifecycle, ReportsSentFromTwoThreadsAtOnceArriveWhole) {
    appProperties(sleeper(100), sleeper(100), sleeper(0));
    startRunning();
    ASSERT_TRUE(waitForTrace("Exiting vyxService::startVYX"));
    constexpr int kEach = 300;
    std::atomic<bool> go{false};
    auto send = [&go](DWORD state, DWORD hint) {
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kEach; ++i) {
            vyx::ReportSvcStatus(state, hint);
        }
    };
    // Tracing off meanwhile: the trace's own lock would keep the senders apart.
    // The switch goes through that lock once, after the worker's last line.
    vyx::writeTrace("-- reports from two threads at once --");
    vyx::settings.debugEnabled = false;
    std::thread pending(send, SERVICE_START_PENDING, 1111);
    std::thread running(send, SERVICE_RUNNING, 2222);
    go = true;
    pending.join();
    running.join();
    vyx::settings.debugEnabled = true;

    const std::vector<Report> got = reports();
    ASSERT_EQ(got.size(), 3u + 2 * kEach);
    DWORD checkPoint = 2; // the start's own pending report took 1
    int torn = 0;
    for (std::size_t i = 3; i < got.size(); ++i) {
        const Report want = got[i].state == SERVICE_START_PENDING
                                ? Report{SERVICE_START_PENDING, 0, 0, checkPoint++, 1111}
                                : Report{SERVICE_RUNNING, kAccepts, 0, 0, 2222};
        torn += got[i] == want ? 0 : 1;
        EXPECT_EQ(got[i], want) << "report " << i;
        if (torn > 3) {
            break; // enough said
        }
    }
    // Either sender may have sent the last record; the manager takes no stop after a START_PENDING one.
    vyx::ReportSvcStatus(SERVICE_RUNNING, 0);
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(endLife(), 0);
}

TEST_F(Lifecycle, FurtherStopsWhileStoppingGetReportsButNoSecondStopWork) {
    appProperties(sleeper(100), sleeper(1500), sleeper(0));
    startRunning();
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(waitForTrace("Shutting down app1"));
    // The administrator's second stop is refused by the manager while STOP_PENDING.
    DWORD refusal = NO_ERROR;
    EXPECT_FALSE(host::scm::sendControl(SERVICE_CONTROL_STOP, nullptr, &refusal));
    EXPECT_EQ(refusal, ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // The handler's defence against controls the manager would not send: reports only.
    ASSERT_TRUE(host::scm::callHandlerDirectly(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(host::scm::callHandlerDirectly(SERVICE_CONTROL_SHUTDOWN));
    EXPECT_EQ(endLife(), 0);

    // One STOP_PENDING for each control at least, all in one rising count.
    EXPECT_GE(expectStopProgress(reports(), 3), 3);
    std::string t = traceText();
    EXPECT_EQ(countOf(t, "Entering vyxService::ServiceCtrlHandler"), 3);
    EXPECT_EQ(countOf(t, "Entering vyxService::StopThread"), 1);
    EXPECT_EQ(countOf(t, "Shutting down app1"), 1);
    EXPECT_EQ(countOf(t, "Entering vyxService::writeProperties"), 2); // at start and at stop
}

// Nothing follows SERVICE_STOPPED: not the progress report already under
// way when the stop work ends (its wait has timed out, and it is held there
// until the stop thread has reported STOPPED), nor the report of a control
// the dispatcher hands over late. The stand-in's pause points order the
// threads; no clock does.
TEST_F(Lifecycle, NothingFollowsStoppedFromTheProgressThreadOrALateControl) {
    appProperties(missingCommand("start"), missingCommand("stop"), missingCommand("kill"));
    startRunning();
    ASSERT_TRUE(waitForTrace("Exiting vyxService::startVYX"));
    host::holdAt("CreateProcessA");
    host::holdAt("WaitForSingleObject:timeout");
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    // The stop thread is at its stop command, the progress thread past its wait.
    ASSERT_TRUE(host::waitUntilHeld("CreateProcessA"));
    ASSERT_TRUE(host::waitUntilHeld("WaitForSingleObject:timeout"));
    host::letGo("CreateProcessA");
    ASSERT_TRUE(host::scm::waitForState(SERVICE_STOPPED));
    // Controls the manager took before STOPPED, handed over after it.
    for (const DWORD control : {SERVICE_CONTROL_SHUTDOWN, SERVICE_CONTROL_STOP, SERVICE_CONTROL_PRESHUTDOWN,
                                static_cast<DWORD>(SERVICE_CONTROL_INTERROGATE)}) {
        EXPECT_EQ(vyx::ServiceCtrlHandlerEx(control, 0, nullptr, nullptr), static_cast<DWORD>(NO_ERROR));
    }
    host::letGo("WaitForSingleObject:timeout");
    EXPECT_EQ(endLife(), 0);

    const std::vector<Report> got = reports();
    EXPECT_EQ(got, (std::vector<Report>{kStartPending, kRunningNoControls, kRunning, stopPending(2),
                                        kStoppedByStopThread}));
    const std::string t = traceText();
    EXPECT_EQ(countOf(t, "Entering vyxService::StopThread"), 1) << "no stop work after the stop";
    EXPECT_EQ(countOf(t, "Entering vyxService::ServiceCtrlHandler"), 5);
}

TEST_F(Lifecycle, StopDuringALongStartEndsTheServiceWithoutWaitingForTheStart) {
    appProperties(sleeper(2500), sleeper(100), sleeper(0), "maxtimeout=10\nstarttime=30\n");
    startRunning();
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(waitExit(), 0);
    // The process is over while the start command still runs: the file holds
    // the old start time, and nothing has learned a new one yet.
    EXPECT_EQ(traceText().find("started after"), std::string::npos);
    EXPECT_NE(readWhole(dat).find("starttime=30\r\n"), std::string::npos);
    EXPECT_EQ(reports().back(), kStoppedByStopThread);

    // Here the stand-in lets the worker finish its wait before cutting it:
    // a start time learned after the rewrite reaches no file.
    host::endProcess();
    std::string t = traceText();
    EXPECT_LT(t.find("Exiting vyxService::StopThread"), t.find("Server app1 started after"));
    EXPECT_NE(readWhole(dat).find("starttime=30\r\n"), std::string::npos);
}

// The stand-in manager gives the pre-shutdown control as the system does:
// only to an extended handler, and only while the last record accepts it.
namespace plain {
DWORD handled = 0;
void WINAPI handler(DWORD control) {
    handled = control;
}
DWORD WINAPI handlerEx(DWORD control, DWORD, LPVOID, LPVOID) {
    handled = control;
    return NO_ERROR;
}
bool extended = false;
bool accepts = false;
void WINAPI serviceMain(DWORD, LPSTR*) {
    SERVICE_STATUS_HANDLE h = extended ? RegisterServiceCtrlHandlerExA("x", handlerEx, nullptr)
                                       : RegisterServiceCtrlHandlerA("x", handler);
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(h, &s);
    s.dwControlsAccepted = SERVICE_ACCEPT_STOP | (accepts ? SERVICE_ACCEPT_PRESHUTDOWN : 0);
    SetServiceStatus(h, &s);
}
} // namespace plain

TEST_F(ServiceLife, PreshutdownGoesOnlyToAnExtendedHandlerThatAcceptsIt) {
    for (auto [extended, accepts] : {std::pair{false, true}, std::pair{true, false}, std::pair{true, true}}) {
        host::scm::reset();
        plain::extended = extended;
        plain::accepts = accepts;
        plain::handled = 0;
        std::thread dispatcher([] {
            SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>("x"), plain::serviceMain}, {nullptr, nullptr}};
            StartServiceCtrlDispatcherA(table);
        });
        ASSERT_TRUE(host::scm::waitForState(SERVICE_RUNNING, 2));
        const bool given = extended && accepts;
        EXPECT_EQ(host::scm::sendControl(SERVICE_CONTROL_PRESHUTDOWN), given);
        EXPECT_EQ(plain::handled, given ? SERVICE_CONTROL_PRESHUTDOWN : 0u);
        EXPECT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
        EXPECT_EQ(plain::handled, static_cast<DWORD>(SERVICE_CONTROL_STOP));
        host::scm::endDispatcher();
        dispatcher.join();
    }
}

// The stand-in manager sends a control only when the service's last record
// allows it, as ControlService documents: nothing while START_PENDING (also
// before any record) or STOP_PENDING, INTERROGATE included
// (ERROR_SERVICE_CANNOT_ACCEPT_CTRL); nothing the record does not accept
// (ERROR_INVALID_SERVICE_CONTROL); INTERROGATE and the service's own range
// need no bit.
namespace strict {
DWORD handled = 0;
SERVICE_STATUS record{}; // dwCurrentState 0: no record is sent
DWORD WINAPI handlerEx(DWORD control, DWORD, LPVOID, LPVOID) {
    handled = control;
    return NO_ERROR;
}
void WINAPI serviceMain(DWORD, LPSTR*) {
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExA("x", handlerEx, nullptr);
    if (record.dwCurrentState != 0) {
        SetServiceStatus(h, &record);
    }
}
} // namespace strict

TEST_F(ServiceLife, ControlsGoOnlyWhereTheLastRecordAllowsThem) {
    struct Case {
        DWORD state, accepted, control, refusal;
    };
    const DWORD stop = SERVICE_ACCEPT_STOP;
    for (const Case& c : std::initializer_list<Case>{
             {0, 0, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
             {0, 0, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
             {SERVICE_START_PENDING, stop, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
             {SERVICE_START_PENDING, stop, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
             {SERVICE_STOP_PENDING, kAccepts, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
             {SERVICE_STOP_PENDING, kAccepts, SERVICE_CONTROL_SHUTDOWN, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
             {SERVICE_STOP_PENDING, kAccepts, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
             {SERVICE_RUNNING, 0, SERVICE_CONTROL_STOP, ERROR_INVALID_SERVICE_CONTROL},
             {SERVICE_RUNNING, stop, SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_SERVICE_CONTROL},
             {SERVICE_RUNNING, stop, SERVICE_CONTROL_PRESHUTDOWN, ERROR_INVALID_SERVICE_CONTROL},
             {SERVICE_RUNNING, stop, SERVICE_CONTROL_STOP, NO_ERROR},
             {SERVICE_RUNNING, SERVICE_ACCEPT_SHUTDOWN, SERVICE_CONTROL_SHUTDOWN, NO_ERROR},
             {SERVICE_RUNNING, 0, SERVICE_CONTROL_INTERROGATE, NO_ERROR},
             {SERVICE_RUNNING, 0, 200, NO_ERROR},
         }) {
        SCOPED_TRACE(::testing::Message()
                     << "state " << c.state << ", accepts " << c.accepted << ", control " << c.control);
        host::scm::reset();
        strict::handled = 0;
        strict::record = {SERVICE_WIN32_OWN_PROCESS, c.state, c.accepted, 0, 0, 0, 0};
        std::thread dispatcher([] {
            SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>("x"), strict::serviceMain},
                                            {nullptr, nullptr}};
            StartServiceCtrlDispatcherA(table);
        });
        if (c.state != 0) {
            ASSERT_TRUE(host::scm::waitForState(c.state));
        } else {
            ASSERT_TRUE(host::scm::waitServiceMainReturned()); // registered, nothing reported
        }
        DWORD refusal = 12345;
        EXPECT_EQ(host::scm::sendControl(c.control, nullptr, &refusal), c.refusal == NO_ERROR);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(strict::handled, c.refusal == NO_ERROR ? c.control : 0u);
        // The rules are the manager's alone: the handler takes whatever it is handed.
        EXPECT_TRUE(host::scm::callHandlerDirectly(c.control));
        EXPECT_EQ(strict::handled, c.control);
        host::scm::endDispatcher();
        dispatcher.join();
    }
    DWORD refusal = NO_ERROR;
    EXPECT_FALSE(host::scm::sendControl(SERVICE_CONTROL_STOP, nullptr, &refusal)); // no dispatcher runs
    EXPECT_EQ(refusal, ERROR_SERVICE_NOT_ACTIVE);
}

// ---- failures ----

TEST_F(Lifecycle, HandlerRegistrationFailureWritesOneErrorEntryAndReportsNothing) {
    properties("servername=app1\n");
    host::failCall("RegisterServiceCtrlHandlerExA", ERROR_ACCESS_DENIED);
    start();
    ASSERT_TRUE(host::scm::waitServiceMainReturned());
    EXPECT_TRUE(reports().empty());

    std::vector<host::scm::EventEntry> log = host::scm::eventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].source, "app1Service");
    EXPECT_EQ(log[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(log[0].category, 0);
    EXPECT_EQ(log[0].eventId, 0xC0020001u);
    EXPECT_FALSE(log[0].hasUserSid);
    EXPECT_EQ(log[0].rawDataSize, 0u);
    EXPECT_EQ(log[0].strings, (std::vector<std::string>{
                                  "app1Service", "RegisterServiceCtrlHandler failed w/err 0x00000005"}));
    EXPECT_EQ(host::scm::openEventSources(), 0);

    std::string t = traceText();
    EXPECT_NE(t.find("Entering vyxService::ServiceMain\n\nEntering vyxService::SvcReportEvent\n"
                     "Exiting vyxService::SvcReportEvent\n"),
              std::string::npos);
    EXPECT_EQ(t.find("Exiting vyxService::ServiceMain"), std::string::npos);
    host::scm::endDispatcher();
    EXPECT_EQ(endLife(), 0);
}

TEST_F(Lifecycle, EventSourceFailureDropsTheEntryAndTheExitTrace) {
    properties("servername=app1\n");
    host::failCall("RegisterServiceCtrlHandlerExA", ERROR_ACCESS_DENIED);
    host::failCall("RegisterEventSourceA", ERROR_ACCESS_DENIED);
    start();
    ASSERT_TRUE(host::scm::waitServiceMainReturned());
    EXPECT_TRUE(host::scm::eventLog().empty());
    std::string t = traceText();
    EXPECT_NE(t.find("Entering vyxService::SvcReportEvent"), std::string::npos);
    EXPECT_EQ(t.find("Exiting vyxService::SvcReportEvent"), std::string::npos);
    host::scm::endDispatcher();
    EXPECT_EQ(endLife(), 0);
}

TEST_F(Lifecycle, StopEventFailureStopsWithItsErrorAndNeverStartsTheServer) {
    appProperties(sleeper(100), sleeper(100), sleeper(0));
    host::failCall("CreateEventA", ERROR_NOT_ENOUGH_MEMORY);
    start();
    ASSERT_TRUE(host::scm::waitForState(SERVICE_STOPPED));
    // A stop control handed over late, after that STOPPED: no report, no stop work.
    const int threads = host::callCount("CreateThread");
    EXPECT_EQ(vyx::ServiceCtrlHandlerEx(SERVICE_CONTROL_STOP, 0, nullptr, nullptr),
              static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(host::callCount("CreateThread"), threads);
    EXPECT_EQ(endLife(), 0);
    EXPECT_EQ(reports(),
              (std::vector<Report>{
                  kStartPending, kRunningNoControls, {SERVICE_STOPPED, 0, ERROR_NOT_ENOUGH_MEMORY, 0, 0}}));
    EXPECT_EQ(host::callCount("CreateProcessA"), 0);
    EXPECT_EQ(traceText().find("Exiting vyxService::ServiceMain"), std::string::npos);
    EXPECT_TRUE(host::scm::eventLog().empty());
}

// CreateThread failing for the worker runs the closing steps at once; the
// third case also fails the closing steps' own SetServiceStatus (the fifth
// SetServiceStatus call of the run).
struct WorkerFailure {
    const char* name;
    bool closingReportFails;
    friend void PrintTo(const WorkerFailure& c, std::ostream* out) { *out << c.name; }
};

class WorkerThreadFailure : public Lifecycle, public ::testing::WithParamInterface<WorkerFailure> {};

TEST_P(WorkerThreadFailure, ClosingStepsReportStoppedAndWriteExitServiceMain) {
    appProperties(sleeper(100), sleeper(100), sleeper(0));
    host::failCall("CreateThread", ERROR_NOT_ENOUGH_MEMORY);
    if (GetParam().closingReportFails) {
        host::failCall("SetServiceStatus", ERROR_INVALID_HANDLE, 4);
    }
    start();
    EXPECT_EQ(endLife(), 0);

    std::vector<Report> want{
        kStartPending, kRunningNoControls, kRunning, {SERVICE_RUNNING, kAccepts, 0, 0, 0}};
    if (!GetParam().closingReportFails) {
        want.push_back({SERVICE_STOPPED, 0, 0, 3, 0});
    }
    want.push_back({SERVICE_STOPPED, kAccepts, 0, 0, 0});
    EXPECT_EQ(reports(), want);

    std::vector<host::scm::EventEntry> log = host::scm::eventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(log[0].strings, (std::vector<std::string>{"app1Service", "Exit ServiceMain"}));

    std::string t = traceText();
    EXPECT_EQ(t.find("Entering vyxService::startVYX"), std::string::npos);
    EXPECT_EQ(host::callCount("CreateProcessA"), 0);
    EXPECT_NE(t.find("Exiting vyxService::ServiceMain"), std::string::npos);
    EXPECT_EQ(t.find("\n\n\nERROR: SetServiceStatus returned error [6]\n") != std::string::npos,
              GetParam().closingReportFails);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerThreadFailure,
                         ::testing::Values(WorkerFailure{"Reported", false},
                                           WorkerFailure{"ReportFails", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, FailedAcceptStopReportIsTracedAndTheStartGoesOn) {
    appProperties(sleeper(100), sleeper(100), sleeper(0));
    host::failCall("SetServiceStatus", ERROR_INVALID_HANDLE, 2);
    start();
    ASSERT_TRUE(waitForTrace("CreateProcess calling: "));
    EXPECT_NE(traceText().find("\nSetServiceStatus returned error [6]\n"), std::string::npos);
    EXPECT_EQ(reports(), (std::vector<Report>{kStartPending, kRunningNoControls}));
    // The last record accepts no stop, so the manager refuses the administrator's.
    DWORD refusal = NO_ERROR;
    EXPECT_FALSE(host::scm::sendControl(SERVICE_CONTROL_STOP, nullptr, &refusal));
    EXPECT_EQ(refusal, ERROR_INVALID_SERVICE_CONTROL);
    // Past the manager, the handler still stops the service.
    ASSERT_TRUE(host::scm::callHandlerDirectly(SERVICE_CONTROL_STOP));
    EXPECT_EQ(endLife(), 0);
    EXPECT_EQ(reports().back(), kStoppedByStopThread);
}

TEST_F(Lifecycle, StopThreadThatCannotBeCreatedLeavesTheServiceRunningUntilTheNextStop) {
    appProperties(sleeper(100), sleeper(100), sleeper(0));
    host::failCall("CreateThread", ERROR_NOT_ENOUGH_MEMORY, 1); // the worker is created, the stop thread not
    startRunning();
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    // Nothing is under way: the service says it runs again and takes a stop,
    // as the manager sends none to a service left STOP_PENDING.
    EXPECT_EQ(reports(), (std::vector<Report>{kStartPending, kRunningNoControls, kRunning, stopPending(2),
                                              kRunningAgain}));
    EXPECT_EQ(traceText().find("Shutting down"), std::string::npos);

    // The next stop, as the manager sends it, gets the stop work going.
    DWORD refusal = NO_ERROR;
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP, nullptr, &refusal)) << refusal;
    EXPECT_EQ(endLife(), 0);
    EXPECT_EQ(reports().back(), kStoppedByStopThread);
    EXPECT_EQ(countOf(traceText(), "Shutting down app1"), 1);
}

// ---- the event log ----

struct EventCase {
    const char* name;
    std::string text;
    DWORD error;
    WORD type;
    std::string message;
    friend void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }
};

class EventEntries : public ServiceLife, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventEntries, OneEntryUnderTheServiceName) {
    vyx::settings.SERVICE_NAME = "app1Service";
    vyx::SvcReportEvent(GetParam().text.c_str(), GetParam().error);
    std::vector<host::scm::EventEntry> log = host::scm::eventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].source, "app1Service");
    EXPECT_EQ(log[0].type, GetParam().type);
    EXPECT_EQ(log[0].category, 0);
    EXPECT_EQ(log[0].eventId, 0xC0020001u);
    EXPECT_EQ(log[0].strings, (std::vector<std::string>{"app1Service", GetParam().message}));
    EXPECT_EQ(host::scm::openEventSources(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EventEntries,
    ::testing::Values(EventCase{"ErrorCodeInLowerCaseHex", "CreateThread", 0xC000012Du, EVENTLOG_ERROR_TYPE,
                                "CreateThread failed w/err 0xc000012d"},
                      EventCase{"InformationCutTo79", std::string(100, 'x'), 0, EVENTLOG_INFORMATION_TYPE,
                                std::string(79, 'x')},
                      EventCase{"PercentKept", "100%s done %d", 0, EVENTLOG_INFORMATION_TYPE,
                                "100%s done %d"},
                      EventCase{"ErrorMessageCutTo79", std::string(70, 'y'), 5, EVENTLOG_ERROR_TYPE,
                                (std::string(70, 'y') + " failed w/err 0x00000005").substr(0, 79)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vyxtest
