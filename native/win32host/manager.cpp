// Host stand-in: the service manager as its clients see it. One database of
// installed services, handles that carry the access they were opened with,
// and the refusals of the real manager: no right, no such service, a name
// taken, a service marked for deletion, a control the state does not allow.
// A service marked for deletion goes once it is stopped and its last handle
// is closed.
#include "manager_control.h"

#include <algorithm>
#include <cstring>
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
};

struct Database {
    bool administrator = true;
    std::vector<Entry> services;
    std::map<std::string, int> stopsAccepted; // by lower-case name, kept after a deletion
    std::vector<std::string> accounts;        // lower case
    std::map<SC_HANDLE, Handle> handles;
    std::uintptr_t nextHandle = 0x5C00;
};

std::mutex lock;
Database db; // guarded by lock

bool sameName(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

bool knownAccount(const std::string& name) {
    const std::string account = lower(name);
    for (const char* own : {"localsystem", "nt authority\\localservice", "nt authority\\networkservice"}) {
        if (account == own) {
            return true;
        }
    }
    return std::find(db.accounts.begin(), db.accounts.end(), account) != db.accounts.end();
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

// One step of a stop being played out, taken at each status query.
void advance(Entry& e) {
    if (!e.stopping) {
        return;
    }
    const std::vector<DWORD> fallback{SERVICE_STOP_PENDING, SERVICE_STOPPED};
    const std::vector<DWORD>& script = e.stopScript.empty() ? fallback : e.stopScript;
    e.service.state = script[std::min(e.scriptAt, script.size() - 1)];
    ++e.scriptAt;
    if (e.service.state == SERVICE_STOPPED) {
        e.service.processId = 0;
        e.stopping = false;
    }
}

SERVICE_STATUS statusOf(const Service& s) {
    SERVICE_STATUS st{};
    st.dwServiceType = s.serviceType;
    st.dwCurrentState = s.state;
    st.dwControlsAccepted = s.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    st.dwWaitHint = s.state == SERVICE_STOP_PENDING ? 3000 : 0;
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
}

void setAdministrator(bool administrator) {
    std::lock_guard<std::mutex> g(lock);
    db.administrator = administrator;
}

bool isAdministrator() {
    std::lock_guard<std::mutex> g(lock);
    return db.administrator;
}

void addAccount(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    db.accounts.push_back(lower(name));
}

void addService(const Service& service) {
    std::lock_guard<std::mutex> g(lock);
    db.services.push_back(Entry{service, {}, 0, false});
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

SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                         LPCSTR lpBinaryPathName, LPCSTR, LPDWORD, LPCSTR, LPCSTR lpServiceStartName,
                         LPCSTR lpPassword) {
    if (host::shouldFail("CreateServiceA")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(lock);
    if (host::mgr::open(hSCManager, true, SC_MANAGER_CREATE_SERVICE) == nullptr) {
        return nullptr;
    }
    if (lpServiceName == nullptr || lpServiceName[0] == '\0' || std::strlen(lpServiceName) > 256 ||
        std::strpbrk(lpServiceName, "/\\") != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (lpBinaryPathName == nullptr || lpBinaryPathName[0] == '\0' || dwStartType > SERVICE_DISABLED ||
        (dwServiceType & ~SERVICE_WIN32) != 0 || dwServiceType == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (host::mgr::Entry* e = host::mgr::find(lpServiceName)) {
        SetLastError(e->service.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    const std::string display =
        lpDisplayName != nullptr && lpDisplayName[0] != '\0' ? lpDisplayName : lpServiceName;
    for (const host::mgr::Entry& e : db.services) {
        if (host::mgr::sameName(e.service.displayName, display) ||
            host::mgr::sameName(e.service.name, display)) {
            SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
            return nullptr;
        }
    }
    if (lpServiceStartName != nullptr && lpServiceStartName[0] != '\0' &&
        !host::mgr::knownAccount(lpServiceStartName)) {
        SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
        return nullptr;
    }
    host::mgr::Service s;
    s.name = lpServiceName;
    s.displayName = display;
    s.binaryPath = lpBinaryPathName;
    s.serviceType = dwServiceType;
    s.startType = dwStartType;
    s.errorControl = dwErrorControl;
    s.account = lpServiceStartName != nullptr ? lpServiceStartName : "";
    s.password = lpPassword != nullptr ? lpPassword : "";
    db.services.push_back(host::mgr::Entry{s, {}, 0, false});
    return host::mgr::newHandle({false, s.name, dwDesiredAccess});
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    if (host::shouldFail("OpenServiceA")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(lock);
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
    const SERVICE_STATUS st = host::mgr::statusOf(e->service);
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
        *lpServiceStatus = host::mgr::statusOf(e->service);
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return FALSE;
    }
    ++db.stopsAccepted[host::mgr::lower(e->service.name)];
    e->stopping = true;
    e->scriptAt = 0;
    e->service.state = SERVICE_STOP_PENDING;
    *lpServiceStatus = host::mgr::statusOf(e->service);
    return TRUE;
}

BOOL DeleteService(SC_HANDLE hService) {
    if (host::shouldFail("DeleteService")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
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
    if (db.handles.erase(hSCObject) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    host::mgr::dropDeleted();
    return TRUE;
}
