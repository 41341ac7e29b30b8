// vyx_svc_control: a small client of the service control manager, for the
// tests and the benchmark under Wine.
//
//   vyx_svc_control start NAME   asks for a start, polls every millisecond until
//                                RUNNING; prints "<ms> <process id>"
//   vyx_svc_control stop NAME    sends a stop control, polls until STOPPED; same output
//   vyx_svc_control query NAME   prints the status record: "state S accepted A
//                                exit E specific X checkpoint C hint H"
//   vyx_svc_control watchstop NAME  sends a stop control and polls every 20 ms
//                                until STOPPED (at most 120 s), printing each
//                                record that differs from the one before:
//                                "state S checkpoint C hint H"
//   vyx_svc_control preshutdown NAME  prints the pre-shutdown time-out in ms
//   vyx_svc_control control NAME CODE  sends the one control and waits for
//                                nothing; prints "sent" or "refused <error>"
//
// Exit code 0 on success, 1 on a failure or after 30 s of polling.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                sizeof status, &needed) != FALSE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "control") == 0)) {
        std::fprintf(stderr, "usage: vyx_svc_control start|stop|query|watchstop|preshutdown NAME\n"
                             "       vyx_svc_control control NAME CODE\n");
        return 1;
    }
    const char* command = argv[1];
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr
                            ? OpenServiceA(manager, argv[2],
                                           SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS |
                                               SERVICE_QUERY_CONFIG | SERVICE_INTERROGATE)
                            : nullptr;
    if (service == nullptr) {
        std::fprintf(stderr, "cannot open %s: %lu\n", argv[2], GetLastError());
        return 1;
    }
    SERVICE_STATUS_PROCESS status{};
    if (std::strcmp(command, "control") == 0) {
        SERVICE_STATUS answer{};
        if (ControlService(service, std::strtoul(argv[3], nullptr, 10), &answer)) {
            std::printf("sent\n");
        } else {
            std::printf("refused %lu\n", GetLastError());
        }
        return 0;
    }
    if (std::strcmp(command, "preshutdown") == 0) {
        SERVICE_PRESHUTDOWN_INFO info{};
        DWORD needed = 0;
        if (!QueryServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, reinterpret_cast<LPBYTE>(&info),
                                  sizeof info, &needed)) {
            std::fprintf(stderr, "query failed: %lu\n", GetLastError());
            return 1;
        }
        std::printf("%lu\n", info.dwPreshutdownTimeout);
        return 0;
    }
    if (std::strcmp(command, "watchstop") == 0) {
        SERVICE_STATUS sent{};
        if (!ControlService(service, SERVICE_CONTROL_STOP, &sent)) {
            std::fprintf(stderr, "stop failed: %lu\n", GetLastError());
            return 1;
        }
        SERVICE_STATUS_PROCESS last{};
        for (int i = 0; i < 6000; ++i) {
            if (!query(service, status)) {
                std::fprintf(stderr, "query failed: %lu\n", GetLastError());
                return 1;
            }
            if (i == 0 || status.dwCurrentState != last.dwCurrentState ||
                status.dwCheckPoint != last.dwCheckPoint || status.dwWaitHint != last.dwWaitHint) {
                std::printf("state %lu checkpoint %lu hint %lu\n", status.dwCurrentState, status.dwCheckPoint,
                            status.dwWaitHint);
                std::fflush(stdout);
                last = status;
            }
            if (status.dwCurrentState == SERVICE_STOPPED) {
                return 0;
            }
            Sleep(20);
        }
        std::fprintf(stderr, "not stopped\n");
        return 1;
    }
    if (std::strcmp(command, "query") == 0) {
        if (!query(service, status)) {
            std::fprintf(stderr, "query failed: %lu\n", GetLastError());
            return 1;
        }
        std::printf("state %lu accepted %lu exit %lu specific %lu checkpoint %lu hint %lu\n",
                    status.dwCurrentState, status.dwControlsAccepted, status.dwWin32ExitCode,
                    status.dwServiceSpecificExitCode, status.dwCheckPoint, status.dwWaitHint);
        return 0;
    }

    const bool start = std::strcmp(command, "start") == 0;
    LARGE_INTEGER frequency, begin, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    SERVICE_STATUS sent{};
    if (start ? !StartServiceA(service, 0, nullptr) : !ControlService(service, SERVICE_CONTROL_STOP, &sent)) {
        std::fprintf(stderr, "%s failed: %lu\n", command, GetLastError());
        return 1;
    }
    const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
    for (;;) {
        query(service, status);
        QueryPerformanceCounter(&now);
        const double ms = 1000.0 * static_cast<double>(now.QuadPart - begin.QuadPart) /
                          static_cast<double>(frequency.QuadPart);
        if (status.dwCurrentState == wanted) {
            std::printf("%.1f %lu\n", ms, status.dwProcessId);
            return 0;
        }
        if (ms > 30000) {
            std::fprintf(stderr, "timed out in state %lu\n", status.dwCurrentState);
            return 1;
        }
        Sleep(1);
    }
}
