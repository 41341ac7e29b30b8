// The name of the platform a benchmark ran on, as its table heads show it.
#pragma once

inline const char* benchPlatformName() {
#ifdef _WIN32
    return sizeof(void*) == 8 ? "Windows x64 (Wine)" : "Windows x86 (Wine)";
#else
    return "Linux host";
#endif
}
