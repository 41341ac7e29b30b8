// vyxctl's service manager and event-log source code (see manager.h).
#include "manager.h"

#include <cstring>
#include <utility>
#include <vector>

namespace vyx::ctl {
namespace {

constexpr std::uint64_t kPollMs = 500;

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

DWORD queryBinaryPath(SC_HANDLE service, std::string& path, std::string* account = nullptr) {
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
    return 0;
}

DWORD startTypeOf(StartType start) {
    return start == StartType::demand ? SERVICE_DEMAND_START : SERVICE_AUTO_START;
}

} // namespace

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
    const char* account = s.account.empty() ? nullptr : s.account.c_str();
    const char* password = s.account.empty() ? nullptr : s.password.c_str();
    Handle service(CreateServiceA(manager.get(), s.name.c_str(), s.displayName.c_str(),
                                  SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS | DELETE,
                                  SERVICE_WIN32_OWN_PROCESS, startTypeOf(s.start), SERVICE_ERROR_NORMAL,
                                  s.binaryPath.c_str(), nullptr, nullptr, nullptr, account, password));
    if (!service) {
        return GetLastError();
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
        queryBinaryPath(o.service.get(), out.binaryPath);
    }
    return out;
}

DWORD stopService(const std::string& name, std::uint64_t boundMs, const std::function<void(DWORD)>& changed) {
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
    changed(last);
    SERVICE_STATUS answer{};
    if (!ControlService(o.service.get(), SERVICE_CONTROL_STOP, &answer)) {
        const DWORD error = GetLastError();
        // A service between two states takes no control: its own stop or start
        // may be under way, so it is waited for all the same.
        if (error == ERROR_SERVICE_NOT_ACTIVE) {
            return 0;
        }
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
            changed(last);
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
    };
    for (const auto& [code, text] : kTexts) {
        if (code == error) {
            return std::string(text) + " (error " + std::to_string(error) + ")";
        }
    }
    return "Windows error " + std::to_string(error);
}

} // namespace vyx::ctl
