// Server process control. Each operation owns the handles of the command it
// launched and closes them as soon as it stops watching; the commands
// themselves are never stopped. `starttime` and `maxtimeout` are atomics:
// the start wait (worker thread) and the stop wait (stop thread) may run at
// once, and the properties writer reads both.
#include "process.h"

#include "event_log.h"
#include "print.h"
#include "settings.h"
#include "trace.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace vyx {
namespace {

int asPrinted(std::uint32_t value) {
    return static_cast<int>(value);
}

void traceProgress(ProgressLine progress, DWORD processId, std::uint32_t seconds, DWORD exitStatus) {
    if (progress == ProgressLine::start) {
        traceFormat("Process ID %d still active: seconds [%d]", asPrinted(processId), asPrinted(seconds));
    } else {
        traceFormat("Process ID %d still active: seconds [%d] procStatus [%d]", asPrinted(processId),
                    asPrinted(seconds), asPrinted(exitStatus));
    }
}

// Whether the command was launched; when not, the failure is traced with the
// command line and its error code and reported under `what` (the key of the
// command, so the event log names the line to mend).
bool launched(const LaunchedCommand& command, const std::string& commandLine, const char* what) {
    if (command.process != nullptr) {
        return true;
    }
    traceFormat("CreateProcess failed w/err 0x%08lx: %s", static_cast<unsigned long>(command.error),
                commandLine.c_str());
    SvcReportEvent(what, command.error);
    return false;
}

// Launches, watches and releases one command: the shared middle of startVYX
// and stopVYX. Nothing when the command could not be launched.
std::optional<WaitResult> runAndWatch(const std::string& commandLine, const char* what,
                                      std::int32_t startReading, ProgressLine progress) {
    LaunchedCommand command = launchCommand(commandLine);
    if (!launched(command, commandLine, what)) {
        return std::nullopt;
    }
    const WaitResult result = waitForCommand(command.process, command.processId, startReading, progress);
    closeCommand(command);
    return result;
}

// Runs between the kill command's launch and the look at its exit code (tests only).
void (*killLaunchedHook)(HANDLE process) = nullptr;

} // namespace

void setKillLaunchedHook(void (*hook)(HANDLE process)) {
    killLaunchedHook = hook;
}

bool endedWithError(const char* key, DWORD exitStatus) {
    if (exitStatus == 0 || exitStatus == STILL_ACTIVE) {
        return false;
    }
    char text[64];
    formatText(text, sizeof text, "%s ended with exit code %lu", key, static_cast<unsigned long>(exitStatus));
    writeTrace(text);
    SvcReportText(EVENTLOG_ERROR_TYPE, text);
    return true;
}

std::int32_t clockReading() {
    return static_cast<std::int32_t>(vyx::clock());
}

std::uint32_t elapsedSeconds(std::int32_t startReading, std::int32_t now) {
    // The difference wraps as the 32-bit clock does; unsigned arithmetic keeps it defined.
    const auto difference =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(startReading));
    if (difference == 0) {
        return 2;
    }
    return static_cast<std::uint32_t>(difference / 1000);
}

std::uint32_t elapsedSeconds(std::int32_t startReading) {
    return elapsedSeconds(startReading, clockReading());
}

LaunchedCommand launchCommand(const std::string& commandLine) {
    PROCESS_INFORMATION info{};
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        LaunchedCommand failed;
        failed.error = GetLastError();
        return failed;
    }
    return {info.hProcess, info.hThread, info.dwProcessId, 0};
}

void closeCommand(LaunchedCommand& command) {
    if (command.process != nullptr) {
        CloseHandle(command.process);
    }
    if (command.thread != nullptr) {
        CloseHandle(command.thread);
    }
    command = {};
}

WaitResult waitForCommand(HANDLE process, DWORD processId, std::int32_t startReading, ProgressLine progress) {
    WaitResult result;
    bool watching = GetExitCodeProcess(process, &result.exitStatus) != 0;
    if (result.exitStatus != STILL_ACTIVE) {
        return result;
    }
    for (;;) {
        if (!watching) {
            break;
        }
        WaitForSingleObject(process, 1000);
        watching = GetExitCodeProcess(process, &result.exitStatus) != 0;
        result.seconds = elapsedSeconds(startReading);
        if (result.seconds < static_cast<std::uint32_t>(settings.maxtimeout.load())) {
            traceProgress(progress, processId, result.seconds, result.exitStatus);
        } else {
            watching = false;
        }
        if (result.exitStatus != STILL_ACTIVE) {
            break;
        }
    }
    return result;
}

