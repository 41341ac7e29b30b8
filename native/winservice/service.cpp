// Service lifecycle (see service.h). The table of reports, in the order the
// service control manager sees them, with service type 0x30 and
// service-specific exit code 0 throughout:
//
//   ServiceMain        start begins               START_PENDING  accepts 0  check point 1  hint 3000
//   ServiceMain        right after                RUNNING        accepts 0  check point 1  hint 3000
//   ServiceMain        CreateEventA failed        STOPPED        accepts 0  exit code = the error, 0, 0
//   ServiceMain        stop event created         RUNNING        accepts 5  check point 0  hint 3000
//   ServiceCtrlHandler stop/shutdown/pre-shutdown STOP_PENDING   (other fields unchanged)
//   ServiceCtrlHandler every control              the record unchanged
//   StopThread         stop work done             STOPPED        (other fields unchanged)
//   ServiceMain        worker not created         RUNNING        accepts 5  check point 0  hint 0
//                      then                       STOPPED        accepts 0  check point 3  hint 0
//                      then                       STOPPED        accepts 5  check point 0  hint 0
#include "service.h"

#include "process.h"
#include "settings.h"
#include "trace.h"

#include "lock.h"

#include <atomic>

namespace vyx {

SERVICE_STATUS serviceStatus{};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
DWORD checkPoint = 1;
HANDLE stopEvent = nullptr;

namespace {

constexpr DWORD kStartWaitHint = 3000;

// Held from a change of serviceStatus through the SetServiceStatus call that
// sends it: the dispatcher thread, the ServiceMain thread and StopThread all
// report, and none may send a record another is half-way through changing.
SRWLOCK statusLock = SRWLOCK_INIT; // needs no destruction: the threads that report outlive main

// Set by the first stop control that gets a StopThread going; the stop
// command, kill command and rewrite run once per process.
std::atomic<bool> stopWorkClaimed{false};

// Applies `change` to serviceStatus and sends the record, as one step. On a
// failed send, `error` receives GetLastError().
template <class Change> bool sendStatus(Change change, DWORD* error = nullptr) {
    LockHold g(statusLock);
    change(serviceStatus);
    if (SetServiceStatus(statusHandle, &serviceStatus)) {
        return true;
    }
    if (error != nullptr) {
        *error = GetLastError();
    }
    return false;
}

void startStopWork() {
    bool expected = false;
    if (!stopWorkClaimed.compare_exchange_strong(expected, true)) {
        return; // a stop is already under way
    }
    HANDLE thread = CreateThread(nullptr, 0, StopThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        // Nothing is under way then: a later stop control may try again.
        stopWorkClaimed = false;
        return;
    }
    CloseHandle(thread); // nobody waits for it
}

} // namespace

void WINAPI ServiceMain(DWORD, LPSTR*) {
    traceEnter("ServiceMain");
    statusHandle = RegisterServiceCtrlHandlerA(kHandlerName, ServiceCtrlHandler);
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
    if (!sendStatus(
            [](SERVICE_STATUS& s) {
                s.dwControlsAccepted = kAcceptedWhileRunning;
                s.dwCurrentState = SERVICE_RUNNING;
                s.dwWin32ExitCode = NO_ERROR;
                s.dwCheckPoint = 0;
            },
            &error)) {
        traceFormat("SetServiceStatus returned error [%d]", static_cast<int>(error));
    }

    // The worker never ends, so this wait lasts until the process does;
    // only a worker that could not be created lets it end at once.
    HANDLE worker = CreateThread(nullptr, 0, WorkerThread, nullptr, 0, nullptr);
    WaitForSingleObject(worker, INFINITE);
    if (worker != nullptr) {
        CloseHandle(worker);
    }

    ReportSvcStatus(SERVICE_RUNNING, 0);
    CloseHandle(stopEvent);
    if (!sendStatus(
            [](SERVICE_STATUS& s) {
                s.dwControlsAccepted = 0;
                s.dwCurrentState = SERVICE_STOPPED;
                s.dwWin32ExitCode = NO_ERROR;
                s.dwCheckPoint = 3;
            },
            &error)) {
        traceFormat("\n\nERROR: SetServiceStatus returned error [%d]", static_cast<int>(error));
    }
    ReportSvcStatus(SERVICE_STOPPED, 0);
    SvcReportEvent("Exit ServiceMain", 0);
    traceExit("ServiceMain");
}

void ReportSvcStatus(DWORD state, DWORD waitHint) {
    traceEnter("ReportSvcStatus");
    sendStatus([state, waitHint](SERVICE_STATUS& s) {
        s.dwCurrentState = state;
        s.dwWin32ExitCode = NO_ERROR;
        s.dwWaitHint = waitHint;
        s.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : kAcceptedWhileRunning;
        if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
            s.dwCheckPoint = 0;
        } else {
            s.dwCheckPoint = checkPoint++;
        }
    });
    traceExit("ReportSvcStatus");
}

void WINAPI ServiceCtrlHandler(DWORD control) {
    traceEnter("ServiceCtrlHandler");
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN ||
        control == SERVICE_CONTROL_PRESHUTDOWN) {
        sendStatus([](SERVICE_STATUS& s) { s.dwCurrentState = SERVICE_STOP_PENDING; });
        startStopWork();
    }
    sendStatus([](SERVICE_STATUS&) {});
    traceExit("ServiceCtrlHandler");
}

DWORD WINAPI WorkerThread(LPVOID) {
    startVYX();
    WaitForSingleObject(stopEvent, INFINITE);
    return 0;
}

DWORD WINAPI StopThread(LPVOID) {
    traceEnter("StopThread");
    stopVYX();
    killProcess();
    // Nor by the write at stop: it would hold none of the file's lines.
    if (propertiesRewritable()) {
        writeProperties();
    }
    sendStatus([](SERVICE_STATUS& s) { s.dwCurrentState = SERVICE_STOPPED; });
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
}

} // namespace vyx
