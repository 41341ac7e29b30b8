// The smallest service that can be measured beside VYXService: it reports
// SERVICE_RUNNING at once, waits for a stop control and reports
// SERVICE_STOPPED. No settings, no trace, no child process.
#include <windows.h>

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

void WINAPI serviceMain(DWORD, LPSTR*) {
    stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    handle = RegisterServiceCtrlHandlerA("minimalService", handler);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    SetServiceStatus(handle, &status);
    WaitForSingleObject(stopped, INFINITE);
}

} // namespace

int main() {
    char name[] = "minimalService";
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(GetLastError());
}
