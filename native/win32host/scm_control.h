// Test-side controls of the host stand-in's threads, events, service control
// manager and event log (threads.cpp, scm.cpp). Only tests and the stand-in
// include this; the wrapper's code never does.
//
// A test plays the system: it runs the program's entry on a thread of its
// own (that thread becomes the dispatcher once the program calls
// StartServiceCtrlDispatcherA), sends controls, reads back every status
// record and event-log entry, and finally ends the "process" with
// endProcess(), which cuts the threads the program leaves blocked (as the
// real process end does) so that the next test starts from nothing.
#pragma once

#include "control.h"

#include <functional>
#include <string>
#include <vector>

namespace host {

// ---- threads ----

// Thrown inside a stand-in thread whose wait can never end because the
// process has ended; the thread's start-up code catches it. It unwinds the
// thread without running any more of the wrapper's code, as a real process
// end stops its threads where they stand.
struct ProcessEnded {};

// Starts `body` on a new stand-in thread (joined by endProcess, cut at its
// waits once the process has ended) and gives its waitable object. Used by
// CreateThread and by the stand-in dispatcher; counts no CreateThread call.
std::shared_ptr<Object> spawnThread(std::function<void()> body);

// While held, threads created from now on are made but do not run until
// released, so a test can order what a new thread does after what its
// creator does next.
void holdNewThreads(bool hold);

// The end of the process: every wait of a stand-in thread that is blocked
// or still to come fails by unwinding that thread, held threads never run,
// and every stand-in thread is joined. Afterwards a new life can begin.
void endProcess();

namespace scm {

// ---- the service control manager ----

// Forgets everything of the last life (ends it first), and makes the
// dispatcher connect again.
void reset();
// Whether StartServiceCtrlDispatcherA finds a service control manager: when
// not, it fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as when the
// program is started from a console.
void setConnected(bool connected);

// The names of the dispatch table's entries, as StartServiceCtrlDispatcherA got them.
std::vector<std::string> dispatchTable();
// The name given to RegisterServiceCtrlHandlerA (empty until it is called).
std::string handlerName();

// Sends one control as the system's service control manager does, judged by
// the last status record the service sent (START_PENDING before any): it is
// refused with ERROR_SERVICE_CANNOT_ACCEPT_CTRL while that record is
// START_PENDING, STOP_PENDING or STOPPED, whatever the control (INTERROGATE
// too), and with ERROR_INVALID_SERVICE_CONTROL when the record does not
// accept it (SERVICE_ACCEPT_STOP for STOP, SERVICE_ACCEPT_SHUTDOWN for
// SHUTDOWN, SERVICE_ACCEPT_PRESHUTDOWN and an extended handler for
// PRESHUTDOWN; INTERROGATE and the service's own range need no bit);
// ERROR_SERVICE_NOT_ACTIVE when no dispatcher runs. Otherwise delivers it to
// the registered handler on the dispatcher thread and returns once the
// handler has returned, with what an extended handler returned in `result`
// (NO_ERROR from a plain one). True when the handler got it; `refusal` gets
// NO_ERROR or the reason it did not.
bool sendControl(DWORD control, DWORD* result = nullptr, DWORD* refusal = nullptr);
// Bypasses the manager's rules: hands the control to the registered handler
// whatever the service's last record says, for tests of the handler's own
// defence against a control the system would not send. False when no
// dispatcher runs or no handler is registered.
bool callHandlerDirectly(DWORD control, DWORD* result = nullptr);
// The system gives up on a service that never reports: the dispatcher returns.
void endDispatcher();

// How long SetServiceStatus takes over each field of the record it reads
// (0, the default: a yield), to widen the window in which two senders
// without a lock of their own tear a record or send check points out of order.
void setStatusReadDelay(int microseconds);
// A fault of SetServiceStatus for the SERVICE_STOPPED record alone:
// host::failCall("SetServiceStatus:stopped", ...).

// Every status record that SetServiceStatus accepted, in order.
std::vector<SERVICE_STATUS> statusReports();
// For each of those records, how many calls of `call` ("CreateProcessA" or
// "CreateThread") had been made when it was sent (since the last
// host::clearFaults()).
std::vector<int> callsAtReports(const std::string& call);
// Waits until `count` records with the given state have been accepted.
bool waitForState(DWORD state, int count = 1, int timeoutMs = 10000);
// Waits until the service entry function has returned.
bool waitServiceMainReturned(int timeoutMs = 10000);

// ---- the event log ----

struct EventEntry {
    std::string source;
    WORD type;
    WORD category;
    DWORD eventId;
    bool hasUserSid;
    std::vector<std::string> strings;
    DWORD rawDataSize;
    std::vector<BYTE> rawData = {};
    DWORD recordNumber = 0;  // counted from 1 in the order written, as ReadEventLogA numbers them
    DWORD timeGenerated = 0; // seconds since 1970
};
// Every entry ReportEventA wrote, in order.
std::vector<EventEntry> eventLog();
// Event sources registered and not yet deregistered.
int openEventSources();
// The time ReportEventA gives the entries written from now on, in seconds
// since 1970; 0 (the default) gives the system's time of day. The log is one
// log of the machine: every source's entries, in the order written, and
// ReadEventLogA gives them all back as EVENTLOGRECORDs (scm.cpp).
void setEventClock(DWORD secondsSince1970);
// Event-log read handles opened and not yet closed.
int openEventLogReaders();

} // namespace scm
} // namespace host
