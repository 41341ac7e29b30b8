// The console password read (see password.h).
#include "password.h"

namespace vyx::ctl {
namespace {

// The mode to put back when Ctrl+C ends the program during a read.
HANDLE savedInput = nullptr;
DWORD savedMode = 0;

BOOL WINAPI restoreOnCtrl(DWORD) {
    if (savedInput != nullptr) {
        SetConsoleMode(savedInput, savedMode);
    }
    return FALSE; // the program ends as it would have
}

void wipeUnits(WCHAR* units, std::size_t count) {
    volatile WCHAR* p = units;
    for (std::size_t i = 0; i < count; ++i) {
        p[i] = 0;
    }
}

} // namespace

bool Secret::append(const WCHAR* units, std::size_t count) {
    if (count > kMax - size_) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        text_[size_++] = units[i];
    }
    text_[size_] = 0;
    return true;
}

void Secret::wipe() {
    wipeUnits(text_, kMax + 1);
    size_ = 0;
}

namespace {

// The console standard input is, with its mode; null when it is none.
HANDLE consoleOf(DWORD& mode) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode) ? nullptr
                                                                                              : input;
}

} // namespace

bool inputIsConsole() {
    DWORD mode = 0;
    return consoleOf(mode) != nullptr;
}

PasswordRead readPassword(Secret& password) {
    password.wipe();
    DWORD mode = 0;
    HANDLE input = consoleOf(mode);
    if (input == nullptr) {
        return PasswordRead::notConsole;
    }
    savedInput = input;
    savedMode = mode;
    const bool guarded = SetConsoleCtrlHandler(restoreOnCtrl, TRUE) != 0;
    PasswordRead result = PasswordRead::failed;
    if (SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT)) {
        WCHAR buf[64];
        bool fits = true;
        for (;;) {
            DWORD n = 0;
            if (!ReadConsoleW(input, buf, sizeof(buf) / sizeof(buf[0]), &n, nullptr) || n == 0) {
                break; // failed, or the input ended before the line did
            }
            std::size_t end = 0;
            while (end < n && buf[end] != u'\r' && buf[end] != u'\n') {
                ++end;
            }
            fits = fits && password.append(buf, end);
            if (end < n) {
                result = fits ? PasswordRead::done : PasswordRead::tooLong;
                break;
            }
        }
        wipeUnits(buf, sizeof(buf) / sizeof(buf[0]));
        SetConsoleMode(input, mode);
    }
    if (guarded) {
        SetConsoleCtrlHandler(restoreOnCtrl, FALSE);
    }
    savedInput = nullptr;
    if (result != PasswordRead::done) {
        password.wipe();
    }
    return result;
}

} // namespace vyx::ctl
