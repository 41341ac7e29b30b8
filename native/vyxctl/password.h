// The password of a service account, read from the console with the echo off
// so it never shows and never stands on a command line. It is kept as the
// console gives it, in UTF-16, so that no code page stands between the
// typist and the service manager, in storage of its own that no copy or
// reallocation leaves behind, and wiped when it goes.
#pragma once

#include "win32.h"

#include <cstddef>

namespace vyx::ctl {

class Secret {
  public:
    static constexpr std::size_t kMax = 256; // the longest password the system takes

    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(); }

    // The text, ended by a zero.
    const WCHAR* text() const { return text_; }
    std::size_t size() const { return size_; }
    // Adds code units; false (nothing added) when the text would grow beyond kMax.
    bool append(const WCHAR* units, std::size_t count);
    // Overwrites every unit it may have held, and empties it.
    void wipe();

  private:
    WCHAR text_[kMax + 1] = {};
    std::size_t size_ = 0;
};

enum class PasswordRead {
    done,
    notConsole, // standard input is a pipe or a file: nothing was read
    tooLong,    // the line was longer than Secret::kMax: nothing kept
    failed,     // the echo could not be switched off, or the read failed
};

// Whether standard input is a console, where a password can be typed (not
// a pipe, a file, or the NUL device the MSI package gives vyxctl).
bool inputIsConsole();
// Reads one line typed at the console, without its line end, with the echo
// off; the console's mode is put back afterwards, also when Ctrl+C ends the
// program during the read.
PasswordRead readPassword(Secret& password);

} // namespace vyx::ctl
