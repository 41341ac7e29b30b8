// Host stand-in: an in-process service control manager and event log.
//
// StartServiceCtrlDispatcherA behaves as the system's dispatcher does for
// one own-process service: it starts the table's service entry on a thread
// of its own, delivers the controls a test sends to the registered handler
// on the calling thread, and returns once the service has reported
// SERVICE_STOPPED. As the system's manager does, it sends a control only
// while the last record the service sent allows it: none while that record
// is START_PENDING, STOP_PENDING or STOPPED (or before any record), and none
// that the record does not accept (the pre-shutdown one, besides, only to a
// handler registered with RegisterServiceCtrlHandlerExA); the handler's
// return value is what the sender of the control gets. Every accepted status
// record and every event-log entry is kept for the test to read
// (scm_control.h), and the event log reads back through OpenEventLogA and
// ReadEventLogA as the system's does.
#include "scm_control.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace host::scm {
namespace {

constexpr DWORD kErrorServiceDoesNotExist = 1060;

// A read handle of the event log: where its sequential reads go on.
struct LogReader {
    bool started = false;
    long long next = 0; // index into the log of the entry the next sequential read begins with
};

struct State {
    bool connected = true;
    bool dispatcherRunning = false;
    bool endRequested = false;
    bool stopped = false;
    bool serviceMainReturned = false;
    std::vector<std::string> table;
    std::string handlerName;
    LPHANDLER_FUNCTION handler = nullptr;
    LPHANDLER_FUNCTION_EX handlerEx = nullptr;
    LPVOID context = nullptr;
    DWORD lastResult = NO_ERROR; // what the handler returned for the last control
    std::deque<std::pair<std::uint64_t, DWORD>> controls;
    std::uint64_t controlsSent = 0;
    std::uint64_t controlsHandled = 0;
    std::vector<SERVICE_STATUS> reports;
    // For each report, the calls made when it came, of each call callsAtReports knows.
    std::vector<std::map<std::string, int>> callsAtReports;
    std::map<HANDLE, std::string> sources;
    std::uintptr_t nextSource = 0xE000;
    std::vector<EventEntry> log;
    DWORD eventClock = 0;
    std::map<HANDLE, LogReader> readers;
    std::uintptr_t nextReader = 0xF000;
};

// Never destroyed (see core.cpp): the program's threads report until the process is gone.
std::mutex& scmLock = *new std::mutex;
std::condition_variable& scmChanged = *new std::condition_variable;
State& scmState = *new State; // guarded by scmLock

// The fields of a status record, in their order.
constexpr DWORD SERVICE_STATUS::*kStatusFields[] = {&SERVICE_STATUS::dwServiceType,
                                                    &SERVICE_STATUS::dwCurrentState,
                                                    &SERVICE_STATUS::dwControlsAccepted,
                                                    &SERVICE_STATUS::dwWin32ExitCode,
                                                    &SERVICE_STATUS::dwServiceSpecificExitCode,
                                                    &SERVICE_STATUS::dwCheckPoint,
                                                    &SERVICE_STATUS::dwWaitHint};

// Microseconds SetServiceStatus takes over each field it reads (0: a yield).
std::atomic<int> statusReadDelayUs{0};

// The one status handle this manager gives out.
int statusHandleTarget;
SERVICE_STATUS_HANDLE const kStatusHandle = &statusHandleTarget;

template <class Ready> bool waitFor(int timeoutMs, Ready ready) {
    std::unique_lock<std::mutex> g(scmLock);
    return scmChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
}

} // namespace

void reset() {
    host::endProcess();
    std::lock_guard<std::mutex> g(scmLock);
    scmState = State{};
    statusReadDelayUs = 0;
}

void setStatusReadDelay(int microseconds) {
    statusReadDelayUs = microseconds;
}

void setConnected(bool connected) {
    std::lock_guard<std::mutex> g(scmLock);
    scmState.connected = connected;
}

std::vector<std::string> dispatchTable() {
    std::lock_guard<std::mutex> g(scmLock);
    return scmState.table;
}

