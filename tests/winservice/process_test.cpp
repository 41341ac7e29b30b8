// Server process control against real child processes (vyx_sleeper): the
// exact trace of each operation, the learned start time, the raised wait
// limit, and the timing arithmetic.
#include "process.h"
#include "support.h"

#ifndef _WIN32
#include "win32host/scm_control.h"
#endif

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

namespace {

using vyx::settings;
using vyxtest::sleeperCommand;

struct ElapsedCase {
    std::int32_t start;
    std::int32_t now;
    std::uint32_t seconds;
};

void PrintTo(const ElapsedCase& c, std::ostream* os) {
    *os << c.start << "->" << c.now;
}

class ElapsedSeconds : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedSeconds, Boundaries) {
    EXPECT_EQ(vyx::elapsedSeconds(GetParam().start, GetParam().now), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Clock, ElapsedSeconds,
                         ::testing::Values(ElapsedCase{5000, 5000, 2}, ElapsedCase{5000, 5001, 0},
                                           ElapsedCase{5000, 5999, 0}, ElapsedCase{5000, 6000, 1},
                                           ElapsedCase{5000, 6999, 1}, ElapsedCase{5000, 12500, 7},
                                           // the 32-bit clock wraps between the readings
                                           ElapsedCase{INT32_MAX - 499, INT32_MIN + 1500, 2},
                                           // a clock that went back: -1 s as an unsigned number
                                           ElapsedCase{5000, 3999, 0xFFFFFFFFu}));

// Splits a trace into the progress lines at `from` and the lines after them.
struct Progress {
    std::vector<unsigned long> pids, seconds, statuses;
    std::size_t end = 0; // index of the first line after the progress lines
};

Progress progressLines(const std::vector<std::string>& lines, std::size_t from) {
    static const std::regex line(
        R"(Process ID (\d+) still active: seconds \[(\d+)\]( procStatus \[(\d+)\])?)");
    Progress p;
    std::smatch m;
    for (p.end = from; p.end < lines.size() && std::regex_match(lines[p.end], m, line); ++p.end) {
        p.pids.push_back(std::stoul(m[1]));
        p.seconds.push_back(std::stoul(m[2]));
        p.statuses.push_back(m[4].matched ? std::stoul(m[4]) : 0xFFFFFFFFul);
    }
    return p;
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

class ProcessTest : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        traceOn();
        settings.SERVERNAME = "app1";
#ifndef _WIN32
        handlesBefore_ = host::openHandleCount();
#endif
    }

    // Every handle an operation obtained is closed by the time it returns.
    void expectHandlesReleased() {
#ifndef _WIN32
        EXPECT_EQ(host::openHandleCount(), handlesBefore_);
#endif
    }

    std::string missingProgram() const {
        return "\"" + path("no-such-program.exe") + "\" 1 2";
    }

