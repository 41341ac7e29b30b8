// The Win32 seam of the service wrapper.
//
// The wrapper calls the Win32 functions by their own names. Built for Windows
// it gets them from <windows.h> and nothing stands in between; built on Linux
// it gets our own small stand-in (win32_host.h beside this file), which exists only so the
// very same code can be built and tested on the development machine.
//
// `vyx::clock` is the one name that differs: the wait loops need milliseconds
// of real time since process start. The Windows C runtime's clock() is exactly
// that; on Linux clock() counts processor time, so the host layer supplies it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ctime>
namespace vyx {
using ::clock;
} // namespace vyx
#else
#include "win32_host.h"
namespace vyx {
using host::clock;
} // namespace vyx
#endif
