// Test-side controls of the host stand-in's service database, registry and
// console (manager.cpp, registry.cpp, console.cpp): what vyxctl talks to.
// Only tests and the stand-in include this; vyxctl's code never does.
//
// The database is the manager's view of installed services, apart from the
// in-process dispatcher of scm.cpp: a test puts a service in a state, scripts
// how it answers a stop, and reads back every registration vyxctl made.
#pragma once

#include "control.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host::mgr {

struct Service {
    std::string name;
    std::string displayName;
    std::string binaryPath; // exactly as CreateServiceW got it (kept in UTF-8, as every name here)
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::string account;     // empty: LocalSystem
    std::u16string password; // the UTF-16 code units CreateServiceW got, without the terminating zero
    std::string description;
    bool delayedAutoStart = false;
    DWORD state = SERVICE_STOPPED;
    // What its status record accepts while RUNNING or PAUSED (nothing in any
    // other state); ControlService sends no stop it does not accept.
    DWORD controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    DWORD processId = 0;
    std::uint64_t processCreated = 0; // when its process started: 100-ns units since 1601, as FILETIME counts
    bool markedForDelete = false;
    // Its process ended without the manager learning it, as Wine's manager
    // does not when the process is killed: the state stays what it was,
    // OpenProcess finds no process of that id, and ControlService fails with
    // ERROR_NO_DATA (232, the pipe to the process is being closed), as Wine's.
    bool processGone = false;
    // SERVICE_CONFIG_PRESHUTDOWN_INFO: current Windows gives a new service 10 s.
    DWORD preshutdownTimeout = 10000;
};

// Forgets every service, handle, key and console setting; the caller is an
// administrator again.
void reset();
// The pre-shutdown time-out CreateService gives a new service: 10 s, as on
// current Windows, until reset; a system may give more (the value Microsoft
// documented first was 180 s).
void setNewServicePreshutdownTimeout(DWORD ms);
// An administrator may create, stop and delete services and write below
// HKLM\SYSTEM; anyone else is refused with ERROR_ACCESS_DENIED there, and may
// only connect, open services to query them, and read keys.
void setAdministrator(bool administrator);

bool isAdministrator();
// An account a service may run as (one whose name ends in "$" is a managed
// service account). CreateServiceW refuses any other with
// ERROR_INVALID_SERVICE_ACCOUNT, except the system's own (LocalSystem, NT
// AUTHORITY\LocalService and NetworkService) and the service's own virtual
// account NT SERVICE\<its name>. As the documentation asks, a managed or
// virtual account takes no password (a null one): anything else is refused
// with ERROR_INVALID_PARAMETER. LookupAccountNameW finds the accounts added,
// of the kind `use` says (a group, say, which no service runs as).
void addAccount(const std::string& name, SID_NAME_USE use = SidTypeUser);
// The rights the account added under that name holds in the policy.
std::vector<std::string> rightsOf(const std::string& name);
// Gives the account added under that name a right, as if granted earlier.
void giveRight(const std::string& name, const std::string& right);
// Policy handles LsaOpenPolicy gave and LsaClose has not taken back.
int openPolicies();
// The memory CreateServiceW was last given the password in, as it stood at
// the next call into the service manager (the caller still holds it then):
// the code units up to the zero that ended the password at the creation.
// Empty when no password has been given since reset().
std::u16string passwordMemoryAfterCreation();
// Installs a service as if created earlier (by anyone).
void addService(const Service& service);
// The service of that name (any case), if the database holds it.
std::optional<Service> service(const std::string& name);
// What the service shows at each QueryServiceStatusEx after a stop control
// was accepted, one state per query; the last one stays. Without a script
// the service shows STOP_PENDING once and then STOPPED.
void setStopScript(const std::string& name, const std::vector<DWORD>& states);
// How the service moves on by itself, one status per QueryServiceStatusEx
// while no stop is being played (the last one stays): a start settling, its
// check point advancing. A step in a pending state takes no control.
struct Progress {
    DWORD state;
    DWORD checkPoint;
    DWORD waitHint;
};
void setProgress(const std::string& name, const std::vector<Progress>& steps);
// The stop controls that the service has accepted.
int stopsAccepted(const std::string& name);
// Service manager handles not yet closed.
int openManagerHandles();
// The processes of services are the only ones OpenProcess opens: a pid that
// is no running service's gives ERROR_INVALID_PARAMETER, as for a process
// that does not exist; a caller who is no administrator is refused
// (ERROR_ACCESS_DENIED), as for a process of another account. The handle
// gives GetProcessTimes the service's processCreated; opened with
// SYNCHRONIZE, a wait on it times out (the process runs), without it the
// wait is refused.

// ---- the registry ----

struct Value {
    DWORD type;
    std::vector<BYTE> data;
};
// The values of the key at a path below HKEY_LOCAL_MACHINE (any case), if it exists.
std::optional<std::map<std::string, Value>> key(const std::string& path);
// The text of a string value (without its terminating zero), or the number of a REG_DWORD one.
std::string text(const Value& value);
DWORD number(const Value& value);
// Creates a key and its parents (tests seed keys this way).
void addKey(const std::string& path);
// Registry keys opened and not yet closed.
int openKeys();

// ---- the console ----

// Whether standard input is a console; when it is not, GetConsoleMode fails
// with ERROR_INVALID_HANDLE as it does on a pipe or a file.
void setConsole(bool isConsole, DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
// Text typed at the console, in UTF-8; ReadConsoleW hands it out in UTF-16,
// line by line.
void type(const std::string& text);
// The console's mode now, and the mode it had while each ReadConsoleW call read.
DWORD consoleMode();
std::vector<DWORD> modesAtReads();
// Ctrl+C at the console: the handlers SetConsoleCtrlHandler added are called,
// the last added first, until one returns TRUE; true when one did.
bool pressCtrlC();
// Runs `action` once, at the start of the next ReadConsoleW, as if it
// happened while the program waited for the typist.
void whileReading(std::function<void()> action);
// Milliseconds the program has slept: the stand-in's clock (GetTickCount64)
// advances by them and by nothing else, so a bounded wait is measured the
// same however busy the machine is.
std::uint64_t slept();

// Names of services, keys and values are matched in lower case.
inline std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return s;
}

// The parts reset() puts back, one per file of the stand-in.
void resetRegistry();
void resetConsole();
void resetAccounts();
// UTF-8 and UTF-16, both ways (invalid sequences give U+FFFD).
std::u16string utf16(const std::string& text);
std::string utf8(const std::u16string& text);
// Whether the stand-in knows the account (added, or the system's own).
bool accountAdded(const std::string& name);

} // namespace host::mgr
