// Host stand-in: the console that vyxctl reads a password from, the path of
// the running program, and a clock that sleeping advances. The console is
// what a test typed; its mode is kept as the program set it, and each read
// notes the mode it read under, so a test sees whether the echo was off.
#include "manager_control.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>
#include <mutex>
#include <unistd.h>

namespace host::mgr {
namespace {

HANDLE const kConsoleInput = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xC0C0));
HANDLE const kConsoleOutput = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xC0C4));

struct Console {
    bool isConsole = true;
    DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    std::string typed;
    std::vector<DWORD> modesAtReads;
    std::vector<PHANDLER_ROUTINE> ctrlHandlers;
    std::function<void()> duringRead;
    std::uint64_t slept = 0;
};

std::mutex lock;
Console con; // guarded by lock

} // namespace

void resetConsole() {
    std::lock_guard<std::mutex> g(lock);
    con = Console{};
}

void setConsole(bool isConsole, DWORD mode) {
    std::lock_guard<std::mutex> g(lock);
    con.isConsole = isConsole;
    con.mode = mode;
}

void type(const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    con.typed += text;
}

DWORD consoleMode() {
    std::lock_guard<std::mutex> g(lock);
    return con.mode;
}

std::vector<DWORD> modesAtReads() {
    std::lock_guard<std::mutex> g(lock);
    return con.modesAtReads;
}

bool pressCtrlC() {
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        std::lock_guard<std::mutex> g(lock);
        handlers = con.ctrlHandlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if ((*it)(0)) { // CTRL_C_EVENT
            return true;
        }
    }
    return false;
}

void whileReading(std::function<void()> action) {
    std::lock_guard<std::mutex> g(lock);
    con.duringRead = std::move(action);
}

std::uint64_t slept() {
    std::lock_guard<std::mutex> g(lock);
    return con.slept;
}

} // namespace host::mgr

using host::mgr::con;
using host::mgr::lock;

HANDLE GetStdHandle(DWORD nStdHandle) {
    if (host::shouldFail("GetStdHandle")) {
        return INVALID_HANDLE_VALUE;
    }
    if (nStdHandle == STD_INPUT_HANDLE) {
        return host::mgr::kConsoleInput;
    }
    if (nStdHandle == STD_OUTPUT_HANDLE) {
        return host::mgr::kConsoleOutput;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
    if (host::shouldFail("GetConsoleMode")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    if (hConsoleHandle != host::mgr::kConsoleInput || !con.isConsole || lpMode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpMode = con.mode;
    return TRUE;
}

BOOL SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    if (host::shouldFail("SetConsoleMode")) {
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    if (hConsoleHandle != host::mgr::kConsoleInput || !con.isConsole) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Echo is a line-input feature: the console refuses it without line input.
    if ((dwMode & ENABLE_ECHO_INPUT) != 0 && (dwMode & ENABLE_LINE_INPUT) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    con.mode = dwMode;
    return TRUE;
}

BOOL ReadConsoleA(HANDLE hConsoleInput, LPVOID lpBuffer, DWORD nNumberOfCharsToRead,
                  LPDWORD lpNumberOfCharsRead, LPVOID) {
    if (host::shouldFail("ReadConsoleA")) {
        return FALSE;
    }
    std::function<void()> during;
    {
        std::lock_guard<std::mutex> g(lock);
        during = std::exchange(con.duringRead, nullptr);
    }
    if (during) {
        during(); // what happens while the program waits for the typist
    }
    std::lock_guard<std::mutex> g(lock);
    if (hConsoleInput != host::mgr::kConsoleInput || !con.isConsole || lpNumberOfCharsRead == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    con.modesAtReads.push_back(con.mode);
    // With line input a read gives at most one line (with its CR LF), else what was typed.
    std::size_t n = con.typed.size();
    if ((con.mode & ENABLE_LINE_INPUT) != 0) {
        const std::size_t end = con.typed.find('\n');
        n = end == std::string::npos ? n : end + 1;
    }
    n = std::min<std::size_t>(n, nNumberOfCharsToRead);
    std::memcpy(lpBuffer, con.typed.data(), n);
    con.typed.erase(0, n);
    *lpNumberOfCharsRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    if (host::shouldFail("SetConsoleCtrlHandler")) {
        return FALSE;
    }
    if (HandlerRoutine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER); // the ignore-Ctrl+C form is not modelled
        return FALSE;
    }
    std::lock_guard<std::mutex> g(lock);
    auto& handlers = con.ctrlHandlers;
    if (Add) {
        handlers.push_back(HandlerRoutine);
        return TRUE;
    }
    auto it = std::find(handlers.rbegin(), handlers.rend(), HandlerRoutine);
    if (it == handlers.rend()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    handlers.erase(std::next(it).base());
    return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
    std::lock_guard<std::mutex> g(lock);
    con.slept += dwMilliseconds;
}

std::uint64_t GetTickCount64() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::lock_guard<std::mutex> g(lock);
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
           con.slept;
}
