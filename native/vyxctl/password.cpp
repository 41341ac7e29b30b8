// The console password read (see password.h).
#include "password.h"

#include "win32.h"

#include <algorithm>
#include <string_view>

namespace vyx::ctl {
namespace {

constexpr std::size_t kPasswordMax = 256; // the longest the system takes

// The mode to put back when Ctrl+C ends the program during a read.
HANDLE savedInput = nullptr;
DWORD savedMode = 0;

BOOL WINAPI restoreOnCtrl(DWORD) {
    if (savedInput != nullptr) {
        SetConsoleMode(savedInput, savedMode);
    }
    return FALSE; // the program ends as it would have
}

} // namespace

PasswordRead readPassword(std::string& password) {
    wipe(password);
    password.clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) {
        return PasswordRead::notConsole;
    }
    savedInput = input;
    savedMode = mode;
    const bool guarded = SetConsoleCtrlHandler(restoreOnCtrl, TRUE) != 0;
    password.reserve(kPasswordMax); // no copy of it left behind by a reallocation
    PasswordRead result = PasswordRead::failed;
    if (SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT)) {
        char buf[64];
        for (;;) {
            DWORD n = 0;
            if (!ReadConsoleA(input, buf, sizeof(buf), &n, nullptr) || n == 0) {
                break; // failed, or the input ended before the line did
            }
            std::string_view got(buf, n);
            const std::size_t end = got.find_first_of("\r\n");
            const std::string_view part = got.substr(0, end);
            password.append(part.substr(0, kPasswordMax - std::min(kPasswordMax, password.size())));
            if (end != std::string_view::npos) {
                result = PasswordRead::done;
                break;
            }
        }
        volatile char* p = buf;
        for (std::size_t i = 0; i < sizeof(buf); ++i) {
            p[i] = 0;
        }
        SetConsoleMode(input, mode);
    }
    if (guarded) {
        SetConsoleCtrlHandler(restoreOnCtrl, FALSE);
    }
    savedInput = nullptr;
    if (result != PasswordRead::done) {
        wipe(password);
        password.clear();
    }
    return result;
}

void wipe(std::string& text) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        p[i] = 0;
    }
}

} // namespace vyx::ctl