    // Waits until the marker file holds `text`; two minutes is a hung command.
    bool markerReaches(const std::string& marker, const std::string& text) const {
        for (int i = 0; i < 2400; ++i) {
            if (vyxtest::readFile(marker, true) == text) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A wait given up at its first poll writes no progress line; gives the
    // seconds its operation traced (a line in `secondsFormat`) right after.
    unsigned secondsOfAWaitGivenUp(const char* secondsFormat) const {
        const std::vector<std::string> lines = traceLines();
        unsigned seconds = 0;
        EXPECT_EQ(progressLines(lines, 3).end, 3u) << "no progress line once the limit is reached";
        EXPECT_TRUE(lines.size() > 3 && std::sscanf(lines[3].c_str(), secondsFormat, &seconds) == 1);
        EXPECT_GE(seconds, 1u);
        return seconds;
    }

    // Runs `operation`; the whole seconds it took by this test's clock, rounded
    // up: the most any time it measured can be, however slow the machine.
    template <class Operation> static unsigned long secondsTaken(Operation operation) {
        const auto began = std::chrono::steady_clock::now();
        operation();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        return static_cast<unsigned long>((ms.count() + 999) / 1000);
    }

    std::size_t handlesBefore_ = 0;
};

struct TimeCase {
    std::int32_t current;
    std::uint32_t measured;
    std::int32_t updated;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.current << "," << c.measured;
}

class CalculateNewTimeValue : public ProcessTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(CalculateNewTimeValue, MovesHalfwayTowardTheMeasurement) {
    const TimeCase& c = GetParam();
    settings.starttime = c.current;
    EXPECT_EQ(static_cast<std::int32_t>(vyx::calculateNewTimeValue(c.measured)), c.updated);
    EXPECT_EQ(settings.starttime.load(), c.current) << "the caller stores the result";
    std::vector<std::string> expected = {
        "", "Entering vyxService::calculateNewTimeValue",
        "Seconds = " + std::to_string(static_cast<std::int32_t>(c.measured)) +
            " CurrentTime = " + std::to_string(c.current),
        ""};
    if (static_cast<std::uint32_t>(c.current) != c.measured) {
        expected.push_back("Updating time value " + std::to_string(c.current) + " to " +
                           std::to_string(c.updated));
    }
    expected.insert(expected.end(), {"Exiting vyxService::calculateNewTimeValue", ""});
    EXPECT_EQ(traceLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CalculateNewTimeValue,
                         ::testing::Values(TimeCase{30, 12, 21}, TimeCase{30, 45, 37}, TimeCase{30, 15, 23},
                                           TimeCase{30, 0, 15}, TimeCase{30, 31, 30}, TimeCase{30, 29, 30},
                                           TimeCase{1, 0, 1}, TimeCase{30, 30, 30},
                                           // compared and halved as unsigned numbers
                                           TimeCase{-5, 10, -2147483645},
                                           TimeCase{0, 0xFFFFFFFFu, INT32_MAX}));

// A command that cannot be launched is a failure of its own: its line and
// error code in the trace, nothing learned, no "started after" or "shutdown
// after" line, and (on the host, where the event log can be read back) one
// error entry per command naming its key.
struct LaunchFailure {
    const char* name;
    DWORD error; // 0: a program that does not exist; else CreateProcessA made to fail with it
    friend void PrintTo(const LaunchFailure& c, std::ostream* out) { *out << c.name; }
};

class CommandThatCannotBeLaunched : public ProcessTest,
                                    public ::testing::WithParamInterface<LaunchFailure> {};

TEST_P(CommandThatCannotBeLaunched, IsTracedAndReportedAndLearnsNothing) {
    std::string cmd = missingProgram();
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (GetParam().error != 0) {
#ifdef _WIN32
        GTEST_SKIP() << "faults are injected on the host only";
#else
        cmd = sleeperCommand("0 0");
        error = GetParam().error;
        host::failCall("CreateProcessA", error, 0, -1);
#endif
    }
#ifndef _WIN32
    host::scm::reset();
#endif
    settings.startfullPath = cmd;
    settings.stopfullPath = cmd;
    settings.killProcessCmd = cmd;
    settings.SERVICE_NAME = "app1Service";
    settings.maxtimeout = 7;
    vyx::startVYX();
    vyx::stopVYX();
    vyx::killProcess();
    EXPECT_EQ(settings.starttime.load(), 30);
    EXPECT_EQ(settings.maxtimeout.load(), 7);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(error));
    const std::string failed = std::string("CreateProcess failed w/err ") + code + ": " + cmd;
    const std::vector<std::string> report = {"", "Entering vyxService::SvcReportEvent",
                                             "Exiting vyxService::SvcReportEvent", ""};
    std::vector<std::string> want = {"", "Entering vyxService::startVYX", "CreateProcess calling: " + cmd,
                                     failed};
    want.insert(want.end(), report.begin(), report.end());
    want.insert(want.end(), {"Exiting vyxService::startVYX", "", "", "Entering vyxService::stopVYX",
                             "Shutting down app1", failed});
    want.insert(want.end(), report.begin(), report.end());
    want.insert(want.end(), {"Exiting vyxService::stopVYX", "", "", "Entering vyxService::killProcess",
                             "CreateProcess calling: " + cmd, failed});
    want.insert(want.end(), report.begin(), report.end());
    want.insert(want.end(), {"Exiting vyxService::killProcess", ""});
    EXPECT_EQ(traceLines(), want);
#ifndef _WIN32
    std::vector<std::string> messages;
    for (const host::scm::EventEntry& e : host::scm::eventLog()) {
        EXPECT_EQ(e.source, "app1Service");
        EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(e.eventId, 0xC0020001u);
        ASSERT_EQ(e.strings.size(), 2u);
        EXPECT_EQ(e.strings[0], "app1Service");
        messages.push_back(e.strings[1]);
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{"CreateProcess startcmd failed w/err " + std::string(code),
                                        "CreateProcess stopcmd failed w/err " + std::string(code),
                                        "CreateProcess killcmd failed w/err " + std::string(code)}));
#endif
    expectHandlesReleased();
}

INSTANTIATE_TEST_SUITE_P(Causes, CommandThatCannotBeLaunched,
                         ::testing::Values(LaunchFailure{"MissingProgram", 0},
                                           LaunchFailure{"AccessDenied", ERROR_ACCESS_DENIED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, StartWaitsUntilTheCommandEndsAndLearnsItsDuration) {
    settings.startfullPath = sleeperCommand("1500 0");
    settings.maxtimeout = 120; // only a hung command reaches it
    const unsigned long taken = secondsTaken([] { vyx::startVYX(); });
    const std::vector<std::string> lines = traceLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "CreateProcess calling: " + settings.startfullPath);
    const Progress p = progressLines(lines, 3);
    // One line per poll of a second; the last is written by the poll that found the command ended.
    ASSERT_GE(p.pids.size(), 1u);
    ASSERT_LE(p.pids.size(), taken + 1);
    for (std::size_t i = 0; i < p.pids.size(); ++i) {
        EXPECT_NE(p.pids[i], 0u);
        EXPECT_EQ(p.pids[i], p.pids[0]);
        EXPECT_EQ(p.statuses[i], 0xFFFFFFFFul) << "the start line shows no status";
        EXPECT_GE(p.seconds[i], i == 0 ? 0u : p.seconds[i - 1]);
    }
    const unsigned long n = p.seconds.back();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, taken);
    const std::int32_t learned = 30 - (30 - static_cast<std::int32_t>(n)) / 2;
    EXPECT_EQ(settings.starttime.load(), learned);
    const std::string s = std::to_string(n);
    const std::vector<std::string> tail(lines.begin() + static_cast<std::ptrdiff_t>(p.end), lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "StartVYX seconds = " + s, "", "", "Entering vyxService::calculateNewTimeValue",
                        "Seconds = " + s + " CurrentTime = 30", "",
                        "Updating time value 30 to " + std::to_string(learned),
                        "Exiting vyxService::calculateNewTimeValue", "", "",
                        "Server app1 started after " + s + " seconds", "Exiting vyxService::startVYX", ""}));
    expectHandlesReleased();
}

