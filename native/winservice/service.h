// Service lifecycle: the service's life under the service control manager,
// from the dispatcher's call of ServiceMain to the SERVICE_STOPPED report.
//
// Owns the process's one status record `serviceStatus` with its
// `statusHandle` and `checkPoint` and the never-signalled `stopEvent`; it
// reports its failures through the event-log channel (event_log.h).
// ServiceMain reports the start and runs WorkerThread (the server's start
// command); a stop, shutdown or pre-shutdown control makes
// ServiceCtrlHandler start StopThread (stop command, kill command, rewrite
// of the properties file, SERVICE_STOPPED).
//
// Threads meet here, so one lock covers every change of `serviceStatus`
// together with the SetServiceStatus call that sends it, and the stop work
// runs once per process however many stop controls arrive.
#pragma once

#include "event_log.h"
#include "win32.h"

namespace vyx {

extern SERVICE_STATUS serviceStatus;
extern SERVICE_STATUS_HANDLE statusHandle;
extern DWORD checkPoint;
extern HANDLE stopEvent;

// Controls accepted while running: stop, and shutdown so that the server is
// stopped through its stop command when the machine shuts down.
inline constexpr DWORD kAcceptedWhileRunning = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
// The name RegisterServiceCtrlHandlerA is given, whatever SERVICE_NAME is.
inline constexpr const char* kHandlerName = "VYXService";

void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceCtrlHandler(DWORD control);
DWORD WINAPI WorkerThread(LPVOID parameter);
DWORD WINAPI StopThread(LPVOID parameter);
// Sets state and wait hint (controls accepted and check point follow from
// the state) and sends the record; always with exit code NO_ERROR.
void ReportSvcStatus(DWORD state, DWORD waitHint);

// Puts the lifecycle's records back to their process-start values (tests
// run many lives in one process).
void resetService();

} // namespace vyx