std::string handlerName() {
    std::lock_guard<std::mutex> g(scmLock);
    return scmState.handlerName;
}

namespace {

// The bit of dwControlsAccepted each control that needs one asks for; a
// control not named here (INTERROGATE, or one of the service's own range
// 128-255) needs none.
constexpr DWORD kAcceptPauseContinue = 0x2, kAcceptParamChange = 0x8, kAcceptNetBindChange = 0x10;
constexpr std::pair<DWORD, DWORD> kAcceptBitOf[] = {
    {SERVICE_CONTROL_STOP, SERVICE_ACCEPT_STOP},
    {2, kAcceptPauseContinue}, // pause
    {3, kAcceptPauseContinue}, // continue
    {SERVICE_CONTROL_SHUTDOWN, SERVICE_ACCEPT_SHUTDOWN},
    {6, kAcceptParamChange},
    {7, kAcceptNetBindChange},
    {8, kAcceptNetBindChange},
    {9, kAcceptNetBindChange},
    {10, kAcceptNetBindChange},
    {SERVICE_CONTROL_PRESHUTDOWN, SERVICE_ACCEPT_PRESHUTDOWN},
};

// Why the manager would not send `control` now (NO_ERROR: it would), from
// the last record the service sent; before any, the manager holds the
// service it just started as START_PENDING.
DWORD refusalOf(DWORD control) {
    if (!scmState.dispatcherRunning) {
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    const DWORD state =
        scmState.reports.empty() ? SERVICE_START_PENDING : scmState.reports.back().dwCurrentState;
    const DWORD accepted = scmState.reports.empty() ? 0 : scmState.reports.back().dwControlsAccepted;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL; // whatever the control, INTERROGATE too
    }
    for (auto [code, bit] : kAcceptBitOf) {
        if (code == control && (accepted & bit) == 0) {
            return ERROR_INVALID_SERVICE_CONTROL;
        }
    }
    if (control == SERVICE_CONTROL_PRESHUTDOWN && scmState.handlerEx == nullptr) {
        return ERROR_INVALID_SERVICE_CONTROL; // the system gives it to extended handlers alone
    }
    return NO_ERROR;
}

// Hands `control` to the registered handler on the dispatcher thread and
// waits until the handler has returned; false when no handler can get it.
bool deliver(std::unique_lock<std::mutex>& g, DWORD control, DWORD* result) {
    if (!scmState.dispatcherRunning || (scmState.handler == nullptr && scmState.handlerEx == nullptr)) {
        return false;
    }
    std::uint64_t seq = ++scmState.controlsSent;
    scmState.controls.emplace_back(seq, control);
    scmChanged.notify_all();
    scmChanged.wait(g, [seq] { return scmState.controlsHandled >= seq || !scmState.dispatcherRunning; });
    if (result != nullptr) {
        *result = scmState.lastResult;
    }
    return scmState.controlsHandled >= seq;
}

} // namespace

bool sendControl(DWORD control, DWORD* result, DWORD* refusal) {
    std::unique_lock<std::mutex> g(scmLock);
    DWORD why = refusalOf(control);
    if (why == NO_ERROR && !deliver(g, control, result)) {
        why = ERROR_SERVICE_NOT_ACTIVE; // the dispatcher ended before the handler got it
    }
    if (refusal != nullptr) {
        *refusal = why;
    }
    return why == NO_ERROR;
}

bool callHandlerDirectly(DWORD control, DWORD* result) {
    std::unique_lock<std::mutex> g(scmLock);
    return deliver(g, control, result);
}

void endDispatcher() {
    std::lock_guard<std::mutex> g(scmLock);
    scmState.endRequested = true;
    scmChanged.notify_all();
}

std::vector<SERVICE_STATUS> statusReports() {
    std::lock_guard<std::mutex> g(scmLock);
    return scmState.reports;
}

std::vector<int> callsAtReports(const std::string& call) {
    std::lock_guard<std::mutex> g(scmLock);
    std::vector<int> counts;
    for (const std::map<std::string, int>& calls : scmState.callsAtReports) {
        counts.push_back(calls.at(call));
    }
    return counts;
}