TEST_F(ProcessTest, StartCommandOutlastingTheLimitIsLeftRunning) {
    const std::string marker = path("start.marker");
    settings.startfullPath = sleeperCommand("2500 0 \"" + marker + "\"");
    settings.maxtimeout = 1;
    vyx::startVYX();
    const unsigned seconds = secondsOfAWaitGivenUp("StartVYX seconds = %u");
    EXPECT_EQ(settings.starttime.load(), 30 - (30 - static_cast<std::int32_t>(seconds)) / 2);
    expectHandlesReleased();
    // The wait gave up on the command but did not end it: it runs to its own end.
    EXPECT_TRUE(markerReaches(marker, "start\nend\n"));
}

TEST_F(ProcessTest, StopCommandEndingInTimeLeavesTheLimit) {
    settings.stopfullPath = sleeperCommand("1500 3");
    settings.maxtimeout = 120; // only a hung command reaches it
    vyx::stopVYX();
    const std::vector<std::string> lines = traceLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Shutting down app1");
    const Progress p = progressLines(lines, 3);
    ASSERT_GE(p.pids.size(), 1u);
    for (std::size_t i = 0; i + 1 < p.pids.size(); ++i) {
        EXPECT_EQ(p.statuses[i], 259u);
    }
    EXPECT_EQ(p.statuses.back(), 3u) << "the last poll shows the command's exit code";
    const std::string s = std::to_string(p.seconds.back());
    const std::vector<std::string> tail(lines.begin() + static_cast<std::ptrdiff_t>(p.end), lines.end());
    // Exit code 3: the stop command failed, and says so in place of the shutdown line.
    EXPECT_EQ(tail, (std::vector<std::string>{"stopVYX seconds = " + s, "", "stopcmd ended with exit code 3",
                                              "Exiting vyxService::stopVYX", ""}));
    EXPECT_EQ(settings.maxtimeout.load(), 120);
    expectHandlesReleased();
}

