// Formatted text for the programs' own output: the trace lines, the event-log
// messages and vyxctl's reports, all through the system C runtime's printf
// (win32.h says why). formatText always leaves a terminated string, cut to
// size - 1 characters; no caller needs the untruncated length.
#pragma once

#include "win32.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vyx {

inline void formatTextV(char* buffer, std::size_t size, const char* format, std::va_list args) {
    crtVsnprintf(buffer, size, format, args);
    buffer[size - 1] = '\0'; // the C runtime leaves a cut line unterminated
}

__attribute__((format(printf, 3, 4))) inline void formatText(char* buffer, std::size_t size,
                                                             const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    formatTextV(buffer, size, format, args);
    va_end(args);
}

__attribute__((format(printf, 2, 3))) inline int printText(std::FILE* file, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    int written = crtVfprintf(file, format, args);
    va_end(args);
    return written;
}

// `ms` in seconds to a tenth, the very text "%.1f" of ms / 1000.0 gives with
// mingw-w64's printf (the double's exact value rounded, a true tie to even),
// made in integers: msvcrt's %f rounds some ties the other way. Only an ms
// ending in 50 lies near a tie; the quotient then decides, compared exactly
// with ms / 1000 in integers: the double is mantissa * 2^exponent, and
// mantissa * 1000 against ms * 2^-exponent fits 64 bits (no long double,
// which is a plain double on some targets, Windows on Arm among them).
inline std::string secondsToTenth(DWORD ms) {
    volatile double seconds = ms / 1000.0; // rounded to a double as a printf argument is
    unsigned long tenths = ms / 100;
    const DWORD rest = ms % 100;
    if (rest > 50) {
        ++tenths;
    } else if (rest == 50) {
        int exponent = 0;
        const double fraction = std::frexp(seconds, &exponent); // seconds = fraction * 2^exponent
        // seconds = mantissa * 2^(exponent - 53), mantissa < 2^53; ms >= 50 puts
        // exponent in [-4, 23], so the shift is at most 57 and both sides stay below 2^64.
        const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        const std::uint64_t scaled = mantissa * 1000;
        const std::uint64_t exact = static_cast<std::uint64_t>(ms) << (53 - exponent);
        if (scaled > exact || (scaled == exact && tenths % 2 == 1)) {
            ++tenths;
        }
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace vyx
