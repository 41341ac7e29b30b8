// vyxctl's service manager and event-log source code (see manager.h).
#include "manager.h"

#include "account.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace vyx::ctl {
namespace {

constexpr std::uint64_t kPollMs = 500;
constexpr std::size_t kListBufferBytes = 64 * 1024; // the manager gives at most 256 KiB a call

// A service manager or service handle, closed when it goes.
class Handle {
  public:
    explicit Handle(SC_HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (h_ != nullptr) {
            CloseServiceHandle(h_);
        }
    }
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    SC_HANDLE h_;
};

// Opens this machine's manager and the named service with `access`; `error`
// tells why either failed (the manager opened, the service not: the service's error).
struct Opened {
    Handle manager;
    Handle service;
    DWORD error;
};

Opened openService(const std::string& name, DWORD access) {
    Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return {Handle(nullptr), Handle(nullptr), GetLastError()};
    }
    SC_HANDLE service = OpenServiceA(manager.get(), name.c_str(), access);
    const DWORD error = service == nullptr ? GetLastError() : 0;
    return {std::move(manager), Handle(service), error};
}

DWORD queryState(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed)) {
        return GetLastError();
    }
    return 0;
}

DWORD queryBinaryPath(SC_HANDLE service, std::string& path, std::string* account = nullptr,
                      DWORD* startType = nullptr) {
    DWORD needed = 0;
    if (QueryServiceConfigA(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return GetLastError();
    }
    // Aligned for the record at its start; the strings follow it.
    std::vector<std::uint64_t> buf(needed / sizeof(std::uint64_t) + 1);
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buf.data());
    if (!QueryServiceConfigA(service, config, static_cast<DWORD>(buf.size() * sizeof(std::uint64_t)),
                             &needed)) {
        return GetLastError();
    }
    path = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : "";
    if (account != nullptr) {
        *account = config->lpServiceStartName != nullptr ? config->lpServiceStartName : "";
    }
    if (startType != nullptr) {
        *startType = config->dwStartType;
    }
    return 0;
}

// "auto", "delayed" (auto, after the other auto-start services), "demand",
// "disabled", "boot" or "system".
std::string startTypeName(SC_HANDLE service, DWORD startType) {
    if (startType == SERVICE_AUTO_START) {
        SERVICE_DELAYED_AUTO_START_INFO delayed{};
        DWORD needed = 0;
        const bool known = QueryServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                                reinterpret_cast<LPBYTE>(&delayed), sizeof delayed, &needed);
        return known && delayed.fDelayedAutostart ? "delayed" : "auto";
    }
    static const char* const kNames[] = {"boot", "system", "auto", "demand", "disabled"};
    return startType < std::size(kNames) ? kNames[startType] : std::to_string(startType);
}

DWORD startTypeOf(StartType start) {
    return start == StartType::demand ? SERVICE_DEMAND_START : SERVICE_AUTO_START;
}

} // namespace