bool waitForState(DWORD wanted, int count, int timeoutMs) {
    return waitFor(timeoutMs, [wanted, count] {
        int seen = 0;
        for (const SERVICE_STATUS& s : scmState.reports) {
            seen += s.dwCurrentState == wanted ? 1 : 0;
        }
        return seen >= count;
    });
}

bool waitServiceMainReturned(int timeoutMs) {
    return waitFor(timeoutMs, [] { return scmState.serviceMainReturned; });
}

std::vector<EventEntry> eventLog() {
    std::lock_guard<std::mutex> g(scmLock);
    return scmState.log;
}

int openEventSources() {
    std::lock_guard<std::mutex> g(scmLock);
    return static_cast<int>(scmState.sources.size());
}

void setEventClock(DWORD secondsSince1970) {
    std::lock_guard<std::mutex> g(scmLock);
    scmState.eventClock = secondsSince1970;
}

int openEventLogReaders() {
    std::lock_guard<std::mutex> g(scmLock);
    return static_cast<int>(scmState.readers.size());
}

namespace {

constexpr DWORD kLogSignature = 0x654c664c;
constexpr DWORD kMostBytesRead = 0x7ffff;
const char* const kComputerName = "STANDIN";

void appendText(std::vector<BYTE>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void padToDword(std::vector<BYTE>& out) {
    out.resize((out.size() + 3) / 4 * 4, 0);
}

// One entry laid out as ReadEventLogA gives it: the fixed part, the source
// and computer names, the (empty) user SID, the strings, the data, padding
// to a DWORD boundary and the length once more.
std::vector<BYTE> recordOf(const EventEntry& e) {
    std::vector<BYTE> out(sizeof(EVENTLOGRECORD));
    EVENTLOGRECORD head{};
    head.Reserved = kLogSignature;
    head.RecordNumber = e.recordNumber;
    head.TimeGenerated = e.timeGenerated;
    head.TimeWritten = e.timeGenerated;
    head.EventID = e.eventId;
    head.EventType = e.type;
    head.NumStrings = static_cast<WORD>(e.strings.size());
    head.EventCategory = e.category;
    appendText(out, e.source);
    appendText(out, kComputerName);
    padToDword(out);
    head.UserSidOffset = static_cast<DWORD>(out.size());
    head.StringOffset = static_cast<DWORD>(out.size());
    for (const std::string& text : e.strings) {
        appendText(out, text);
    }
    head.DataOffset = static_cast<DWORD>(out.size());
    head.DataLength = static_cast<DWORD>(e.rawData.size());
    out.insert(out.end(), e.rawData.begin(), e.rawData.end());
    padToDword(out);
    head.Length = static_cast<DWORD>(out.size() + sizeof(DWORD));
    out.resize(out.size() + sizeof(DWORD));
    std::memcpy(out.data() + out.size() - sizeof(DWORD), &head.Length, sizeof(DWORD));
    std::memcpy(out.data(), &head, sizeof(head));
    return out;
}

} // namespace

} // namespace host::scm

