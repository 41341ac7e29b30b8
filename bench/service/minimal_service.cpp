// The smallest services that can be measured beside VYXService, built three
// ways from this one file:
// - vyx_minimal_service: reports SERVICE_RUNNING at once, waits for a stop
//   control and reports SERVICE_STOPPED. No settings, no trace, no child
//   process, no thread of its own.
// - vyx_minimal_worker_service (VYX_BENCH_WORKER): the same with one worker
//   thread that waits for the stop, as the service's design must have one
//   (under Wine a thread costs about 1 MB resident).
// - vyx_minimal_rewrite_service (VYX_BENCH_WORKER and VYX_BENCH_REWRITE):
//   besides, before the dispatcher, it reads the .dat file beside its program
//   and writes it back whole through a temporary file pushed to the disk, as
//   VYXService rewrites its properties file at every start.
// - vyx_minimal_launch_service (VYX_BENCH_WORKER, VYX_BENCH_REWRITE and
//   VYX_BENCH_LAUNCH): besides, once it has reported RUNNING, its worker
//   launches the command on the file's "startcmd=" line and waits for it to
//   end, as VYXService launches its start command; so the many started at
//   once load the machine with the same child processes as VYXService does.
// The service's name in the table does not matter: the process runs one
// service of its own.
#include <windows.h>

#ifdef VYX_BENCH_REWRITE
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>
#endif

namespace {

SERVICE_STATUS status{};
SERVICE_STATUS_HANDLE handle = nullptr;
HANDLE stopped = nullptr;

void WINAPI handler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        status.dwCurrentState = SERVICE_STOPPED;
        SetEvent(stopped);
    }
    SetServiceStatus(handle, &status);
}

#ifdef VYX_BENCH_LAUNCH
std::string startCommand; // the .dat file's "startcmd=" value, read before the dispatcher

// The value of the line that begins with "startcmd=", up to its line end.
void keepStartCommand(const std::string& bytes) {
    const std::string key = "startcmd=";
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        if (bytes.compare(at, key.size(), key) == 0) {
            startCommand = bytes.substr(at + key.size(), end - at - key.size());
            if (!startCommand.empty() && startCommand.back() == '\r') {
                startCommand.pop_back();
            }
            return;
        }
        at = end + 1;
    }
}

void launchStartCommand() {
    if (startCommand.empty()) {
        return;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, startCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
#endif

#ifdef VYX_BENCH_WORKER
DWORD WINAPI worker(LPVOID) {
#ifdef VYX_BENCH_LAUNCH
    launchStartCommand();
#endif
    WaitForSingleObject(stopped, INFINITE);
    return 0;
}
#endif

void WINAPI serviceMain(DWORD, LPSTR*) {
    stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    handle = RegisterServiceCtrlHandlerA("minimalService", handler);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    SetServiceStatus(handle, &status);
#ifdef VYX_BENCH_WORKER
    HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
#else
    WaitForSingleObject(stopped, INFINITE);
#endif
}

#ifdef VYX_BENCH_REWRITE
// The program's path with its extension replaced by ".dat"; read whole and
// written back through "<file>.new", flushed to the disk, then put in its place.
void rewriteBesideProgram() {
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string path(program, length < MAX_PATH ? length : 0);
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) {
        return;
    }
    path = path.substr(0, dot) + ".dat";
    std::string bytes;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
            bytes.append(buffer, n);
        }
        std::fclose(in);
    }
#ifdef VYX_BENCH_LAUNCH
    keepStartCommand(bytes);
#endif
    const std::string temporary = path + ".new";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        return;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() &&
                         std::fflush(out) == 0 && _commit(_fileno(out)) == 0;
    if (std::fclose(out) == 0 && written) {
        MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
}
#endif

} // namespace

int main() {
#ifdef VYX_BENCH_REWRITE
    rewriteBesideProgram();
#endif
    char name[] = "minimalService";
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(GetLastError());
}
