// Host stand-in: the service manager as its clients see it. One database of
// installed services, handles that carry the access they were opened with,
// and the refusals of the real manager: no right, no such service, a name
// taken, a service marked for deletion, a control the state does not allow
// or the service's status does not accept.
// A service marked for deletion goes once it is stopped and its last handle
// is closed. A service in a pending state (a start settling) takes no
// control, as the real manager's services do not. The services' list comes in
// name order, as many entries as the caller's buffer holds, and goes on from
// a resume handle.
#include "manager_control.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace host::mgr {
namespace {

constexpr DWORD kErrorInvalidLevel = 124;
constexpr DWORD kRightsOfEveryone = SC_MANAGER_CONNECT | 0x0004 | 0x0010; // connect, enumerate, lock status
constexpr DWORD kServiceRightsOfEveryone = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | 0x0008 | 0x0080;

struct Handle {
    bool manager;
    std::string service; // the service's name as stored, for service handles
    DWORD access;
};

struct Entry {
    Service service;
    std::vector<DWORD> stopScript;
    std::size_t scriptAt = 0;
    bool stopping = false; // a stop was accepted and the script is being played
    std::vector<Progress> progress;
    std::size_t progressAt = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
};

struct Database {
    bool administrator = true;
    std::vector<Entry> services;
    std::map<std::string, int> stopsAccepted; // by lower-case name, kept after a deletion
    std::map<SC_HANDLE, Handle> handles;
    // The caller's memory that held the last password given, until the next call looks at it.
    const WCHAR* passwordAt = nullptr;
    std::size_t passwordLength = 0;
    std::u16string passwordAfter;
    std::uintptr_t nextHandle = 0x5C00;
    DWORD newPreshutdownTimeout = 10000;
};

std::mutex lock;
Database db; // guarded by lock

bool sameName(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

// Whether a service named `service` may run as `name`; ERROR_SUCCESS, or why not.
DWORD accountError(const std::string& service, const std::string& name, bool passwordGiven) {
    const std::string account = lower(name);
    for (const char* own : {"localsystem", "nt authority\\localservice", "nt authority\\networkservice"}) {
        if (account == own) {
            return ERROR_SUCCESS;
        }
    }
    const bool virtualAccount = account == "nt service\\" + lower(service);
    if (!virtualAccount && !accountAdded(name)) {
        return ERROR_INVALID_SERVICE_ACCOUNT;
    }
    const bool managed = !account.empty() && account.back() == '$';
    return (virtualAccount || managed) && passwordGiven ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// The first call after a creation that was given a password sees what the
// caller's memory holds of it now.
void lookAtPassword() {
    if (db.passwordAt != nullptr) {
        db.passwordAfter.assign(db.passwordAt, db.passwordLength);
        db.passwordAt = nullptr;
    }
}

Entry* find(const std::string& name) {
    for (Entry& e : db.services) {
        if (sameName(e.service.name, name)) {
            return &e;
        }
    }
    return nullptr;
}

SC_HANDLE newHandle(Handle handle) {
    db.nextHandle += 4;
    SC_HANDLE h = reinterpret_cast<SC_HANDLE>(db.nextHandle);
    db.handles[h] = std::move(handle);
    return h;
}

// The handle when it is open, of the right kind and holds `rights`; else
// null with the last error set.
Handle* open(SC_HANDLE h, bool manager, DWORD rights) {
    auto it = db.handles.find(h);
    if (it == db.handles.end() || it->second.manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((it->second.access & rights) != rights) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return &it->second;
}

Entry* serviceOf(SC_HANDLE h, DWORD rights) {
    Handle* handle = open(h, false, rights);
    return handle == nullptr ? nullptr : find(handle->service);
}

// A service marked for deletion goes when it is stopped and nobody holds it.
void dropDeleted() {
    std::erase_if(db.services, [](const Entry& e) {
        if (!e.service.markedForDelete || e.service.state != SERVICE_STOPPED) {
            return false;
        }
        for (const auto& [h, handle] : db.handles) {
            if (!handle.manager && sameName(handle.service, e.service.name)) {
                return false;
            }
        }
        return true;
    });
}

// One step of a stop being played out, or of the service's own progress,
// taken at each status query.
void advance(Entry& e) {
    if (!e.stopping) {
        if (!e.progress.empty()) {
            const Progress& p = e.progress[std::min(e.progressAt, e.progress.size() - 1)];
            ++e.progressAt;
            e.service.state = p.state;
            e.checkPoint = p.checkPoint;
            e.waitHint = p.waitHint;
        }
        return;
    }
    e.checkPoint = 0;
    e.waitHint = 0;
    const std::vector<DWORD> fallback{SERVICE_STOP_PENDING, SERVICE_STOPPED};
    const std::vector<DWORD>& script = e.stopScript.empty() ? fallback : e.stopScript;
    e.service.state = script[std::min(e.scriptAt, script.size() - 1)];
    ++e.scriptAt;
    if (e.service.state == SERVICE_STOPPED) {
        e.service.processId = 0;
        e.stopping = false;
    }
}

SERVICE_STATUS statusOf(const Entry& e) {
    const Service& s = e.service;
    SERVICE_STATUS st{};
    st.dwServiceType = s.serviceType;
    st.dwCurrentState = s.state;
    st.dwControlsAccepted = s.state == SERVICE_RUNNING || s.state == SERVICE_PAUSED ? s.controlsAccepted : 0;
    st.dwCheckPoint = e.checkPoint;
    st.dwWaitHint = e.waitHint != 0 ? e.waitHint : s.state == SERVICE_STOP_PENDING ? 3000 : 0;
    return st;
}

} // namespace

void reset() {
    {
        std::lock_guard<std::mutex> g(lock);
        db = Database{};
    }
    resetRegistry();
    resetConsole();
    resetAccounts();
}

void setNewServicePreshutdownTimeout(DWORD ms) {
    std::lock_guard<std::mutex> g(lock);
    db.newPreshutdownTimeout = ms;
}

void setAdministrator(bool administrator) {
    std::lock_guard<std::mutex> g(lock);
    db.administrator = administrator;
}

bool isAdministrator() {
    std::lock_guard<std::mutex> g(lock);
    return db.administrator;
}

void addService(const Service& service) {
    std::lock_guard<std::mutex> g(lock);
    {
        Entry e;
        e.service = service;
        db.services.push_back(std::move(e));
    }
}

std::optional<Service> service(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    Entry* e = find(name);
    return e == nullptr ? std::nullopt : std::optional<Service>(e->service);
}

void setStopScript(const std::string& name, const std::vector<DWORD>& states) {
    std::lock_guard<std::mutex> g(lock);
    if (Entry* e = find(name)) {
        e->stopScript = states;
    }
}

void setProgress(const std::string& name, const std::vector<Progress>& steps) {
    std::lock_guard<std::mutex> g(lock);
    if (Entry* e = find(name)) {
        e->progress = steps;
        e->progressAt = 0;
    }
}

std::u16string passwordMemoryAfterCreation() {
    std::lock_guard<std::mutex> g(lock);
    return db.passwordAfter;
}

int stopsAccepted(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    auto it = db.stopsAccepted.find(lower(name));
    return it == db.stopsAccepted.end() ? 0 : it->second;
}

int openManagerHandles() {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int>(db.handles.size());
}

} // namespace host::mgr

using host::mgr::db;
using host::mgr::lock;

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR, DWORD dwDesiredAccess) {
    if (host::shouldFail("OpenSCManagerA")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::lookAtPassword();
    if (lpMachineName != nullptr && lpMachineName[0] != '\0') {
        SetLastError(ERROR_INVALID_PARAMETER); // only this machine's manager is modelled
        return nullptr;
    }
    if (!db.administrator && (dwDesiredAccess & ~host::mgr::kRightsOfEveryone) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return host::mgr::newHandle({true, "", dwDesiredAccess | SC_MANAGER_CONNECT});
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                         LPCWSTR lpBinaryPathName, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR lpServiceStartName,
                         LPCWSTR lpPassword) {
    if (host::shouldFail("CreateServiceW")) {
        return nullptr;
    }
    const auto text = [](LPCWSTR w) { return w == nullptr ? std::string() : host::mgr::utf8(w); };
    const std::string name = text(lpServiceName);
    const std::string startName = text(lpServiceStartName);
    std::lock_guard<std::mutex> g(lock);
    host::mgr::lookAtPassword();
    if (lpPassword != nullptr) { // looked at by the next call, whatever this one gives
        db.passwordAt = lpPassword;
        db.passwordLength = std::u16string(lpPassword).size();
    }
    if (host::mgr::open(hSCManager, true, SC_MANAGER_CREATE_SERVICE) == nullptr) {
        return nullptr;
    }
    if (lpServiceName == nullptr || name.empty() || std::u16string(lpServiceName).size() > 256 ||
        name.find_first_of("/\\") != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (lpBinaryPathName == nullptr || lpBinaryPathName[0] == 0 || dwStartType > SERVICE_DISABLED ||
        (dwServiceType & ~SERVICE_WIN32) != 0 || dwServiceType == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (host::mgr::Entry* e = host::mgr::find(name)) {
        SetLastError(e->service.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    const std::string display =
        lpDisplayName != nullptr && lpDisplayName[0] != 0 ? text(lpDisplayName) : name;
    for (const host::mgr::Entry& e : db.services) {
        if (host::mgr::sameName(e.service.displayName, display) ||
            host::mgr::sameName(e.service.name, display)) {
            SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
            return nullptr;
        }
    }
    if (!startName.empty()) {
        if (const DWORD error = host::mgr::accountError(name, startName, lpPassword != nullptr)) {
            SetLastError(error);
            return nullptr;
        }
    }
    host::mgr::Service s;
    s.name = name;
    s.displayName = display;
    s.binaryPath = text(lpBinaryPathName);
    s.serviceType = dwServiceType;
    s.startType = dwStartType;
    s.errorControl = dwErrorControl;
    s.account = startName;
    s.preshutdownTimeout = db.newPreshutdownTimeout;
    if (lpPassword != nullptr) {
        s.password = lpPassword;
    }
    host::mgr::Entry entry;
    entry.service = s;
    db.services.push_back(std::move(entry));
    return host::mgr::newHandle({false, s.name, dwDesiredAccess});
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    if (host::shouldFail("OpenServiceA")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::lookAtPassword();
    if (host::mgr::open(hSCManager, true, SC_MANAGER_CONNECT) == nullptr) {
        return nullptr;
    }
    host::mgr::Entry* e = lpServiceName == nullptr ? nullptr : host::mgr::find(lpServiceName);
    if (e == nullptr) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!db.administrator && (dwDesiredAccess & ~host::mgr::kServiceRightsOfEveryone) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return host::mgr::newHandle({false, e->service.name, dwDesiredAccess});
}

BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
    if (host::shouldFail("QueryServiceStatusEx")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::Entry* e = host::mgr::serviceOf(hService, SERVICE_QUERY_STATUS);
    if (e == nullptr) {
        return FALSE;
    }
    if (InfoLevel != SC_STATUS_PROCESS_INFO) {
        SetLastError(host::mgr::kErrorInvalidLevel);
        return FALSE;
    }
    if (pcbBytesNeeded == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    host::mgr::advance(*e);
    const SERVICE_STATUS st = host::mgr::statusOf(*e);
    SERVICE_STATUS_PROCESS out{st.dwServiceType,
                               st.dwCurrentState,
                               st.dwControlsAccepted,
                               st.dwWin32ExitCode,
                               st.dwServiceSpecificExitCode,
                               st.dwCheckPoint,
                               st.dwWaitHint,
                               e->service.processId,
                               0};
    std::memcpy(lpBuffer, &out, sizeof(out));
    return TRUE;
}

BOOL QueryServiceConfigA(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGA lpServiceConfig, DWORD cbBufSize,
                         LPDWORD pcbBytesNeeded) {
    if (host::shouldFail("QueryServiceConfigA")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::Entry* e = host::mgr::serviceOf(hService, SERVICE_QUERY_CONFIG);
    if (e == nullptr) {
        return FALSE;
    }
    if (pcbBytesNeeded == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const host::mgr::Service& s = e->service;
    const std::string account = s.account.empty() ? "LocalSystem" : s.account;
    // The strings follow the record in the caller's buffer; the dependencies are an empty double-zero list.
    const std::string texts[] = {s.binaryPath, "", std::string(1, '\0'), account, s.displayName};
    DWORD needed = sizeof(QUERY_SERVICE_CONFIGA);
    for (const std::string& t : texts) {
        needed += static_cast<DWORD>(t.size() + 1);
    }
    *pcbBytesNeeded = needed;
    if (lpServiceConfig == nullptr || cbBufSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    char* at = reinterpret_cast<char*>(lpServiceConfig) + sizeof(QUERY_SERVICE_CONFIGA);
    LPSTR placed[5];
    for (int i = 0; i < 5; ++i) {
        placed[i] = at;
        std::memcpy(at, texts[i].c_str(), texts[i].size() + 1);
        at += texts[i].size() + 1;
    }
    *lpServiceConfig = QUERY_SERVICE_CONFIGA{
        s.serviceType, s.startType, s.errorControl, placed[0], placed[1], 0, placed[2], placed[3], placed[4]};
    return TRUE;
}

BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    if (host::shouldFail("ChangeServiceConfig2A")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::lookAtPassword();
    host::mgr::Entry* e = host::mgr::serviceOf(hService, SERVICE_CHANGE_CONFIG);
    if (e == nullptr) {
        return FALSE;
    }
    if (lpInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwInfoLevel == SERVICE_CONFIG_DESCRIPTION) {
        const LPSTR text = static_cast<SERVICE_DESCRIPTIONA*>(lpInfo)->lpDescription;
        if (text != nullptr) { // null leaves the description as it is
            e->service.description = text;
        }
        return TRUE;
    }
    if (dwInfoLevel == SERVICE_CONFIG_PRESHUTDOWN_INFO) {
        e->service.preshutdownTimeout = static_cast<SERVICE_PRESHUTDOWN_INFO*>(lpInfo)->dwPreshutdownTimeout;
        return TRUE;
    }
    if (dwInfoLevel == SERVICE_CONFIG_DELAYED_AUTO_START_INFO) {
        // Kept whatever the start type; the system heeds it for auto-start services only.
        e->service.delayedAutoStart =
            static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(lpInfo)->fDelayedAutostart != 0;
        return TRUE;
    }
    SetLastError(host::mgr::kErrorInvalidLevel);
    return FALSE;
}

BOOL QueryServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
    if (host::shouldFail("QueryServiceConfig2A")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::Entry* e = host::mgr::serviceOf(hService, SERVICE_QUERY_CONFIG);
    if (e == nullptr) {
        return FALSE;
    }
    if (dwInfoLevel != SERVICE_CONFIG_PRESHUTDOWN_INFO) {
        SetLastError(host::mgr::kErrorInvalidLevel); // the other levels are not modelled
        return FALSE;
    }
    if (pcbBytesNeeded == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcbBytesNeeded = sizeof(SERVICE_PRESHUTDOWN_INFO);
    if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_PRESHUTDOWN_INFO)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const SERVICE_PRESHUTDOWN_INFO info{e->service.preshutdownTimeout};
    std::memcpy(lpBuffer, &info, sizeof(info));
    return TRUE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    if (host::shouldFail("ControlService")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    if (dwControl != SERVICE_CONTROL_STOP) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL); // only the stop is modelled
        return FALSE;
    }
    host::mgr::Entry* e = host::mgr::serviceOf(hService, SERVICE_STOP);
    if (e == nullptr) {
        return FALSE;
    }
    if (lpServiceStatus == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (e->service.state) {
    case SERVICE_STOPPED:
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    case SERVICE_RUNNING:
    case SERVICE_PAUSED:
        break;
    default: // a pending state: the service takes no control until it has settled
        *lpServiceStatus = host::mgr::statusOf(*e);
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return FALSE;
    }
    if (e->service.processGone) {
        SetLastError(ERROR_NO_DATA);
        return FALSE;
    }
    if ((host::mgr::statusOf(*e).dwControlsAccepted & SERVICE_ACCEPT_STOP) == 0) {
        *lpServiceStatus = host::mgr::statusOf(*e); // a service that does not take a stop is not sent one
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    ++db.stopsAccepted[host::mgr::lower(e->service.name)];
    e->stopping = true;
    e->scriptAt = 0;
    e->progress.clear(); // from here on the stop's script says how it goes
    e->service.state = SERVICE_STOP_PENDING;
    *lpServiceStatus = host::mgr::statusOf(*e);
    return TRUE;
}

BOOL DeleteService(SC_HANDLE hService) {
    if (host::shouldFail("DeleteService")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::lookAtPassword();
    host::mgr::Entry* e = host::mgr::serviceOf(hService, DELETE);
    if (e == nullptr) {
        return FALSE;
    }
    if (e->service.markedForDelete) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    e->service.markedForDelete = true;
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    if (host::shouldFail("CloseServiceHandle")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    host::mgr::lookAtPassword();
    if (db.handles.erase(hSCObject) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    host::mgr::dropDeleted();
    return TRUE;
}

BOOL EnumServicesStatusExA(SC_HANDLE hSCManager, SC_ENUM_TYPE InfoLevel, DWORD dwServiceType,
                           DWORD dwServiceState, LPBYTE lpServices, DWORD cbBufSize, LPDWORD pcbBytesNeeded,
                           LPDWORD lpServicesReturned, LPDWORD lpResumeHandle, LPCSTR pszGroupName) {
    if (host::shouldFail("EnumServicesStatusExA")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    if (host::mgr::open(hSCManager, true, SC_MANAGER_ENUMERATE_SERVICE) == nullptr) {
        return FALSE;
    }
    if (InfoLevel != SC_ENUM_PROCESS_INFO) {
        SetLastError(host::mgr::kErrorInvalidLevel);
        return FALSE;
    }
    constexpr DWORD kDriverTypes = 0x0B;
    if (dwServiceType == 0 || (dwServiceType & ~(SERVICE_WIN32 | kDriverTypes)) != 0 || dwServiceState == 0 ||
        dwServiceState > SERVICE_STATE_ALL || pcbBytesNeeded == nullptr || lpServicesReturned == nullptr ||
        (lpServices == nullptr && cbBufSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // No service here belongs to a load-order group: a group's name lists none.
    const bool anyGroup = pszGroupName == nullptr || pszGroupName[0] == '\0';
    std::vector<const host::mgr::Entry*> listed;
    for (const host::mgr::Entry& e : db.services) {
        const bool active = e.service.state != SERVICE_STOPPED;
        const bool stateWanted = (dwServiceState & (active ? SERVICE_ACTIVE : SERVICE_INACTIVE)) != 0;
        if (anyGroup && stateWanted && (e.service.serviceType & dwServiceType) != 0) {
            listed.push_back(&e);
        }
    }
    std::sort(listed.begin(), listed.end(), [](const host::mgr::Entry* a, const host::mgr::Entry* b) {
        return host::mgr::lower(a->service.name) < host::mgr::lower(b->service.name);
    });
    auto sizeOf = [](const host::mgr::Entry* e) {
        return static_cast<DWORD>(sizeof(ENUM_SERVICE_STATUS_PROCESSA) + e->service.name.size() + 1 +
                                  e->service.displayName.size() + 1);
    };
    // The records from the front of the buffer, their strings from its end.
    std::size_t at = lpResumeHandle != nullptr ? *lpResumeHandle : 0;
    DWORD returned = 0;
    DWORD front = 0;
    DWORD back = cbBufSize;
    for (; at < listed.size() && sizeOf(listed[at]) <= back - front; ++at, ++returned) {
        const host::mgr::Service& s = listed[at]->service;
        auto place = [&](const std::string& text) {
            back -= static_cast<DWORD>(text.size() + 1);
            std::memcpy(lpServices + back, text.c_str(), text.size() + 1);
            return reinterpret_cast<LPSTR>(lpServices + back);
        };
        const SERVICE_STATUS st = host::mgr::statusOf(*listed[at]);
        ENUM_SERVICE_STATUS_PROCESSA record{place(s.name),
                                            place(s.displayName),
                                            {st.dwServiceType, st.dwCurrentState, st.dwControlsAccepted,
                                             st.dwWin32ExitCode, st.dwServiceSpecificExitCode,
                                             st.dwCheckPoint, st.dwWaitHint, s.processId, 0}};
        std::memcpy(lpServices + front, &record, sizeof(record));
        front += sizeof(record);
    }
    *lpServicesReturned = returned;
    DWORD needed = 0;
    for (std::size_t rest = at; rest < listed.size(); ++rest) {
        needed += sizeOf(listed[rest]);
    }
    *pcbBytesNeeded = needed;
    if (lpResumeHandle != nullptr) {
        *lpResumeHandle = at < listed.size() ? static_cast<DWORD>(at) : 0;
    }
    if (at < listed.size()) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    return TRUE;
}

namespace host::mgr {
namespace {

// A service's process as OpenProcess gives it: it can be asked its times,
// and waited for with SYNCHRONIZE: it runs, so the wait times out (the
// stand-in's processes end only as services stop).
class ServiceProcess : public Object {
  public:
    ServiceProcess(std::uint64_t created, DWORD access) : created(created), access(access) {}
    DWORD wait(DWORD) override {
        if ((access & SYNCHRONIZE) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return WAIT_FAILED;
        }
        return WAIT_TIMEOUT;
    }
    const std::uint64_t created;
    const DWORD access;
};

} // namespace
} // namespace host::mgr

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
    if (host::shouldFail("OpenProcess")) {
        return nullptr;
    }
    std::uint64_t created = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        const auto e = std::find_if(db.services.begin(), db.services.end(), [dwProcessId](const auto& e) {
            return e.service.state != SERVICE_STOPPED && !e.service.processGone &&
                   e.service.processId == dwProcessId;
        });
        if (dwProcessId == 0 || e == db.services.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (!db.administrator) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        created = e->service.processCreated;
    }
    return host::makeHandle(std::make_shared<host::mgr::ServiceProcess>(created, dwDesiredAccess));
}

BOOL GetProcessTimes(HANDLE hProcess, FILETIME* lpCreationTime, FILETIME* lpExitTime, FILETIME* lpKernelTime,
                     FILETIME* lpUserTime) {
    if (host::shouldFail("GetProcessTimes")) {
        return FALSE;
    }
    const auto process = std::dynamic_pointer_cast<host::mgr::ServiceProcess>(host::lookup(hProcess));
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((process->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (lpCreationTime == nullptr || lpExitTime == nullptr || lpKernelTime == nullptr ||
        lpUserTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpCreationTime =
        FILETIME{static_cast<DWORD>(process->created), static_cast<DWORD>(process->created >> 32)};
    *lpExitTime = FILETIME{0, 0};
    *lpKernelTime = FILETIME{0, 0};
    *lpUserTime = FILETIME{0, 0};
    return TRUE;
}
