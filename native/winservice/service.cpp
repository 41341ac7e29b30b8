// Service lifecycle (see service.h). The table of reports, in the order the
// service control manager sees them, with service type 0x30 and
// service-specific exit code 0 throughout (accepts 0x105: stop, shutdown and
// pre-shutdown; "next" is the next number of the one check-point counter):
//
//   ServiceMain        start begins               START_PENDING  accepts 0      check point 1     hint 3000
//   ServiceMain        right after                RUNNING        accepts 0      check point 1     hint 3000
//   ServiceMain        CreateEventA failed        STOPPED        accepts 0      exit code = the error, 0, 0
//   ServiceMain        stop event created         RUNNING        accepts 0x105  check point 0     hint 3000
//   ServiceCtrlHandler stop/shutdown/pre-shutdown STOP_PENDING   accepts 0x105  check point next  hint 5000
//   ServiceCtrlHandler any other control          the record again, with the next check point while pending
//                      any control after STOPPED  nothing (and no stop work)
//   StopProgress       every 500 ms of the stop   STOP_PENDING   accepts 0x105  check point next  hint 5000
//   StopThread         stop work done             STOPPED        accepts 0x105  check point 0     hint 0
//   ServiceCtrlHandler stop thread not created    RUNNING        accepts 0x105  check point 0     hint 0
//   ServiceMain        worker not created         RUNNING        accepts 0x105  check point 0     hint 0
//                      then                       STOPPED        accepts 0      check point 3     hint 0
//                      then                       STOPPED        accepts 0x105  check point 0     hint 0
//
// The progress reports keep the manager (and the Services console, net stop)
// from calling a long stop hung: each raises the check point and promises
// the next within the wait hint, ten times the time it takes.
//
// Once a STOPPED record has reached the manager, nothing else is sent: not a
// progress report already under way when the stop work ended, nor the
// report of a control the dispatcher hands over late (the manager has said
// the service is gone, and the process may end at any moment). Only the
// closing steps' own second STOPPED, through ReportSvcStatus, follows one.
#include "service.h"

#include "entry.h"
#include "lock.h"
#include "preshutdown.h"
#include "process.h"
#include "rights.h"
#include "settings.h"
#include "trace.h"

#include <atomic>
#include <string>

