// The pre-shutdown time-out: raised by the service at its start where its
// account may change its own configuration (else one trace line and one
// warning entry), set by vyxctl install, shown by status and check against
// what the stop needs, and raised by the command they print, run as printed.
#include "advice.h"
#include "cli.h"
#include "life.h"
#include "preshutdown_verb.h"
#include "support.h"

#include <cstdio>
#include <fstream>

namespace vyxtest {
namespace {

// ---- the service at its start ----

struct StartCase {
    const char* name;
    int maxtimeout;
    DWORD registered;
    bool administrator; // the account may change the service's configuration
    DWORD after;        // the registered value once the service runs
    bool warned;        // one trace line and one warning entry
    friend void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }
};

class PreshutdownAtStart : public ServiceLife, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PreshutdownAtStart, IsRaisedToWhatTheStopNeedsWhereItMayBeAndNeverLowered) {
    const StartCase& c = GetParam();
    host::mgr::reset();
    host::mgr::Service s;
    s.name = s.displayName = "app1Service";
    s.binaryPath = exe;
    s.state = SERVICE_RUNNING;
    s.preshutdownTimeout = c.registered;
    host::mgr::addService(s);
    host::mgr::setAdministrator(c.administrator);
    properties("servername=app1\nstartcmd=" + sleeper(0) + "\nstopcmd=" + sleeper(0) +
               "\nkillcmd=" + sleeper(0) + "\nmaxtimeout=" + std::to_string(c.maxtimeout) + "\n");
    startRunning();
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(endLife(), 0);

    EXPECT_EQ(host::mgr::service("app1Service")->preshutdownTimeout, c.after);
    const std::string t = traceText();
    const bool raised = c.after != c.registered;
    EXPECT_EQ(countOf(t, "Pre-shutdown time-out raised from " + std::to_string(c.registered) + " to " +
                             std::to_string(c.after) + " ms\n"),
              raised ? 1 : 0)
        << t;
    std::vector<std::string> warnings;
    for (const host::scm::EventEntry& e : host::scm::eventLog()) {
        EXPECT_EQ(e.type, EVENTLOG_WARNING_TYPE) << e.strings.at(1);
        warnings.push_back(e.strings.at(1));
    }
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
        const std::string wanted = std::to_string(vyx::preshutdownWantedMs(c.maxtimeout));
        EXPECT_EQ(warnings[0], "The pre-shutdown time-out of app1Service (" + std::to_string(c.registered) +
                                   " ms) cannot be raised to " + wanted +
                                   " ms (error 5): a stop at the machine's shutdown may be cut; run as "
                                   "administrator: " +
                                   "\"" + (folder / "vyxctl.exe").string() + "\" preshutdown \"" +
                                   folder.string() + "\"");
        EXPECT_EQ(countOf(t, "\n" + warnings[0] + "\n"), 1);
    }
    EXPECT_EQ(host::mgr::openManagerHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreshutdownAtStart,
    ::testing::Values(StartCase{"Raised", 5, 10000, true, 35000, false},
                      StartCase{"CappedAt600Seconds", 1000, 10000, true, 600000, false},
                      StartCase{"LargerOneSetByHandKept", 5, 900000, true, 900000, false},
                      StartCase{"EnoughAlready", 5, 35000, true, 35000, false},
                      StartCase{"AccountMayNotRaiseIt", 5, 10000, false, 10000, true},
                      StartCase{"AccountMayNotButNeedsNot", 5, 180000, false, 180000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- vyxctl ----

struct Ran {
    int code;
    std::string out;
    std::string err;
};

std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

class PreshutdownCtl : public WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        host::mgr::reset();
        folder = path("my service"); // blanks, as under C:\Program Files
        std::filesystem::create_directories(folder);
        writeFile(folder + "/VYXService.exe", "");
        writeFile(folder + "/server.exe", "");
        const std::string program = "\"" + folder + "/server.exe\" 0 0";
        writeFile(folder + "/VYXService.dat", "servername=app1\r\nstartcmd=" + program +
                                                  "\r\nstopcmd=" + program + "\r\nkillcmd=" + program +
                                                  "\r\nmaxtimeout=95\r\n");
    }
    void TearDown() override {
        EXPECT_EQ(host::mgr::openManagerHandles(), 0);
        host::mgr::reset();
        WrapperTest::TearDown();
    }
    Ran run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        std::FILE* out = scratchFile("out.txt");
        std::FILE* err = scratchFile("err.txt");
        if (out == nullptr || err == nullptr) {
            return Ran{-1, "", ""};
        }
        const int code = vyx::ctl::run(static_cast<int>(argv.size()), argv.data(), out, err);
        return Ran{code, drain(out), drain(err)};
    }
    DWORD registered() const { return host::mgr::service("app1Service")->preshutdownTimeout; }
    // The command a text prints after "raise it with: ", split as Windows splits it.
    static std::vector<std::string> printedCommand(const std::string& text) {
        const std::string marker = "raise it with: ";
        const std::size_t at = text.find(marker);
        if (at == std::string::npos) {
            return {};
        }
        const std::string line = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
        return host::splitCommandLine(line.c_str());
    }
    std::string folder;
};

