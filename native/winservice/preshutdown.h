// The pre-shutdown time-out: how long Windows waits at the machine's
// shutdown for a service that accepts the pre-shutdown control to report
// STOPPED (SERVICE_CONFIG_PRESHUTDOWN_INFO, 10 s on current Windows unless
// set). The service's stop needs `maxtimeout` for the stop command and a
// margin for the kill command, the rewrite and the reports; a pre-shutdown
// service holds up the whole machine's shutdown, so the value asked for is
// bounded. Shared by the service (raised at its start where it may) and
// vyxctl (set at install, shown by status and check, fixed by its own verb).
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>

namespace vyx {

inline constexpr DWORD kStopMarginMs = 30000;      // beyond maxtimeout
inline constexpr DWORD kPreshutdownCapMs = 600000; // at most 10 minutes of a machine's shutdown

// What the stop needs: maxtimeout (a negative one counts as 0) and 30 s.
std::uint64_t stopNeedsMs(std::int32_t maxtimeout);
// The value asked for: what the stop needs, at most kPreshutdownCapMs.
DWORD preshutdownWantedMs(std::int32_t maxtimeout);

// The registered value of an open service (SERVICE_QUERY_CONFIG); 0 or the error.
DWORD queryPreshutdownTimeout(SC_HANDLE service, DWORD& ms);
// Sets it (SERVICE_CHANGE_CONFIG); 0 or the error.
DWORD setPreshutdownTimeout(SC_HANDLE service, DWORD ms);

// The service at its start: raises the registered value of the service
// `name` to preshutdownWantedMs(maxtimeout) when it is lower and the
// service's account may change it ("Pre-shutdown time-out raised from A to B
// ms" in the trace); never lowers it. When it cannot, one trace line and one
// warning entry in the event log say so.
void raisePreshutdownTimeout(const std::string& name);

} // namespace vyx