namespace vyx {

SERVICE_STATUS serviceStatus{};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
DWORD checkPoint = 1;
HANDLE stopEvent = nullptr;

namespace {

constexpr DWORD kStartWaitHint = 3000;
constexpr DWORD kStopReportMs = 500;
constexpr DWORD kStopWaitHint = 5000;

// Held from a change of serviceStatus through the SetServiceStatus call that
// sends it: the dispatcher thread, the ServiceMain thread and StopThread all
// report, and none may send a record another is half-way through changing.
SRWLOCK statusLock = SRWLOCK_INIT; // needs no destruction: threads hold it until the process is gone

// Whether a STOPPED record has reached the manager; guarded by statusLock.
bool stoppedSent = false;

// Set by the first stop control that gets a StopThread going; the stop
// command, kill command and rewrite run once per process.
std::atomic<bool> stopWorkClaimed{false};

enum class Sent {
    yes,
    failed,       // SetServiceStatus failed
    afterStopped, // STOPPED was sent before: nothing is changed or sent
};

// What may follow a STOPPED record: nothing, or (ReportSvcStatus asked for
// SERVICE_STOPPED, as the closing steps do) a STOPPED record again.
enum class AfterStopped { nothing, stoppedAgain };

// The one place that sends status records: applies `change` to
// serviceStatus and sends the record, as one step under statusLock. On a
// failed send, `error` receives GetLastError().
template <class Change>
Sent sendStatus(Change change, DWORD* error = nullptr, AfterStopped after = AfterStopped::nothing) {
    LockHold g(statusLock);
    if (stoppedSent && after == AfterStopped::nothing) {
        return Sent::afterStopped;
    }
    change(serviceStatus);
    if (SetServiceStatus(statusHandle, &serviceStatus)) {
        stoppedSent = stoppedSent || serviceStatus.dwCurrentState == SERVICE_STOPPED;
        return Sent::yes;
    }
    if (error != nullptr) {
        *error = GetLastError();
    }
    return Sent::failed;
}

bool pending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

// One step of a stop's progress: STOP_PENDING with the next check point;
// the caller holds statusLock.
void stopProgress(SERVICE_STATUS& s) {
    s.dwCurrentState = SERVICE_STOP_PENDING;
    s.dwCheckPoint = checkPoint++;
    s.dwWaitHint = kStopWaitHint;
}

// Reports the stop's progress until `done` is signalled; it owns `done`.
// A report under way when STOPPED is sent sends nothing (sendStatus).
DWORD WINAPI StopProgress(LPVOID done) {
    while (WaitForSingleObject(done, kStopReportMs) == WAIT_TIMEOUT) {
        sendStatus(stopProgress);
    }
    CloseHandle(done);
    return 0;
}

// Starts the progress reports; the event that ends them, or null when they
// could not be started (the stop goes on without them).
HANDLE startStopProgress() {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = done == nullptr ? nullptr : CreateThread(nullptr, 0, StopProgress, done, 0, nullptr);
    if (thread == nullptr) {
        traceFormat("No stop progress reports: error [%d]", static_cast<int>(GetLastError()));
        if (done != nullptr) {
            CloseHandle(done);
        }
        return nullptr;
    }
    CloseHandle(thread);
    return done;
}

void startStopWork() {
    bool expected = false;
    if (!stopWorkClaimed.compare_exchange_strong(expected, true)) {
        return; // a stop is already under way
    }
    HANDLE thread = CreateThread(nullptr, 0, StopThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        // Nothing is under way then: a later stop control may try again. The
        // manager sends none to a service it sees STOP_PENDING, so the
        // service says it runs again, accepting the stop.
        stopWorkClaimed = false;
        sendStatus([](SERVICE_STATUS& s) {
            s.dwCurrentState = SERVICE_RUNNING;
            s.dwControlsAccepted = kAcceptedWhileRunning;
            s.dwCheckPoint = 0;
            s.dwWaitHint = 0;
        });
        return;
    }
    CloseHandle(thread); // nobody waits for it
}

} // namespace

void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
    traceEnter("ServiceMain");
    // The manager passes the name the service is registered under first.
    const std::string registeredName =
        argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : settings.SERVICE_NAME;
    statusHandle = RegisterServiceCtrlHandlerExA(kHandlerName, ServiceCtrlHandlerEx, nullptr);
    if (statusHandle == nullptr) {
        SvcReportEvent("RegisterServiceCtrlHandler", GetLastError());
        return;
    }
    {
        LockHold g(statusLock);
        serviceStatus.dwServiceType = SERVICE_WIN32;
        serviceStatus.dwServiceSpecificExitCode = 0;
    }
    ReportSvcStatus(SERVICE_START_PENDING, kStartWaitHint);
    sendStatus([](SERVICE_STATUS& s) { s.dwCurrentState = SERVICE_RUNNING; });

    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        DWORD error = GetLastError();
        sendStatus([error](SERVICE_STATUS& s) {
            s.dwCurrentState = SERVICE_STOPPED;
            s.dwControlsAccepted = 0;
            s.dwWin32ExitCode = error;
            s.dwCheckPoint = 0;
            s.dwWaitHint = 0;
        });
        return;
    }

    DWORD error = 0;
    if (sendStatus(
            [](SERVICE_STATUS& s) {
                s.dwControlsAccepted = kAcceptedWhileRunning;
                s.dwCurrentState = SERVICE_RUNNING;
                s.dwWin32ExitCode = NO_ERROR;
                s.dwCheckPoint = 0;
            },
            &error) == Sent::failed) {
        traceFormat("SetServiceStatus returned error [%d]", static_cast<int>(error));
    }
    raisePreshutdownTimeout(registeredName);

    // The worker never ends, so this wait lasts until the process does;
    // only a worker that could not be created lets it end at once.
    HANDLE worker = CreateThread(nullptr, 0, WorkerThread, nullptr, 0, nullptr);
    // Here, not before the dispatcher: the manager fails a service whose
    // dispatcher has not connected within 30 s, and a name lookup can wait
    // that long for a domain controller.
    auditInstallation(startedPath.c_str());
    WaitForSingleObject(worker, INFINITE);
    if (worker != nullptr) {
        CloseHandle(worker);
    }

    ReportSvcStatus(SERVICE_RUNNING, 0);
    CloseHandle(stopEvent);
    if (sendStatus(
            [](SERVICE_STATUS& s) {
                s.dwControlsAccepted = 0;
                s.dwCurrentState = SERVICE_STOPPED;
                s.dwWin32ExitCode = NO_ERROR;
                s.dwCheckPoint = 3;
            },
            &error) == Sent::failed) {
        traceFormat("\n\nERROR: SetServiceStatus returned error [%d]", static_cast<int>(error));
    }
    ReportSvcStatus(SERVICE_STOPPED, 0);
    SvcReportEvent("Exit ServiceMain", 0);
    traceExit("ServiceMain");
}

