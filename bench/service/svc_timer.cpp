// svc_timer start|stop NAME: asks the service control manager to start (or
// stop) the service and polls its status every millisecond until it reports
// RUNNING (or STOPPED); prints the milliseconds that took and the service's
// process id. Exit code 0 on success, 1 on a failure or after 30 s.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: svc_timer start|stop NAME\n");
        return 1;
    }
    const bool start = std::strcmp(argv[1], "start") == 0;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, argv[2],
                                                          SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS)
                                           : nullptr;
    if (service == nullptr) {
        std::fprintf(stderr, "cannot open %s: %lu\n", argv[2], GetLastError());
        return 1;
    }
    LARGE_INTEGER frequency, begin, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    SERVICE_STATUS status{};
    if (start ? !StartServiceA(service, 0, nullptr)
              : !ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        std::fprintf(stderr, "%s failed: %lu\n", argv[1], GetLastError());
        return 1;
    }
    const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
    for (;;) {
        SERVICE_STATUS_PROCESS process{};
        DWORD needed = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process),
                             sizeof process, &needed);
        QueryPerformanceCounter(&now);
        const double ms = 1000.0 * static_cast<double>(now.QuadPart - begin.QuadPart) /
                          static_cast<double>(frequency.QuadPart);
        if (process.dwCurrentState == wanted) {
            std::printf("%.1f %lu\n", ms, process.dwProcessId);
            return 0;
        }
        if (ms > 30000) {
            std::fprintf(stderr, "timed out in state %lu\n", process.dwCurrentState);
            return 1;
        }
        Sleep(1);
    }
}