struct LimitCase {
    std::int32_t maxtimeout;
    std::int32_t raised;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << "maxtimeout " << c.maxtimeout;
}

class StopCommandOutlastingTheLimit : public ProcessTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(StopCommandOutlastingTheLimit, RaisesTheLimitByTheIncrement) {
    settings.stopfullPath = sleeperCommand("2500 0");
    settings.maxtimeout = GetParam().maxtimeout;
    settings.incrementval = 10;
    const unsigned long taken = secondsTaken([] { vyx::stopVYX(); });
    EXPECT_LE(secondsOfAWaitGivenUp("stopVYX seconds = %u"), taken) << "watched for one poll only";
    const std::vector<std::string> lines = traceLines();
    const std::vector<std::string> tail(lines.begin() + 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"", "",
                                              "Increasing maxtimeout value from " +
                                                  std::to_string(GetParam().maxtimeout) + " to " +
                                                  std::to_string(GetParam().raised),
                                              "", "Server app1 still active, processes will be killed",
                                              "Exiting vyxService::stopVYX", ""}));
    EXPECT_EQ(settings.maxtimeout.load(), GetParam().raised);
#ifndef _WIN32
    // The event log tells it too, with the limit, the new one and the kill command's turn.
    settings.SERVICE_NAME = "app1Service";
    for (const char* kill : {"", "kill.exe"}) {
        host::scm::reset();
        settings.maxtimeout = GetParam().maxtimeout;
        settings.killProcessCmd = kill;
        vyx::stopVYX();
        const std::vector<host::scm::EventEntry> log = host::scm::eventLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].type, EVENTLOG_WARNING_TYPE);
        const std::string want =
            "stopcmd outlasted maxtimeout " + std::to_string(GetParam().maxtimeout) +
            " s: " + (kill[0] == '\0' ? "there is no kill command to run" : "the kill command is run") +
            "; maxtimeout raised to " + std::to_string(GetParam().raised);
        EXPECT_EQ(log[0].strings, (std::vector<std::string>{"app1Service", want}));
    }
#endif
    expectHandlesReleased();
}

INSTANTIATE_TEST_SUITE_P(Limits, StopCommandOutlastingTheLimit,
                         ::testing::Values(LimitCase{1, 11}, LimitCase{0, 10}));

// A negative maxtimeout compares as a very large unsigned number: the limit
// never ends a wait, and the stop command is watched to its end.
class NegativeLimit : public ProcessTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(NegativeLimit, NeverEndsTheWait) {
    settings.stopfullPath = sleeperCommand("1200 0");
    settings.maxtimeout = GetParam();
    vyx::stopVYX();
    EXPECT_EQ(settings.maxtimeout.load(), GetParam());
    const std::vector<std::string> lines = traceLines();
    const Progress p = progressLines(lines, 3);
    ASSERT_GE(p.pids.size(), 1u) << "a progress line at every poll";
    EXPECT_EQ(p.statuses.back(), 0u) << "the last poll found the command ended";
    ASSERT_GT(lines.size(), p.end + 3);
    EXPECT_EQ(lines[p.end + 3],
              "Server app1 shutdown after " + std::to_string(p.seconds.back()) + " seconds");
    expectHandlesReleased();
}

INSTANTIATE_TEST_SUITE_P(Limits, NegativeLimit, ::testing::Values(-1, INT32_MIN));

TEST_F(ProcessTest, KillCommandIsStartedAndNotWaitedFor) {
    const std::string marker = path("kill.marker");
    settings.killProcessCmd = sleeperCommand("3000 0 \"" + marker + "\"");
    vyx::killProcess();
    // Back before the command could have ended.
    EXPECT_NE(vyxtest::readFile(marker, true), "start\nend\n");
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"", "Entering vyxService::killProcess",
                                                      "CreateProcess calling: " + settings.killProcessCmd,
                                                      "Exiting vyxService::killProcess", ""}));
    expectHandlesReleased();
    EXPECT_TRUE(markerReaches(marker, "start\nend\n"));
}