void startVYX() {
    const std::int32_t startReading = clockReading();
    traceEnter("startVYX");
    traceFormat("CreateProcess calling: %s", settings.startfullPath.c_str());
    const std::optional<WaitResult> result =
        runAndWatch(settings.startfullPath, "CreateProcess startcmd", startReading, ProgressLine::start);
    // A start command that failed has not started the server: nothing is learned from it.
    if (result && !endedWithError("startcmd", result->exitStatus)) {
        traceFormat("StartVYX seconds = %d\n", asPrinted(result->seconds));
        settings.starttime = static_cast<std::int32_t>(calculateNewTimeValue(result->seconds));
        traceFormat("\nServer %s started after %d seconds", settings.SERVERNAME.c_str(),
                    asPrinted(result->seconds));
    }
    traceExit("startVYX");
}

std::uint32_t calculateNewTimeValue(std::uint32_t seconds) {
    const auto current = static_cast<std::uint32_t>(settings.starttime.load());
    traceEnter("calculateNewTimeValue");
    traceFormat("Seconds = %d CurrentTime = %d\n", asPrinted(seconds), asPrinted(current));
    std::uint32_t updated = current;
    if (seconds < current) {
        updated = current - (current - seconds) / 2;
    } else if (seconds > current) {
        updated = current + (seconds - current) / 2;
    }
    if (seconds != current) {
        traceFormat("Updating time value %d to %d", asPrinted(current), asPrinted(updated));
    }
    traceExit("calculateNewTimeValue");
    return updated;
}

void stopVYX() {
    const std::int32_t startReading = clockReading();
    traceEnter("stopVYX");
    traceFormat("Shutting down %s", settings.SERVERNAME.c_str());
    const std::optional<WaitResult> result =
        runAndWatch(settings.stopfullPath, "CreateProcess stopcmd", startReading, ProgressLine::stop);
    if (!result) {
        traceExit("stopVYX");
        return;
    }
    traceFormat("stopVYX seconds = %d\n", asPrinted(result->seconds));
    if (result->exitStatus == STILL_ACTIVE) {
        // Atomic addition on a signed integer wraps at 32 bits, with no undefined behaviour.
        const std::int32_t old = settings.maxtimeout.fetch_add(settings.incrementval);
        const std::uint32_t raised =
            static_cast<std::uint32_t>(old) + static_cast<std::uint32_t>(settings.incrementval);
        traceFormat("\nIncreasing maxtimeout value from %d to %d", static_cast<int>(old), asPrinted(raised));
        traceFormat("\nServer %s still active, processes will be killed", settings.SERVERNAME.c_str());
        // Off by default, the trace is no place for the only word of a server
        // cut short: the event log says it too.
        char text[160];
        formatText(text, sizeof text, "stopcmd outlasted maxtimeout %d s: %s; maxtimeout raised to %d",
                   static_cast<int>(old),
                   settings.killProcessCmd.empty() ? "there is no kill command to run"
                                                   : "the kill command is run",
                   asPrinted(raised));
        SvcReportText(EVENTLOG_WARNING_TYPE, text);
    } else if (!endedWithError("stopcmd", result->exitStatus)) {
        traceFormat("\nServer %s shutdown after %d seconds", settings.SERVERNAME.c_str(),
                    asPrinted(result->seconds));
    }
    traceExit("stopVYX");
}

void killProcess() {
    traceEnter("killProcess");
    if (settings.killProcessCmd.empty()) {
        // The administrator has no kill command: nothing failed.
        writeTrace("No kill command: killcmd is empty");
        traceExit("killProcess");
        return;
    }
    traceFormat("CreateProcess calling: %s", settings.killProcessCmd.c_str());
    LaunchedCommand command = launchCommand(settings.killProcessCmd);
    if (launched(command, settings.killProcessCmd, "CreateProcess killcmd")) {
        if (killLaunchedHook != nullptr) {
            killLaunchedHook(command.process);
        }
        // Known without waiting only when the command has already ended.
        DWORD exitStatus = STILL_ACTIVE;
        if (GetExitCodeProcess(command.process, &exitStatus)) {
            endedWithError("killcmd", exitStatus);
        }
        closeCommand(command);
    }
    traceExit("killProcess");
}

} // namespace vyx
