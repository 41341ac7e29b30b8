// vyxctl's side of the service manager and of the event log's registration:
// create a service with its description and start type, learn its state and
// binary path, stop it with a bounded wait, delete it, and write or remove
// the event-log source that lets Event Viewer read the service's entries.
// Every call gives the Windows error it ended on (0: done).
#pragma once

#include "check.h"
#include "password.h"
#include "win32.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyx::ctl {

enum class StartType { automatic, delayed, demand };

struct NewService {
    std::string name;
    std::string displayName;
    std::string binaryPath; // given to the manager as it stands (vyxctl quotes it)
    StartType start = StartType::automatic;
    std::string account;        // as the manager takes it; empty: LocalSystem
    Secret* password = nullptr; // only with an account that has one; wiped once the service is registered
    std::string description;
};

struct ServiceState {
    DWORD error = 0; // 0, or why the state could not be learned
    DWORD state = 0; // SERVICE_STOPPED ... SERVICE_PAUSED
    DWORD processId = 0;
    std::string binaryPath;
    std::string account;   // as registered; empty: LocalSystem
    std::string startType; // "auto", "delayed", "demand", "disabled"; empty when not known
};

// What the manager knows of the service, for the check.
Registration queryRegistration(const std::string& name);
// Creates the service (through the wide call, so the account and its
// password reach the manager as typed), wipes the password at once, then
// sets the description and delayed start; when those cannot be set, the
// service is deleted again.
DWORD createService(const NewService& service);
// The service's state, process id and binary path.
ServiceState queryService(const std::string& name);
// Whether the process `processId` has ended (a service's whose manager has
// not learnt it, as Wine's after the process is killed). A process that
// cannot be opened for another reason counts as running.
bool processEnded(DWORD processId);
// What stopService tells as it goes: each state the service moves to, and
// that it waits for a start (or another change) to settle first, with the
// budget it allows: the service's wait hint, anew each time its check point
// advances.
// And that the stop could not be sent (`error`) because the service's
// process `processId` has ended, though the manager still gives its state.
struct StopWatch {
    std::function<void(DWORD state)> changed;
    std::function<void(DWORD waitHintMs)> settling;
    std::function<void(DWORD processId, DWORD error)> processGone;
};
// Stops the service unless it is stopped, and waits until it reports
// STOPPED, at most `boundMs` milliseconds. A service in a pending state
// takes no control, so a start under way is first let settle, as long as its
// check point advances within its wait hint (ERROR_SERVICE_START_HANG when
// it does not); then the stop is sent. ERROR_SERVICE_REQUEST_TIMEOUT when it
// did not stop in time; ERROR_PROCESS_ABORTED when the manager would not
// send the stop and the service's process is found ended.
DWORD stopService(const std::string& name, std::uint64_t boundMs, const StopWatch& watch);
// The binary path of the named service; 0, or why it cannot be read
// (ERROR_SERVICE_DOES_NOT_EXIST: there is no such service). Asks nothing of
// its state.
DWORD registeredPath(const std::string& name, std::string& binaryPath);
// Every registered service (own- and shared-process, any state) with its
// binary path, in the manager's order; a service whose configuration may
// not be read has an empty path. 0, or the manager's refusal.
struct ListedService {
    std::string name;
    std::string binaryPath;
};
DWORD listServices(std::vector<ListedService>& services);
// Marks the service for deletion; the manager drops it once it is stopped
// and nobody holds it.
DWORD deleteService(const std::string& name);

// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>.
std::string eventSourceKey(const std::string& name);
// Writes the source: EventMessageFile (the program holding the message
// table) and TypesSupported 7 (error, warning, information).
DWORD registerEventSource(const std::string& name, const std::string& messageFile);
// Deletes the source; a source that is not there is no error.
DWORD removeEventSource(const std::string& name);
// The EventMessageFile of the source, empty when there is none.
std::string eventMessageFile(const std::string& name);

// The name of a service state ("RUNNING", "STOP_PENDING", ...).
const char* stateName(DWORD state);
// A Windows error code in words: the system's own text where it has one.
std::string errorText(DWORD error);

} // namespace vyx::ctl
