// Host stand-in: the console that vyxctl reads a password from, text in the
// ANSI code page (UTF-8 on the host) made wide, and a clock that only
// sleeping advances. The console is what a test typed, handed out in UTF-16;
// its mode is kept as the program set it, and each read notes the mode it
// read under, so a test sees whether the echo was off.
#include "manager_control.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <cwctype>
#include <locale.h>

namespace host::mgr {
namespace {

HANDLE const kConsoleInput = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xC0C0));
HANDLE const kConsoleOutput = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xC0C4));

struct Console {
    bool isConsole = true;
    DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    std::u16string typed;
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
    con.typed += utf16(text);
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

BOOL ReadConsoleW(HANDLE hConsoleInput, LPVOID lpBuffer, DWORD nNumberOfCharsToRead,
                  LPDWORD lpNumberOfCharsRead, LPVOID) {
    if (host::shouldFail("ReadConsoleW")) {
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
        const std::size_t end = con.typed.find(u'\n');
        n = end == std::u16string::npos ? n : end + 1;
    }
    n = std::min<std::size_t>(n, nNumberOfCharsToRead);
    std::memcpy(lpBuffer, con.typed.data(), n * sizeof(WCHAR));
    con.typed.erase(0, n);
    *lpNumberOfCharsRead = static_cast<DWORD>(n);
    return TRUE;
}

int LCMapStringW(LCID locale, DWORD flags, LPCWSTR source, int sourceLength, LPWSTR target,
                 int targetLength) {
    if (locale != LOCALE_INVARIANT || flags != LCMAP_UPPERCASE || source == nullptr || sourceLength <= 0 ||
        targetLength < 0) {
        SetLastError(ERROR_INVALID_PARAMETER); // not modelled: another locale or mapping
        return 0;
    }
    if (targetLength == 0) {
        return sourceLength;
    }
    if (target == nullptr || targetLength < sourceLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (unicode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER); // the host lacks the case table
        return 0;
    }
    for (int i = 0; i < sourceLength; ++i) {
        const WCHAR unit = source[i];
        const wint_t upper = unit >= 0xD800 && unit <= 0xDFFF ? unit : towupper_l(unit, unicode);
        target[i] = upper > 0xFFFF ? unit : static_cast<WCHAR>(upper);
    }
    return sourceLength;
}

namespace {

// Windows' code page 1252: Latin-1 but for 0x80 to 0x9F; the five bytes it
// leaves undefined convert to the C1 control of their number, as Windows'
// table has it.
std::u16string cp1252(std::string_view bytes) {
    static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::u16string wide;
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        wide += c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c);
    }
    return wide;
}

} // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if ((CodePage != CP_ACP && CodePage != CP_UTF8) || dwFlags != 0 || lpMultiByteStr == nullptr ||
        cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t bytes =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    const UINT page = CodePage == CP_ACP ? GetACP() : CodePage;
    if (page != CP_UTF8 && page != 1252) {
        SetLastError(ERROR_INVALID_PARAMETER); // no other code page is modelled
        return 0;
    }
    const std::u16string wide = page == CP_UTF8 ? host::mgr::utf16(std::string(lpMultiByteStr, bytes))
                                                : cp1252(std::string_view(lpMultiByteStr, bytes));
    if (cchWideChar == 0) {
        return static_cast<int>(wide.size());
    }
    if (lpWideCharStr == nullptr || wide.size() > static_cast<std::size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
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

// The clock starts at a day's worth of milliseconds, as a machine that has
// run a while shows, and moves on only when the program sleeps.
std::uint64_t GetTickCount64() {
    constexpr std::uint64_t kBoot = 86400000;
    std::lock_guard<std::mutex> g(lock);
    return kBoot + con.slept;
}