TEST_F(PreshutdownCtl, InstallSetsWhatTheStopNeeds) {
    const Ran r = run({"vyxctl", "install", folder});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(registered(), 125000u); // maxtimeout 95 s and 30 s
    EXPECT_NE(r.out.find("Pre-shutdown time-out of app1Service: 125 s\n"), std::string::npos) << r.out;
}

// A value too low (a service installed by hand, or an account that could
// not raise it): status and check say so with the command that fixes it,
// and that command, run as printed, does.
TEST_F(PreshutdownCtl, StatusAndCheckPrintACommandThatRaisesItAsPrinted) {
    host::mgr::Service s;
    s.name = s.displayName = "app1Service";
    s.binaryPath = "\"" + folder + "/VYXService.exe\"";
    s.state = SERVICE_RUNNING;
    host::mgr::addService(s); // the system's default, 10 s
    const Ran status = run({"vyxctl", "status", folder});
    EXPECT_NE(
        status.out.find("Pre-shutdown  : 10 s registered, the stop needs 125 s (maxtimeout 95 s + 30 s)\n"),
        std::string::npos)
        << status.out;
    const Ran check = run({"vyxctl", "check", folder});
    EXPECT_EQ(check.code, 1) << check.out; // a warning
    EXPECT_NE(check.out.find("pre-shutdown time-out 10 s registered, the stop needs 125 s"),
              std::string::npos)
        << check.out;

    for (const Ran* printed : {&status, &check}) {
        std::vector<std::string> command = printedCommand(printed->out);
        // vyxctl by its full path, which runs from any folder.
        ASSERT_EQ(command, (std::vector<std::string>{vyx::ctl::ownProgram(), "preshutdown", folder}))
            << printed->out;
    }
    host::mgr::setAdministrator(false);
    EXPECT_EQ(run(printedCommand(status.out)).code, 4) << "refused to anyone but an administrator";
    EXPECT_EQ(registered(), 10000u);
    host::mgr::setAdministrator(true);
    const Ran fixed = run(printedCommand(status.out));
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(registered(), 125000u);
    EXPECT_EQ(fixed.out, "Pre-shutdown time-out of app1Service: 125 s (was 10 s)\n");
    EXPECT_EQ(run({"vyxctl", "status", folder}).out.find("raise it with"), std::string::npos);
    EXPECT_EQ(run({"vyxctl", "check", folder}).out.find("pre-shutdown"), std::string::npos);
}

TEST_F(PreshutdownCtl, VerbNeverLowersALargerValue) {
    host::mgr::Service s;
    s.name = s.displayName = "app1Service";
    s.binaryPath = "\"" + folder + "/VYXService.exe\"";
    s.preshutdownTimeout = 900000;
    host::mgr::addService(s);
    const Ran r = run({"vyxctl", "preshutdown", folder});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(registered(), 900000u);
    EXPECT_EQ(r.out, "Pre-shutdown time-out of app1Service: 900 s (unchanged: never lowered)\n");
    EXPECT_EQ(run({"vyxctl", "preshutdown", path("nothing installed")}).code, 5);
}

// status's view of the trace names the bound and the one older file.
TEST_F(PreshutdownCtl, StatusNamesTheTraceBoundAndItsOlderFile) {
    host::mgr::Service s;
    s.name = s.displayName = "app1Service";
    s.binaryPath = "\"" + folder + "/VYXService.exe\"";
    host::mgr::addService(s);
    const std::string log = folder + "/trace.log";
    std::ofstream(folder + "/VYXService.dat", std::ios::app) << "debuglog=\"" << log << "\"\r\n";
    const Ran r = run({"vyxctl", "status", folder});
    EXPECT_NE(r.out.find("Trace file    : " + log + " (not there yet); past 16 MiB it becomes " + log +
                         ".1 and a new one begins\n"),
              std::string::npos)
        << r.out;
}

TEST(PreshutdownCommand, QuotesTheFolderSoThatWindowsSplitsItBack) {
    for (const std::string& folder : {std::string("C:\\Program Files\\vyx"), std::string("C:\\")}) {
        const std::string command = vyx::ctl::preshutdownCommand(folder);
        EXPECT_EQ(host::splitCommandLine(command.c_str()),
                  (std::vector<std::string>{vyx::ctl::ownProgram(), "preshutdown", folder}))
            << command;
    }
}

} // namespace
} // namespace vyxtest
