// The pre-shutdown time-out (see preshutdown.h).
#include "preshutdown.h"

#include "event_log.h"
#include "files.h"
#include "print.h"
#include "settings.h"
#include "trace.h"

#include <algorithm>
#include <cstdio>

namespace vyx {
namespace {

#ifdef _WIN32
constexpr const char* kFolderSeparator = "\\";
#else
constexpr const char* kFolderSeparator = "/";
#endif

} // namespace

std::uint64_t stopNeedsMs(std::int32_t maxtimeout) {
    return static_cast<std::uint64_t>(std::max<std::int32_t>(0, maxtimeout)) * 1000 + kStopMarginMs;
}

DWORD preshutdownWantedMs(std::int32_t maxtimeout) {
    return static_cast<DWORD>(std::min<std::uint64_t>(stopNeedsMs(maxtimeout), kPreshutdownCapMs));
}

DWORD queryPreshutdownTimeout(SC_HANDLE service, DWORD& ms) {
    SERVICE_PRESHUTDOWN_INFO info{};
    DWORD needed = 0;
    if (!QueryServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, reinterpret_cast<LPBYTE>(&info),
                              sizeof(info), &needed)) {
        return GetLastError();
    }
    ms = info.dwPreshutdownTimeout;
    return 0;
}

DWORD setPreshutdownTimeout(SC_HANDLE service, DWORD ms) {
    SERVICE_PRESHUTDOWN_INFO info{ms};
    return ChangeServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info) ? 0 : GetLastError();
}

void raisePreshutdownTimeout(const std::string& name) {
    const DWORD wanted = preshutdownWantedMs(settings.maxtimeout.load());
    DWORD error = 0;
    DWORD registered = 0;
    bool raised = false;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = nullptr;
    if (manager == nullptr) {
        error = GetLastError();
    } else {
        service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
        const bool mayChange = service != nullptr;
        // An account that may not change its own service may still read it.
        if (service == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
            service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_CONFIG);
        }
        error = service == nullptr ? GetLastError() : queryPreshutdownTimeout(service, registered);
        if (error == 0 && registered < wanted) {
            error = mayChange ? setPreshutdownTimeout(service, wanted) : ERROR_ACCESS_DENIED;
            raised = error == 0;
        }
    }
    if (raised) {
        traceFormat("Pre-shutdown time-out raised from %lu to %lu ms", static_cast<unsigned long>(registered),
                    static_cast<unsigned long>(wanted));
    } else if (error != 0) {
        // vyxctl.exe lies beside the service's files: the line names both by
        // their full paths, quoted (a drive's root doubles its backslash, which
        // would escape the closing quote).
        const std::string folder = folderPart(settings.propFilePath);
        const bool root = !folder.empty() && folder.back() == kFolderSeparator[0];
        char text[1024];
        formatText(
            text, sizeof text,
            "The pre-shutdown time-out of %s (%lu ms) cannot be raised to %lu ms (error %lu): a stop "
            "at the machine's shutdown may be cut; run as administrator: \"%s%svyxctl.exe\" preshutdown "
            "\"%s%s\"",
            name.c_str(), static_cast<unsigned long>(registered), static_cast<unsigned long>(wanted),
            static_cast<unsigned long>(error), folder.c_str(), root ? "" : kFolderSeparator, folder.c_str(),
            root ? kFolderSeparator : "");
        writeTrace(text);
        SvcReportText(EVENTLOG_WARNING_TYPE, text);
    }
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    if (manager != nullptr) {
        CloseServiceHandle(manager);
    }
}

} // namespace vyx