TEST_F(ProcessTest, EmptyKillCommandIsOneTraceLineAndNoError) {
    settings.killProcessCmd.clear();
    settings.SERVICE_NAME = "app1Service";
#ifndef _WIN32
    host::scm::reset();
#endif
    vyx::killProcess();
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"", "Entering vyxService::killProcess",
                                                      "No kill command: killcmd is empty",
                                                      "Exiting vyxService::killProcess", ""}));
#ifndef _WIN32
    EXPECT_EQ(host::callCount("CreateProcessA"), 0);
    EXPECT_TRUE(host::scm::eventLog().empty());
#endif
}

// A command that ends with an exit code other than 0 failed: one trace line
// and (on the host, where the event log can be read back) one error entry,
// both "<key> ended with exit code <decimal>"; nothing is learned from a
// failed start, and a failed stop leaves maxtimeout as it is. The kill
// command is not waited for: its code is told when it has already ended at
// the one look after its launch (the hook lets it end first).
struct ExitCase {
    const char* name;
    const char* key; // startcmd, stopcmd or killcmd
    unsigned long code;
    friend void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }
};

class CommandExitCode : public ProcessTest, public ::testing::WithParamInterface<ExitCase> {
  protected:
    void TearDown() override {
        vyx::setKillLaunchedHook(nullptr);
        ProcessTest::TearDown();
    }
};

TEST_P(CommandExitCode, OtherThanZeroIsAFailureToldByKeyAndCode) {
    const ExitCase& c = GetParam();
    const std::string key = c.key;
    const std::string cmd = sleeperCommand("0 " + std::to_string(c.code));
    settings.SERVICE_NAME = "app1Service";
    settings.maxtimeout = 4;
#ifndef _WIN32
    host::scm::reset();
#endif
    if (key == "startcmd") {
        settings.startfullPath = cmd;
        vyx::startVYX();
    } else if (key == "stopcmd") {
        settings.stopfullPath = cmd;
        vyx::stopVYX();
    } else {
        settings.killProcessCmd = cmd;
        vyx::setKillLaunchedHook([](HANDLE process) { WaitForSingleObject(process, INFINITE); });
        vyx::killProcess();
    }
    const std::string line = key + " ended with exit code " + std::to_string(c.code);
    const std::string t = traceText();
    const bool failed = c.code != 0;
    EXPECT_EQ(countOf(t, "\n" + line + "\n"), failed ? 1 : 0) << t;
    EXPECT_EQ(countOf(t, "ended with exit code"), failed ? 1 : 0) << t;
    if (key == "startcmd") {
        EXPECT_EQ(settings.starttime.load() == 30, failed) << "a failed start learns nothing";
        EXPECT_EQ(t.find("started after") == std::string::npos, failed);
    }
    if (key == "stopcmd") {
        EXPECT_EQ(settings.maxtimeout.load(), 4);
        EXPECT_EQ(t.find("shutdown after") == std::string::npos, failed);
    }
#ifndef _WIN32
    const std::vector<host::scm::EventEntry> log = host::scm::eventLog();
    ASSERT_EQ(log.size(), failed ? 1u : 0u);
    if (failed) {
        EXPECT_EQ(log[0].type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(log[0].source, "app1Service");
        EXPECT_EQ(log[0].strings, (std::vector<std::string>{"app1Service", line}));
    }
#endif
    expectHandlesReleased();
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandExitCode,
                         ::testing::Values(ExitCase{"Start64", "startcmd", 64},
                                           ExitCase{"Start0", "startcmd", 0},
                                           ExitCase{"Stop64", "stopcmd", 64}, ExitCase{"Stop0", "stopcmd", 0},
                                           ExitCase{"Kill200", "killcmd", 200},
                                           ExitCase{"Kill0", "killcmd", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
TEST_F(ProcessTest, ExitCode259CannotBeToldFromARunningCommand) {
    settings.stopfullPath = sleeperCommand("100 259");
    settings.maxtimeout = 1;
    vyx::stopVYX();
    EXPECT_EQ(settings.maxtimeout.load(), 11);
}
#endif

} // namespace