// Whether the process `processId` has ended: OpenProcess knows no process
// of that id (ERROR_INVALID_PARAMETER), or its handle is signalled, as a
// process's is once it ended. Where the id was given to a new process, that
// one counts as the service's: the answer errs on the side of "it runs".
bool processEnded(DWORD processId) {
    if (processId == 0) {
        return false;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

Registration queryRegistration(const std::string& name) {
    Registration reg;
    Opened o = openService(name, SERVICE_QUERY_CONFIG);
    reg.managerReachable = static_cast<bool>(o.manager);
    if (!o.service) {
        return reg;
    }
    reg.exists = true;
    queryBinaryPath(o.service.get(), reg.binaryPath, &reg.account);
    return reg;
}

DWORD createService(const NewService& s) {
    Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        return GetLastError();
    }
    const WideString name = widen(s.name);
    const WideString display = widen(s.displayName);
    const WideString binary = widen(s.binaryPath);
    const WideString account = widen(s.account);
    Handle service(CreateServiceW(
        manager.get(), name.c_str(), display.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS | DELETE,
        SERVICE_WIN32_OWN_PROCESS, startTypeOf(s.start), SERVICE_ERROR_NORMAL, binary.c_str(), nullptr,
        nullptr, nullptr, s.account.empty() ? nullptr : account.c_str(),
        s.password != nullptr ? s.password->text() : nullptr));
    const DWORD created = service ? 0 : GetLastError();
    if (s.password != nullptr) {
        s.password->wipe(); // the manager has it now, or will not need it
    }
    if (created != 0) {
        return created;
    }
    std::string text = s.description;
    SERVICE_DESCRIPTIONA description{text.data()};
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    DWORD error = 0;
    if (!ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
        error = GetLastError();
    } else if (s.start == StartType::delayed &&
               !ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteService(service.get()); // half a registration helps nobody
    }
    return error;
}

ServiceState queryService(const std::string& name) {
    ServiceState out;
    Opened o = openService(name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!o.service) {
        out.error = o.error;
        return out;
    }
    SERVICE_STATUS_PROCESS status{};
    out.error = queryState(o.service.get(), status);
    out.state = status.dwCurrentState;
    out.processId = status.dwProcessId;
    if (out.error == 0) {
        DWORD startType = 0;
        if (queryBinaryPath(o.service.get(), out.binaryPath, &out.account, &startType) == 0) {
            out.startType = startTypeName(o.service.get(), startType);
        }
    }
    return out;
}

DWORD stopService(const std::string& name, std::uint64_t boundMs, const StopWatch& watch) {
    Opened o = openService(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!o.service) {
        return o.error;
    }
    SERVICE_STATUS_PROCESS status{};
    if (DWORD error = queryState(o.service.get(), status)) {
        return error;
    }
    DWORD last = status.dwCurrentState;
    if (last == SERVICE_STOPPED) {
        return 0;
    }
    watch.changed(last);
    // A start (or a pause or continue) under way: the service takes no control
    // until it settles, and it is held to the pace it promised.
    if (last != SERVICE_RUNNING && last != SERVICE_PAUSED && last != SERVICE_STOP_PENDING) {
        watch.settling(status.dwWaitHint);
        std::uint64_t since = GetTickCount64();
        DWORD checkPoint = status.dwCheckPoint;
        DWORD waitHint = status.dwWaitHint;
        while (last != SERVICE_RUNNING && last != SERVICE_PAUSED && last != SERVICE_STOPPED &&
               last != SERVICE_STOP_PENDING) {
            // A tenth of the hint, between one and ten seconds, as the documentation advises.
            Sleep(std::clamp<DWORD>(waitHint / 10, 1000, 10000));
            if (DWORD error = queryState(o.service.get(), status)) {
                return error;
            }
            if (status.dwCurrentState != last) {
                last = status.dwCurrentState;
                watch.changed(last);
            }
            if (status.dwCheckPoint != checkPoint || status.dwWaitHint != waitHint) {
                since = GetTickCount64();
                checkPoint = status.dwCheckPoint;
                waitHint = status.dwWaitHint;
            } else if (GetTickCount64() - since > waitHint) {
                return ERROR_SERVICE_START_HANG;
            }
        }
        if (last == SERVICE_STOPPED) {
            return 0;
        }
    }
    SERVICE_STATUS answer{};
    if (last != SERVICE_STOP_PENDING && !ControlService(o.service.get(), SERVICE_CONTROL_STOP, &answer)) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE) {
            return 0;
        }
        // The service's process ended without the manager learning it (Wine's
        // manager after the process is killed): no stop can reach it.
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && processEnded(status.dwProcessId)) {
            if (watch.processGone) {
                watch.processGone(status.dwProcessId, error);
            }
            return ERROR_PROCESS_ABORTED;
        }
        // Between the query and the control the service moved to a pending
        // state (someone else's stop): that is waited for.
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
            return error;
        }
    }
    const std::uint64_t deadline = GetTickCount64() + boundMs;
    for (;;) {
        if (DWORD error = queryState(o.service.get(), status)) {
            return error;
        }
        if (status.dwCurrentState != last) {
            last = status.dwCurrentState;
            watch.changed(last);
        }
        if (last == SERVICE_STOPPED) {
            return 0;
        }
        if (GetTickCount64() >= deadline) {
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        Sleep(static_cast<DWORD>(kPollMs));
    }
}

DWORD registeredPath(const std::string& name, std::string& binaryPath) {
    Opened o = openService(name, SERVICE_QUERY_CONFIG);
    return o.service ? queryBinaryPath(o.service.get(), binaryPath) : o.error;
}

