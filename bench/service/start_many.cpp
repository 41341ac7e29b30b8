// vyx_start_many: starts many registered services at once and counts those
// that reach SERVICE_RUNNING (a benchmark's client, not a test).
//
//   vyx_start_many PREFIX COUNT [SUFFIX]
//
// Services PREFIX1SUFFIX ... PREFIXCOUNTSUFFIX are each asked to start by a thread of
// their own, all threads released together; then every status is polled
// until each service runs or has stopped, or 90 s have passed. Prints
// "running R of COUNT" and, for each service that does not run, its state
// and what its start request returned; then stops the running ones and
// waits (at most 90 s) until they have stopped. Exit code 0 unless the
// service control manager cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Start {
    SC_HANDLE service = nullptr;
    HANDLE go = nullptr;
    DWORD error = 0; // what StartServiceA left as the last error; 0: it succeeded
};

DWORD WINAPI startOne(LPVOID parameter) {
    auto* start = static_cast<Start*>(parameter);
    WaitForSingleObject(start->go, INFINITE);
    start->error = StartServiceA(start->service, 0, nullptr) ? 0 : GetLastError();
    return 0;
}

DWORD stateOf(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Polls until every service is in a state `done` accepts, or the time is up.
template <class Done> void waitAll(const std::vector<Start>& starts, Done done) {
    for (int round = 0; round < 900; ++round) {
        bool all = true;
        for (const Start& start : starts) {
            all = all && done(stateOf(start.service));
        }
        if (all) {
            return;
        }
        Sleep(100);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: vyx_start_many PREFIX COUNT [SUFFIX]\n");
        return 1;
    }
    const int count = std::atoi(argv[2]);
    const char* suffix = argc == 4 ? argv[3] : "";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        std::fprintf(stderr, "cannot open the service control manager: %lu\n", GetLastError());
        return 1;
    }
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<Start> starts(count > 0 ? count : 0);
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; ++i) {
        char name[160];
        std::snprintf(name, sizeof name, "%s%d%s", argv[1], i + 1, suffix);
        starts[i].service = OpenServiceA(manager, name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
        starts[i].go = go;
        if (starts[i].service == nullptr) {
            std::fprintf(stderr, "cannot open %s: %lu\n", name, GetLastError());
            return 1;
        }
        threads.push_back(CreateThread(nullptr, 0, startOne, &starts[i], 0, nullptr));
    }
    SetEvent(go);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    waitAll(starts, [](DWORD state) { return state == SERVICE_RUNNING || state == SERVICE_STOPPED; });
    int running = 0;
    std::string others;
    for (int i = 0; i < count; ++i) {
        const DWORD state = stateOf(starts[i].service);
        if (state == SERVICE_RUNNING) {
            ++running;
        } else {
            char line[160];
            std::snprintf(line, sizeof line, " %s%d%s (state %lu, start %lu)", argv[1], i + 1, suffix, state,
                          starts[i].error);
            others += line;
        }
    }
    std::printf("running %d of %d%s%s\n", running, count,
                others.empty() ? "" : "; not running:", others.c_str());
    std::fflush(stdout);
    for (const Start& start : starts) {
        SERVICE_STATUS status{};
        ControlService(start.service, SERVICE_CONTROL_STOP, &status);
    }
    waitAll(starts, [](DWORD state) { return state == SERVICE_STOPPED; });
    for (const Start& start : starts) {
        CloseServiceHandle(start.service);
    }
    CloseServiceHandle(manager);
    return 0;
}
