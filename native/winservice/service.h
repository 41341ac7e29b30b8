// Service lifecycle: the service's life under the service control manager,
// from the dispatcher's call of ServiceMain to the SERVICE_STOPPED report.
//
// Owns the process's one status record `serviceStatus` with its
// `statusHandle` and `checkPoint` and the never-signalled `stopEvent`; it
// reports its failures through the event-log channel (event_log.h).
// ServiceMain reports the start, raises the service's pre-shutdown time-out
// where it may (preshutdown.h), runs WorkerThread (the server's start
// command) and meanwhile audits the installation's rights (rights.h); a
// stop, shutdown or pre-shutdown control makes ServiceCtrlHandlerEx start
// StopThread (stop command, kill command, rewrite
// of the properties file, SERVICE_STOPPED), which reports STOP_PENDING with
// a rising check point twice a second meanwhile.
//
// Threads meet here, so one lock covers every change of `serviceStatus`
// together with the SetServiceStatus call that sends it, once the manager
// has SERVICE_STOPPED nothing else is sent (whatever thread or control would
// report), and the stop work runs once per process however many stop
// controls arrive.
#pragma once

#include "event_log.h"
#include "win32.h"

namespace vyx {

extern SERVICE_STATUS serviceStatus;
extern SERVICE_STATUS_HANDLE statusHandle;
extern DWORD checkPoint;
extern HANDLE stopEvent;

// Controls accepted while running: stop, and pre-shutdown so that the
// machine's shutdown waits for the stop command (up to the service's
// pre-shutdown time-out); shutdown too, where no pre-shutdown control comes.
inline constexpr DWORD kAcceptedWhileRunning =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
// The name RegisterServiceCtrlHandlerExA is given, whatever SERVICE_NAME is.
inline constexpr const char* kHandlerName = "VYXService";

void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
// Stop, shutdown and pre-shutdown start the stop; NO_ERROR for those and
// interrogate, ERROR_CALL_NOT_IMPLEMENTED for any other control.
DWORD WINAPI ServiceCtrlHandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
DWORD WINAPI WorkerThread(LPVOID parameter);
DWORD WINAPI StopThread(LPVOID parameter);
// Sets state and wait hint (controls accepted and check point follow from
// the state) and sends the record; always with exit code NO_ERROR.
void ReportSvcStatus(DWORD state, DWORD waitHint);

// Puts the lifecycle's records back to their process-start values (tests
// run many lives in one process).
void resetService();

} // namespace vyx
