// How soon a wait on a command notices that the command has ended, and what
// waiting costs.
//
// Each run starts vyx_sleeper for a fixed time (not a whole number of
// seconds, so a wait that slept in one-second steps would show it) and takes
// the time from just before the launch to the end of the wait. Less the
// sleeper's own duration, what remains is process start-up plus the wait's
// delay; the same measured with one bare WaitForSingleObject(INFINITE) gives
// the floor on this machine, so the difference is what waitForCommand adds.
// Last, the processor time this process uses while waitForCommand watches a
// command for 20 seconds.
//
//   vyx_wait_bench [RUNS]     (default 5 runs of each kind)
#include "platform_name.h"
#include "helpers/self_path.h"
#include "process.h"
#include "settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSleepMs = 1300;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double processCpuMs() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0; // 100 ns units
#else
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
#endif
}

// One run: launch the sleeper, wait with `wait`, give the time beyond the sleep.
template <typename Wait> double overshoot(Wait wait) {
    const std::string line = vyxtest::sleeperCommand(std::to_string(kSleepMs) + " 0");
    const auto start = Clock::now();
    const std::int32_t reading = vyx::clockReading();
    vyx::LaunchedCommand command = vyx::launchCommand(line);
    if (command.process == nullptr) {
        std::fprintf(stderr, "cannot start %s\n", line.c_str());
        std::exit(1);
    }
    wait(command, reading);
    const double total = msSince(start);
    vyx::closeCommand(command);
    return total - kSleepMs;
}

struct Summary {
    double median, worst;
};

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    vyx::resetSettings(); // tracing off
    vyx::settings.maxtimeout = 100;

    std::vector<double> watched, bare;
    for (int i = 0; i < runs; ++i) {
        watched.push_back(overshoot([](vyx::LaunchedCommand& c, std::int32_t reading) {
            vyx::waitForCommand(c.process, c.processId, reading, vyx::ProgressLine::start);
        }));
        bare.push_back(overshoot(
            [](vyx::LaunchedCommand& c, std::int32_t) { WaitForSingleObject(c.process, INFINITE); }));
    }

    // Processor time while waitForCommand watches a running command for 20 s
    // (the limit ends the wait; the command is left to end by itself).
    vyx::settings.maxtimeout = 20;
    vyx::LaunchedCommand longer = vyx::launchCommand(vyxtest::sleeperCommand("25000 0"));
    const double cpuBefore = processCpuMs();
    const auto wallStart = Clock::now();
    vyx::waitForCommand(longer.process, longer.processId, vyx::clockReading(), vyx::ProgressLine::start);
    const double wallMs = msSince(wallStart);
    const double cpuMs = processCpuMs() - cpuBefore;
    vyx::closeCommand(longer);

    const Summary w = summarise(watched);
    const Summary b = summarise(bare);
    const char* platform = benchPlatformName();
    std::printf("wait benchmark, %s, %d runs of a %d ms command\n", platform, runs, kSleepMs);
    std::printf("| measure                                             | median ms | worst ms |\n");
    std::printf("|-----------------------------------------------------|-----------|----------|\n");
    std::printf("| launch to end of waitForCommand, beyond the command | %9.1f | %8.1f |\n", w.median,
                w.worst);
    std::printf("| launch to end of a bare wait, beyond the command    | %9.1f | %8.1f |\n", b.median,
                b.worst);
    std::printf("| added by waitForCommand (median difference)         | %9.1f |          |\n",
                w.median - b.median);
    std::printf(
        "processor time while waitForCommand watched a running command: %.1f ms over %.1f s (%.3f%%)\n",
        cpuMs, wallMs / 1000.0, 100.0 * cpuMs / wallMs);
    return 0;
}
