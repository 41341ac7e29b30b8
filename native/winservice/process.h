// Server process control: runs the start, stop and kill command lines as
// child processes, waits on the start and stop commands within `maxtimeout`,
// learns `starttime` from each start and raises `maxtimeout` by
// `incrementval` when the stop command outlasts it. A command that cannot be
// launched is a failure: traced as "CreateProcess failed w/err 0x%08lx: %s"
// with its line, written to the event log, and nothing is learned from it;
// so is one that ends with an exit code other than 0 ("startcmd ended with
// exit code 64", in the trace and as an error entry in the event log).
//
// Times are whole seconds compared and halved as unsigned 32-bit numbers and
// printed with "%d"; the wait loops read vyx::clock() (milliseconds of real
// time since process start).
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>

namespace vyx {

// Runs and watches the start command, then adapts starttime.
void startVYX();
// The midpoint of starttime and the measured seconds, nearer the old value on a half.
std::uint32_t calculateNewTimeValue(std::uint32_t seconds);
// Runs and watches the stop command, raising maxtimeout when it is still
// running at the limit; that is also a warning entry in the event log,
// "stopcmd outlasted maxtimeout <old> s: the kill command is run; maxtimeout
// raised to <new>".
void stopVYX();
// Runs the kill command without waiting for it; an empty one is traced and
// nothing more. Its exit code is looked at once, right after its launch.
void killProcess();
// A command's exit status: false for 0 or STILL_ACTIVE; otherwise a failure,
// traced and written to the event log as an error entry
// "<key> ended with exit code <decimal>", and true.
bool endedWithError(const char* key, DWORD exitStatus);
// Tests only: a function run between the kill command's launch and the look
// at its exit code (null: none).
void setKillLaunchedHook(void (*hook)(HANDLE process));

// One started command; all empty or zero when it could not be started, and
// then `error` holds what GetLastError gave.
struct LaunchedCommand {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    DWORD processId = 0;
    DWORD error = 0;
};

// Starts one command line as it stands (no command interpreter in front).
LaunchedCommand launchCommand(const std::string& commandLine);
// Releases both handles of a launched command; the command goes on running.
void closeCommand(LaunchedCommand& command);

// Which progress line a wait writes at each poll below the limit.
enum class ProgressLine {
    start, // "Process ID %d still active: seconds [%d]"
    stop,  // "Process ID %d still active: seconds [%d] procStatus [%d]"
};

struct WaitResult {
    std::uint32_t seconds = 0; // elapsed whole seconds at the last poll
    DWORD exitStatus = 0;      // last status read; STILL_ACTIVE when the command outlasted the wait
};

// Watches a launched command, polling once a second, until it ends, a status
// query fails or the elapsed seconds reach maxtimeout. Never stops the command.
WaitResult waitForCommand(HANDLE process, DWORD processId, std::int32_t startReading, ProgressLine progress);

// Whole seconds from `startReading` to `now` (milliseconds, signed 32-bit
// difference): exactly 0 ms counts as 2, otherwise truncated toward zero.
std::uint32_t elapsedSeconds(std::int32_t startReading, std::int32_t now);
// The same, up to the present clock reading.
std::uint32_t elapsedSeconds(std::int32_t startReading);
// The present clock reading as the wait loops keep it.
std::int32_t clockReading();

} // namespace vyx
