// Server process control: runs the start, stop and kill command lines as
// child processes, waits on the start and stop commands within `maxtimeout`,
// learns `starttime` from each start and raises `maxtimeout` by
// `incrementval` when the stop command outlasts it.
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>

namespace vyx {

// Runs and watches the start command, then adapts starttime.
void startVYX();
// The midpoint of starttime and the measured seconds, nearer the old value on a half.
std::uint32_t calculateNewTimeValue(std::uint32_t seconds);
// Runs and watches the stop command, raising maxtimeout when it is still running at the limit.
void stopVYX();
// Runs the kill command without waiting for it.
void killProcess();

} // namespace vyx