using host::scm::scmChanged;
using host::scm::scmLock;
using host::scm::scmState;

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable) {
    if (host::shouldFail("StartServiceCtrlDispatcherA")) {
        return FALSE;
    }
    if (lpServiceStartTable == nullptr || lpServiceStartTable[0].lpServiceName == nullptr ||
        lpServiceStartTable[0].lpServiceProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> g(scmLock);
    // Kept for the tests whether or not a manager answers.
    for (const SERVICE_TABLE_ENTRYA* e = lpServiceStartTable; e->lpServiceName != nullptr; ++e) {
        scmState.table.emplace_back(e->lpServiceName);
    }
    if (!scmState.connected) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    scmState.dispatcherRunning = true;
    // The system starts the service: its entry runs on a thread of its own,
    // with the service name as its one argument.
    LPSERVICE_MAIN_FUNCTIONA serviceMain = lpServiceStartTable[0].lpServiceProc;
    std::string name = lpServiceStartTable[0].lpServiceName;
    host::spawnThread([serviceMain, name] {
        std::string arg0 = name;
        LPSTR argv[] = {arg0.data(), nullptr};
        serviceMain(1, argv); // a cut at the end of the process never gets past here
        std::lock_guard<std::mutex> done(scmLock);
        scmState.serviceMainReturned = true;
        scmChanged.notify_all();
    });
    for (;;) {
        scmChanged.wait(
            g, [] { return !scmState.controls.empty() || scmState.stopped || scmState.endRequested; });
        if (!scmState.controls.empty()) {
            auto [seq, control] = scmState.controls.front();
            scmState.controls.pop_front();
            LPHANDLER_FUNCTION handler = scmState.handler;
            LPHANDLER_FUNCTION_EX handlerEx = scmState.handlerEx;
            LPVOID context = scmState.context;
            g.unlock();
            DWORD result = NO_ERROR;
            if (handlerEx != nullptr) {
                result = handlerEx(control, 0, nullptr, context);
            } else {
                handler(control);
            }
            g.lock();
            scmState.lastResult = result;
            scmState.controlsHandled = seq;
            scmChanged.notify_all();
            continue;
        }
        break;
    }
    scmState.dispatcherRunning = false;
    scmChanged.notify_all();
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
    if (host::shouldFail("RegisterServiceCtrlHandlerA")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(scmLock);
    if (!scmState.dispatcherRunning || lpHandlerProc == nullptr) {
        SetLastError(host::scm::kErrorServiceDoesNotExist);
        return nullptr;
    }
    // One own-process service: the system does not hold the name against the
    // dispatch table, so the name is kept for the tests only.
    scmState.handlerName = lpServiceName != nullptr ? lpServiceName : "";
    scmState.handler = lpHandlerProc;
    scmState.handlerEx = nullptr;
    return host::scm::kStatusHandle;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
    if (host::shouldFail("RegisterServiceCtrlHandlerExA")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(scmLock);
    if (!scmState.dispatcherRunning || lpHandlerProc == nullptr) {
        SetLastError(host::scm::kErrorServiceDoesNotExist);
        return nullptr;
    }
    scmState.handlerName = lpServiceName != nullptr ? lpServiceName : "";
    scmState.handlerEx = lpHandlerProc;
    scmState.context = lpContext;
    scmState.handler = nullptr;
    return host::scm::kStatusHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    if (host::shouldFail("SetServiceStatus")) {
        return FALSE;
    }
    if (lpServiceStatus == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The system reads the caller's record on the caller's thread, one field
    // after another, and orders nothing between callers: two threads that
    // send the one record while either changes it get a torn record on
    // Windows. So the record is read outside this manager's lock, with a
    // yield between fields that widens the window for the tests and for
    // ThreadSanitizer; only the service's own lock can keep it whole.
    SERVICE_STATUS record{};
    for (DWORD SERVICE_STATUS::*field : host::scm::kStatusFields) {
        record.*field = lpServiceStatus->*field;
        if (const int us = host::scm::statusReadDelayUs.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        } else {
            std::this_thread::yield();
        }
    }
    // A fault of its own for the final record, whatever reports came before it.
    if (record.dwCurrentState == SERVICE_STOPPED && host::shouldFail("SetServiceStatus:stopped")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(scmLock);
    if (hServiceStatus != host::scm::kStatusHandle ||
        (scmState.handler == nullptr && scmState.handlerEx == nullptr)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    scmState.reports.push_back(record);
    scmState.callsAtReports.push_back({{"CreateProcessA", host::callCount("CreateProcessA")},
                                       {"CreateThread", host::callCount("CreateThread")}});
    if (record.dwCurrentState == SERVICE_STOPPED) {
        scmState.stopped = true;
    }
    scmChanged.notify_all();
    return TRUE;
}

HANDLE RegisterEventSourceA(LPCSTR, LPCSTR lpSourceName) {
    if (host::shouldFail("RegisterEventSourceA")) {
        return nullptr;
    }
    if (lpSourceName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(scmLock);
    scmState.nextSource += 4;
    HANDLE h = reinterpret_cast<HANDLE>(scmState.nextSource);
    scmState.sources[h] = lpSourceName;
    return h;
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
    if (host::shouldFail("ReportEventA")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(scmLock);
    auto it = scmState.sources.find(hEventLog);
    if (it == scmState.sources.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    host::scm::EventEntry entry{it->second,           wType, wCategory, dwEventID,
                                lpUserSid != nullptr, {},    dwDataSize};
    for (WORD i = 0; i < wNumStrings; ++i) {
        entry.strings.emplace_back(lpStrings[i] != nullptr ? lpStrings[i] : "");
    }
    if (lpRawData != nullptr) {
        const BYTE* data = static_cast<const BYTE*>(lpRawData);
        entry.rawData.assign(data, data + dwDataSize);
    }
    entry.recordNumber = static_cast<DWORD>(scmState.log.size() + 1);
    entry.timeGenerated =
        scmState.eventClock != 0 ? scmState.eventClock : static_cast<DWORD>(std::time(nullptr));
    scmState.log.push_back(std::move(entry));
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    if (host::shouldFail("DeregisterEventSource")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(scmLock);
    if (scmState.sources.erase(hEventLog) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Only this machine's log is modelled, and it is one log: whatever log is
// named, the reads give every source's entries, as a log that several
// sources write to does.
HANDLE OpenEventLogA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    if (host::shouldFail("OpenEventLogA")) {
        return nullptr;
    }
    if ((lpUNCServerName != nullptr && lpUNCServerName[0] != '\0') || lpSourceName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(scmLock);
    scmState.nextReader += 4;
    HANDLE h = reinterpret_cast<HANDLE>(scmState.nextReader);
    scmState.readers[h] = host::scm::LogReader{};
    return h;
}

// As many whole records as fit, from where the last sequential read ended
// (or the record a seek names), in the direction asked for. A buffer too
// small for the next record reads nothing and names the size needed; past
// the last record, ERROR_HANDLE_EOF.
BOOL ReadEventLogA(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead, DWORD* pnMinNumberOfBytesNeeded) {
    if (host::shouldFail("ReadEventLogA")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(scmLock);
    auto it = scmState.readers.find(hEventLog);
    if (it == scmState.readers.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool sequential = (dwReadFlags & EVENTLOG_SEQUENTIAL_READ) != 0;
    const bool seek = (dwReadFlags & EVENTLOG_SEEK_READ) != 0;
    const bool forwards = (dwReadFlags & EVENTLOG_FORWARDS_READ) != 0;
    const bool backwards = (dwReadFlags & EVENTLOG_BACKWARDS_READ) != 0;
    if (sequential == seek || forwards == backwards || lpBuffer == nullptr || pnBytesRead == nullptr ||
        pnMinNumberOfBytesNeeded == nullptr || nNumberOfBytesToRead > host::scm::kMostBytesRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    host::scm::LogReader& reader = it->second;
    const auto count = static_cast<long long>(scmState.log.size());
    long long at = reader.next;
    if (seek) {
        at = static_cast<long long>(dwRecordOffset) - 1;
        if (at < 0 || at >= count) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    } else if (!reader.started) {
        at = forwards ? 0 : count - 1;
    }
    *pnBytesRead = 0;
    if (at < 0 || at >= count) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    const long long step = forwards ? 1 : -1;
    auto* out = static_cast<BYTE*>(lpBuffer);
    DWORD used = 0;
    for (; at >= 0 && at < count; at += step) {
        const std::vector<BYTE> record = host::scm::recordOf(scmState.log[static_cast<std::size_t>(at)]);
        if (record.size() > nNumberOfBytesToRead - used) {
            if (used == 0) {
                *pnMinNumberOfBytesNeeded = static_cast<DWORD>(record.size());
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            break;
        }
        std::memcpy(out + used, record.data(), record.size());
        used += static_cast<DWORD>(record.size());
    }
    reader.started = true;
    reader.next = at;
    *pnBytesRead = used;
    return TRUE;
}

BOOL CloseEventLog(HANDLE hEventLog) {
    if (host::shouldFail("CloseEventLog")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(scmLock);
    if (scmState.readers.erase(hEventLog) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
