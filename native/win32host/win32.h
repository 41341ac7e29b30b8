// The Win32 seam of the service wrapper.
//
// The wrapper calls the Win32 functions by their own names. Built for Windows
// it gets them from <windows.h> and nothing stands in between; built on Linux
// it gets our own small stand-in (win32_host.h beside this file), which exists only so the
// very same code can be built and tested on the development machine.
//
// The names in `vyx` are the ones that differ:
// - `vyx::clock`: the wait loops need milliseconds of real time since process
//   start. The Windows C runtime's clock() is exactly that; on Linux clock()
//   counts processor time, so the host layer supplies it.
// - `vyx::crtVsnprintf` and `vyx::crtVfprintf`: the system C runtime's own
//   printf (msvcrt's _vsnprintf and vfprintf). The C++ headers of mingw-w64
//   route the plain names to mingw-w64's own, larger printf; ours needs only
//   %d, %lu, %llu, %08lx, %s and %.*s, which both print alike. On a cut
//   crtVsnprintf writes `size` characters without a terminating zero and
//   returns -1, as _vsnprintf does; the host layer does the same. Use them
//   through print.h, which terminates.
//   On Windows on Arm they are a printf of our own for those conversions
//   (small_printf.h), linked into the program, which takes the va_list
//   itself: Debian's Wine for arm64 builds its msvcrt as a Linux library,
//   which reads a va_list handed to it the Linux way and crashes on it
//   (Windows' own msvcrt does not). It cuts as _vsnprintf does.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include "small_printf.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
namespace vyx {
using ::clock;
#if defined(__aarch64__)
inline int crtVsnprintf(char* buffer, std::size_t size, const char* format, std::va_list args) {
    return smallVsnprintf(buffer, size, format, args);
}
inline int crtVfprintf(std::FILE* file, const char* format, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    char local[1024];
    long long length = smallFormat(local, sizeof local, format, args);
    char* text = local;
    if (length > static_cast<long long>(sizeof local)) {
        text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
        length = text != nullptr ? smallFormat(text, static_cast<std::size_t>(length), format, again) : -1;
    }
    va_end(again);
    if (length > 0 &&
        std::fwrite(text, 1, static_cast<std::size_t>(length), file) != static_cast<std::size_t>(length)) {
        length = -1;
    }
    if (text != local) {
        std::free(text);
    }
    return static_cast<int>(length);
}
#else
inline int crtVsnprintf(char* buffer, std::size_t size, const char* format, std::va_list args) {
    return ::_vsnprintf(buffer, size, format, args);
}
inline int crtVfprintf(std::FILE* file, const char* format, std::va_list args) {
    return ::__ms_vfprintf(file, format, args);
}
#endif
} // namespace vyx
#else
#include "win32_host.h"
namespace vyx {
using host::clock;
using host::crtVfprintf;
using host::crtVsnprintf;
} // namespace vyx
#endif
