// Formatted text for the programs' own output: the trace lines, the event-log
// messages and vyxctl's reports, all through the system C runtime's printf
// (win32.h says why). formatText always leaves a terminated string, cut to
// size - 1 characters; no caller needs the untruncated length.
#pragma once

#include "win32.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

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

} // namespace vyx