void ReportSvcStatus(DWORD state, DWORD waitHint) {
    traceEnter("ReportSvcStatus");
    sendStatus(
        [state, waitHint](SERVICE_STATUS& s) {
            s.dwCurrentState = state;
            s.dwWin32ExitCode = NO_ERROR;
            s.dwWaitHint = waitHint;
            s.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : kAcceptedWhileRunning;
            if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
                s.dwCheckPoint = 0;
            } else {
                s.dwCheckPoint = checkPoint++;
            }
        },
        nullptr, state == SERVICE_STOPPED ? AfterStopped::stoppedAgain : AfterStopped::nothing);
    traceExit("ReportSvcStatus");
}

DWORD WINAPI ServiceCtrlHandlerEx(DWORD control, DWORD, LPVOID, LPVOID) {
    traceEnter("ServiceCtrlHandler");
    DWORD result = NO_ERROR;
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN ||
        control == SERVICE_CONTROL_PRESHUTDOWN) {
        // After STOPPED the stop is over: no report, and no stop work again.
        if (sendStatus(stopProgress) != Sent::afterStopped) {
            startStopWork();
        }
    } else {
        // Every other control gets the record again; a pending one is progress.
        sendStatus([](SERVICE_STATUS& s) {
            if (pending(s.dwCurrentState)) {
                s.dwCheckPoint = checkPoint++;
            }
        });
        // Interrogate is answered by the record; the rest are not handled.
        result = control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
    }
    traceExit("ServiceCtrlHandler");
    return result;
}

DWORD WINAPI WorkerThread(LPVOID) {
    startVYX();
    WaitForSingleObject(stopEvent, INFINITE);
    return 0;
}

DWORD WINAPI StopThread(LPVOID) {
    traceEnter("StopThread");
    HANDLE progress = startStopProgress();
    stopVYX();
    killProcess();
    // Nor by the write at stop: it would hold none of the file's lines.
    if (propertiesRewritable()) {
        writeProperties();
    }
    if (progress != nullptr) {
        SetEvent(progress);
    }
    sendStatus([](SERVICE_STATUS& s) {
        s.dwCurrentState = SERVICE_STOPPED;
        s.dwCheckPoint = 0;
        s.dwWaitHint = 0;
    });
    traceExit("StopThread");
    return 0;
}

void resetService() {
    LockHold g(statusLock);
    serviceStatus = SERVICE_STATUS{};
    statusHandle = nullptr;
    checkPoint = 1;
    stopEvent = nullptr;
    stopWorkClaimed = false;
    stoppedSent = false;
}

} // namespace vyx
