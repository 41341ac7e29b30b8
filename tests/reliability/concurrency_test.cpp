// A stop arriving at every moment of a start: 200 whole lives of the service,
// the stop control sent before the start command is launched, while it is
// being waited for, and after the wait, in turn, with a random delay within
// each moment. Run under ThreadSanitizer by the host-tsan preset.
//
// After each life: the trace file holds whole lines only (every line one of
// the messages the service writes, none cut or mixed with another), the
// properties file is the written form with the old start time or the learned
// one, and which of the two agrees with the order the trace shows.
#include "life.h"

#include <random>
#include <regex>

namespace vyxtest {
namespace {

constexpr int kStartMs = 60;

enum Moment { beforeLaunch, duringWait, afterWait };

class StopDuringStart : public ServiceLife {
  protected:
    std::string startCommand() const { return sleeper(kStartMs); }
    std::string stopCommand() const { return sleeper(20); }
    std::string killCommand() const { return missingCommand("kill"); }

    std::string fileWith(int starttime) const {
        return "servername=app1\r\nstartcmd=" + startCommand() + "\r\nstopcmd=" + stopCommand() +
               "\r\nkillcmd=" + killCommand() +
               "\r\nmaxtimeout=10\r\nstarttime=" + std::to_string(starttime) + "\r\ndebuglog=\"" + trace +
               "\"\r\n";
    }

    // Every line the service writes in such a life, exactly or by pattern.
    bool wholeLine(const std::string& line) const {
        static const std::regex patterns(
            "|(Entering|Exiting) vyxService::(main|ServiceMain|ServiceCtrlHandler|ReportSvcStatus|StopThread|"
            "writeProperties|startVYX|calculateNewTimeValue|stopVYX|killProcess|SvcReportEvent)"
            "|(Start time    |Max Timeout   |Increment val ): -?[0-9]+"
            "|Updating (servername|startcmd|stopcmd|killcmd|maxtimeout|starttime|debuglog)"
            "|(maxtimeout|starttime) = -?[0-9]+"
            "|Process ID [0-9]+ still active: seconds \\[[0-9]+\\]( procStatus \\[[0-9]+\\])?"
            "|(StartVYX|stopVYX) seconds = [0-9]+|Seconds = [0-9]+ CurrentTime = [0-9]+"
            "|Updating time value [0-9]+ to [0-9]+|Server app1 (started|shutdown) after [0-9]+ seconds");
        const std::vector<std::string> exact{"Initializing Service vyxService",
                                             "Server name   : app1",
                                             "Start commmnd : " + startCommand(),
                                             "Stop commmnd  : " + stopCommand(),
                                             "Kill commmnd  : " + killCommand(),
                                             "SERVICE_NAME  : app1Service",
                                             "Prop File     : " + dat,
                                             "Starting control dispatcher thread for app1Service",
                                             "Updating prop file " + dat,
                                             "SERVERNAME = app1",
                                             "startfullPath = " + startCommand(),
                                             "stopfullPath = " + stopCommand(),
                                             "killProcessCmd = " + killCommand(),
                                             "debugFileName = " + trace,
                                             "CreateProcess calling: " + startCommand(),
                                             "CreateProcess calling: " + killCommand(),
                                             "CreateProcess failed w/err 0x00000002: " + killCommand(),
                                             "Shutting down app1"};
        return std::find(exact.begin(), exact.end(), line) != exact.end() || std::regex_match(line, patterns);
    }

    // One life with the stop sent at `moment`; gives the moment the trace shows.
    Moment oneLife(Moment moment, int delayMs) {
        host::scm::reset();
        vyx::resetSettings();
        vyx::resetService();
        std::filesystem::remove(trace);
        properties("servername=app1\nstartcmd=" + startCommand() + "\nstopcmd=" + stopCommand() +
                   "\nkillcmd=" + killCommand() + "\nmaxtimeout=10\nstarttime=30\n");
        start();
        switch (moment) {
        case beforeLaunch:
            // Threads made from here on wait until the handler has returned:
            // the worker, unless ServiceMain was quicker, and the stop thread.
            EXPECT_TRUE(host::scm::waitForState(SERVICE_RUNNING, 2));
            host::holdNewThreads(true);
            break;
        case duringWait:
            EXPECT_TRUE(waitForTrace("CreateProcess calling: "));
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            break;
        case afterWait:
            EXPECT_TRUE(waitForTrace("Exiting vyxService::startVYX"));
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            break;
        }
        EXPECT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
        host::holdNewThreads(false);
        EXPECT_EQ(waitExit(), 0);
        // The worker finishes its wait before the end of the process cuts it.
        host::endProcess();
        return check();
    }

    Moment check() {
        std::vector<Report> got = reports();
        EXPECT_EQ(got.back(), kStoppedByStopThread);
        EXPECT_EQ(
            std::count_if(got.begin(), got.end(), [](const Report& r) { return r.state == SERVICE_STOPPED; }),
            1);

        const std::string t = traceText();
        EXPECT_TRUE(!t.empty() && t.back() == '\n') << "the trace ends in a cut line";
        std::istringstream lines(t);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(wholeLine(line)) << "not a whole line: [" << line << "]";
        }

        // The stop's rewrite is the last; what it traced is what the file holds.
        const std::size_t rewrite = t.rfind("Entering vyxService::writeProperties");
        const std::size_t value = t.find("\nstarttime = ", rewrite);
        EXPECT_NE(value, std::string::npos);
        const int written = std::atoi(t.c_str() + value + 13);
        std::smatch learned;
        EXPECT_TRUE(std::regex_search(t, learned, std::regex("Updating time value 30 to ([0-9]+)")));
        const int fresh = std::stoi(learned[1]);
        EXPECT_TRUE(written == 30 || written == fresh) << written;
        EXPECT_EQ(readWhole(dat), fileWith(written));
        // Learned before the stop's rewrite began: saved; begun after it was written: not.
        if (t.find("Server app1 started after") < rewrite) {
            EXPECT_EQ(written, fresh);
        }
        if (t.find("Entering vyxService::calculateNewTimeValue") > value) {
            EXPECT_EQ(written, 30);
        }

        const std::size_t handler = t.find("Entering vyxService::ServiceCtrlHandler");
        if (handler < t.find("CreateProcess calling: " + startCommand())) {
            return beforeLaunch;
        }
        return handler < t.find("Server app1 started after") ? duringWait : afterWait;
    }
};

TEST_F(StopDuringStart, EveryMomentOfAStartLeavesWholeLinesAndAStartTimeOldOrNew) {
    constexpr int kRuns = 200;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> delay(0, kStartMs * 2 / 3);
    int seen[3] = {0, 0, 0};
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("life " + std::to_string(run));
        ++seen[oneLife(static_cast<Moment>(run % 3), delay(random))];
    }
    std::printf("stress: %d lives, stop before the launch %d, during the wait %d, after the wait %d\n", kRuns,
                seen[beforeLaunch], seen[duringWait], seen[afterWait]);
    // Each moment was met, whatever the machine's timing made of the delays.
    EXPECT_GT(seen[beforeLaunch], 0);
    EXPECT_GT(seen[duringWait], 0);
    EXPECT_GT(seen[afterWait], 0);
}

} // namespace
} // namespace vyxtest