DWORD listServices(std::vector<ListedService>& services) {
    services.clear();
    Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) {
        return GetLastError();
    }
    // The list comes in parts as the buffer holds them; the resume handle
    // says where the next part begins. Aligned for the records at its start.
    std::vector<std::uint64_t> buf(kListBufferBytes / sizeof(std::uint64_t));
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0;
        DWORD returned = 0;
        const BOOL whole = EnumServicesStatusExA(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                                 SERVICE_STATE_ALL, reinterpret_cast<LPBYTE>(buf.data()),
                                                 static_cast<DWORD>(buf.size() * sizeof(std::uint64_t)),
                                                 &needed, &returned, &resume, nullptr);
        const DWORD error = whole ? 0 : GetLastError();
        if (!whole && error != ERROR_MORE_DATA) {
            return error;
        }
        const auto* listed = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buf.data());
        for (DWORD i = 0; i < returned; ++i) {
            services.push_back({listed[i].lpServiceName, ""});
        }
        if (whole) {
            break;
        }
        if (returned == 0) { // not even one entry fit: room for the rest
            buf.resize(needed / sizeof(std::uint64_t) + 1);
        }
    }
    for (ListedService& s : services) {
        Handle service(OpenServiceA(manager.get(), s.name.c_str(), SERVICE_QUERY_CONFIG));
        if (service) {
            queryBinaryPath(service.get(), s.binaryPath);
        }
    }
    return 0;
}

DWORD deleteService(const std::string& name) {
    Opened o = openService(name, DELETE);
    if (!o.service) {
        return o.error;
    }
    return DeleteService(o.service.get()) ? 0 : GetLastError();
}

std::string eventSourceKey(const std::string& name) {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

DWORD registerEventSource(const std::string& name, const std::string& messageFile) {
    HKEY key = nullptr;
    LSTATUS error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, eventSourceKey(name).c_str(), 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return static_cast<DWORD>(error);
    }
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    error = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(messageFile.c_str()),
                           static_cast<DWORD>(messageFile.size() + 1));
    if (error == ERROR_SUCCESS) {
        error = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                               sizeof(types));
    }
    RegCloseKey(key);
    return static_cast<DWORD>(error);
}

DWORD removeEventSource(const std::string& name) {
    const LSTATUS error = RegDeleteKeyA(HKEY_LOCAL_MACHINE, eventSourceKey(name).c_str());
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(error);
}

std::string eventMessageFile(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, eventSourceKey(name).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return "";
    }
    std::vector<char> buf(MAX_PATH + 1);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buf.size() - 1);
    LSTATUS error = RegQueryValueExA(key, "EventMessageFile", nullptr, &type,
                                     reinterpret_cast<LPBYTE>(buf.data()), &size);
    if (error == ERROR_MORE_DATA) {
        buf.resize(size + 1);
        size = static_cast<DWORD>(buf.size() - 1);
        error = RegQueryValueExA(key, "EventMessageFile", nullptr, &type,
                                 reinterpret_cast<LPBYTE>(buf.data()), &size);
    }
    RegCloseKey(key);
    if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return "";
    }
    // A stored string need not end in its zero: the size read is what counts.
    std::string file(buf.data(), std::min<std::size_t>(size, buf.size() - 1));
    return file.substr(0, file.find('\0'));
}

const char* stateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    default:
        return "UNKNOWN";
    }
}

std::string errorText(DWORD error) {
    static const std::pair<DWORD, const char*> kTexts[] = {
        {ERROR_ACCESS_DENIED, "access denied (run vyxctl from a command prompt started as administrator)"},
        {ERROR_SERVICE_DOES_NOT_EXIST, "no such service"},
        {ERROR_SERVICE_EXISTS, "a service of that name already exists"},
        {ERROR_SERVICE_MARKED_FOR_DELETE,
         "the service is marked for deletion (close the Services console and any program holding it)"},
        {ERROR_DUPLICATE_SERVICE_NAME, "another service already has that display name"},
        {ERROR_INVALID_SERVICE_ACCOUNT, "the account name is not valid, or its password is wrong"},
        {ERROR_INVALID_NAME, "the service name is not valid"},
        {ERROR_SERVICE_REQUEST_TIMEOUT, "the service did not stop in time"},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "the service cannot take a control now"},
        {ERROR_SERVICE_START_HANG, "the service hung in its start"},
        {ERROR_NONE_MAPPED, "no account of that name is known"},
    };
    for (const auto& [code, text] : kTexts) {
        if (code == error) {
            return std::string(text) + " (error " + std::to_string(error) + ")";
        }
    }
    return "Windows error " + std::to_string(error);
}

} // namespace vyx::ctl
