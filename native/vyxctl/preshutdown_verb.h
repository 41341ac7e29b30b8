// vyxctl's side of the service's pre-shutdown time-out (see
// winservice/preshutdown.h): set at install, shown by status and check
// against what the stop needs, and raised by its own verb, the command that
// status and check print when it is too low.
#pragma once

#include "check.h"
#include "win32.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vyx::ctl {

// After the service was created: raises its time-out to what the stop
// needs (never lowers a larger one) and says so on `out`.
void installPreshutdown(const std::string& name, std::FILE* out);
// What status says of it: the registered value against what the stop needs,
// and the command that fixes it when it is too low.
struct PreshutdownFacts {
    DWORD error = 0;            // why the registered value cannot be read; 0 when it is known
    DWORD registeredMs = 0;     // as registered
    std::uint64_t neededMs = 0; // maxtimeout + 30 s
    DWORD wantedMs = 0;         // what install asks for: the need, at most the cap
    std::string comparison;     // "10 s registered, the stop needs 35 s (...)"
    std::string fix;            // the command that raises it, when it is too low; else empty
};
PreshutdownFacts preshutdownFacts(const std::string& name, const std::string& folder);
// check: a warning when the registered value is lower than the stop needs.
void checkPreshutdown(const std::string& name, const std::string& folder, CheckReport& report);
// The command that raises it, as an administrator types it.
std::string preshutdownCommand(const std::string& folder);

} // namespace vyx::ctl
