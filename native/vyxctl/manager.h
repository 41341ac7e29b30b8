// vyxctl's side of the service manager and of the event log's registration:
// create a service with its description and start type, learn its state and
// binary path, stop it with a bounded wait, delete it, and write or remove
// the event-log source that lets Event Viewer read the service's entries.
// Every call gives the Windows error it ended on (0: done).
#pragma once

#include "check.h"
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
    std::string account;  // empty: LocalSystem
    std::string password; // only with an account
    std::string description;
};

struct ServiceState {
    DWORD error = 0; // 0, or why the state could not be learned
    DWORD state = 0; // SERVICE_STOPPED ... SERVICE_PAUSED
    DWORD processId = 0;
    std::string binaryPath;
};

// What the manager knows of the service, for the check.
Registration queryRegistration(const std::string& name);
// Creates the service, then sets its description and delayed start; when
// those cannot be set, the service is deleted again.
DWORD createService(const NewService& service);
// The service's state, process id and binary path.
ServiceState queryService(const std::string& name);
// Stops the service unless it is stopped, and waits until it reports
// STOPPED, at most `boundMs` milliseconds, calling `changed` with each state
// it moves to. ERROR_SERVICE_REQUEST_TIMEOUT when it did not stop in time.
DWORD stopService(const std::string& name, std::uint64_t boundMs, const std::function<void(DWORD)>& changed);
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
