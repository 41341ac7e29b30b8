// vyxctl status as a monitoring script reads it, on the host against the
// stand-in: each state a service goes through (not there, stopped, starting,
// started, failed, stopped after a run with tracing off, gone), in each
// form: the text, the JSON (valid against its schema, with every field, the
// facts of that state) and the Prometheus metrics (passed by promtool),
// with the one exit code; and --output's file written whole.
#include "check.h"
#include "event_log.h"
#include "run_vyxctl.h"
#include "settings.h"
#include "support.h"
#include "verbs.h"
#include "win32host/manager_control.h"
#include "win32host/scm_control.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utime.h>

namespace {

using host::mgr::Service;
using vyxtest::kProcessStartSeconds;
using vyxtest::Ran;
using vyxtest::writeFile;

// A stop before the process start; a start rewrites VYXService.dat at once.
constexpr DWORD kStopEnded = kProcessStartSeconds - 60;

// The entry with which the service's closing steps end a run (written by
// its own event-log code, at `time`).
void closingStepsEnded(DWORD time) {
    host::scm::setEventClock(time);
    vyx::settings.SERVICE_NAME = "app1Service";
    vyx::SvcReportEvent("Exit ServiceMain", 0);
    host::scm::setEventClock(0);
}

std::string iso(DWORD time) {
    const std::time_t t = time;
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", std::gmtime(&t));
    return text;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether promtool is there to judge the metrics (the bootstrap installs it).
bool promtoolThere() {
    return std::system("promtool --version >/dev/null 2>&1") == 0;
}

class Monitoring : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        host::mgr::reset();
        host::scm::reset();
        setenv("TZ", "UTC", 1);
        tzset();
        folder = path("app one");
        std::filesystem::create_directories(folder);
        dat = folder + "/VYXService.dat";
        writeFile(folder + "/VYXService.exe", "");
        writeFile(dat, "servername=app1\r\nstartcmd=server.exe\r\nstarttime=21\r\nmaxtimeout=2\r\ndebuglog=" +
                           tracePath_ + "\r\n");
    }
    void TearDown() override {
        EXPECT_EQ(host::mgr::openManagerHandles(), 0);
        WrapperTest::TearDown();
    }

  public:
    Ran run(std::vector<std::string> args) {
        return vyxtest::runVyxctl(std::move(args), scratchFile("out.txt"), scratchFile("err.txt"));
    }

    void service(DWORD state, bool gone = false) {
        Service s;
        s.name = "app1Service";
        s.displayName = "app1 server";
        s.binaryPath = "\"" + folder + "/VYXService.exe\"";
        s.state = state;
        s.processId = state == SERVICE_STOPPED ? 0 : 4242;
        s.processCreated = vyxtest::kProcessCreated;
        s.processGone = gone;
        host::mgr::addService(s);
    }

    // The trace holds `text`, last written at `written` (0: now); the stop's
    // rewrite of VYXService.dat was at `rewritten`.
    void files(const std::string& text, DWORD written, DWORD rewritten) {
        writeFile(tracePath_, text);
        const utimbuf datTimes{static_cast<std::time_t>(rewritten), static_cast<std::time_t>(rewritten)};
        ASSERT_EQ(::utime(dat.c_str(), &datTimes), 0);
        if (written != 0) {
            const utimbuf traceTimes{static_cast<std::time_t>(written), static_cast<std::time_t>(written)};
            ASSERT_EQ(::utime(tracePath_.c_str(), &traceTimes), 0);
        }
    }

    // What promtool says against the metrics; empty when it passes them.
    std::string promtoolFails(const std::string& metrics) {
        const std::string file = path("metrics.prom");
        std::ofstream(file, std::ios::binary) << metrics;
        const std::string command = "promtool check metrics < '" + file + "' > '" + file + ".why' 2>&1";
        if (std::system(command.c_str()) == 0) {
            return "";
        }
        std::stringstream why;
        why << std::ifstream(file + ".why").rdbuf();
        return "promtool: " + why.str() + "\n" + metrics;
    }

    std::string folder, dat;
};

const std::string kRun = "Max Timeout   : 2\nStarting control dispatcher thread for app1Service\n\n"
                         "Entering vyxService::ServiceMain\n\nEntering vyxService::startVYX\n"
                         "CreateProcess calling: server.exe\n";
const std::string kStarted = "Process ID 7 still active: seconds [1]\nStartVYX seconds = 2\n\n"
                             "Server app1 started after 2 seconds\nExiting vyxService::startVYX\n";
const std::string kStop =
    "\nEntering vyxService::StopThread\n\nEntering vyxService::stopVYX\nShutting down app1\n"
    "stopVYX seconds = 1\n\nServer app1 shutdown after 1 seconds\n";

struct State {
    const char* what;
    std::function<void(Monitoring&)> make;
    int exit;
    const char* text;                 // a line the text form holds
    std::vector<std::string> facts;   // of the JSON form
    std::vector<std::string> metrics; // lines the Prometheus form holds
};

// Every state: one exit code in all three forms, each form whole.
TEST_F(Monitoring, EachStateInEachForm) {
    const State states[] = {
        {"not registered",
         [](Monitoring&) {},
         5,
         "",
         {"lastStart=null", "lastStop=null", "settings.starttime.learnedThisRun=null"},
         {"vyx_service_state{service=\"app1Service\",state=\"NOT_REGISTERED\"} 1",
          "vyx_status_exit_code{service=\"app1Service\"} 5"}},
        {"stopped, its stop the last the trace tells",
         [](Monitoring& t) {
             t.service(SERVICE_STOPPED);
             t.files(kRun + kStarted + kStop, kStopEnded, kStopEnded);
         },
         7,
         "Last stop     : graceful: the stop command ended after 1 s within maxtimeout 2, 2026-12-24 "
         "23:59:00",
         {"lastStop.outcome=graceful", "lastStop.at=" + iso(kStopEnded), "lastStart.outcome=ok",
          "lastStart.startedAt=null", "lastStart.secondsSoFar=null", "settings.starttime.learnedThisRun=null",
          "settings.maxtimeout.learnedThisRun=null"},
         {"vyx_last_stop_outcome{service=\"app1Service\",outcome=\"graceful\"} 1",
          "vyx_last_stop_timestamp_seconds{service=\"app1Service\"} " + std::to_string(kStopEnded),
          "vyx_last_stop_duration_seconds{service=\"app1Service\"} 1"}},
        // Its start rewrote VYXService.dat, the trace has no times, and a
        // stop writes no event-log entry of its end: when the stop before it
        // ended is no longer known, and not made up. The "Exit ServiceMain"
        // entry of an older run (one that ended through the closing steps,
        // its worker thread not started) is not that stop's end.
        {"running again after that stop",
         [](Monitoring& t) {
             t.service(SERVICE_RUNNING);
             closingStepsEnded(kStopEnded - 3600);
             t.files(kRun + kStarted + kStop + kRun + kStarted, 0, kProcessStartSeconds);
         },
         0,
         "Last stop     : graceful: the stop command ended after 1 s within maxtimeout 2 (trace file)",
         {"lastStop.outcome=graceful", "lastStop.at=null", "lastStart.outcome=ok", "lastStart.seconds=2",
          "lastStart.startedAt=" + iso(kProcessStartSeconds), "lastStart.secondsSoFar=null"},
         {"vyx_last_start_outcome{service=\"app1Service\",outcome=\"ok\"} 1",
          "vyx_last_start_duration_seconds{service=\"app1Service\"} 2",
          "vyx_process_start_time_seconds{service=\"app1Service\"} " + std::to_string(kProcessStartSeconds)}},
        {"running, the start command still running",
         [](Monitoring& t) {
             t.service(SERVICE_RUNNING);
             t.files(kRun +
                         "Process ID 7 still active: seconds [1]\nProcess ID 7 still active: seconds [5]\n",
                     0, kProcessStartSeconds);
         },
         11,
         "Start command : still running after 5 s (the learned start time is 21 s): the server is starting",
         {"lastStart.outcome=running", "lastStart.secondsSoFar=5", "lastStart.seconds=null",
          "lastStart.startedAt=" + iso(kProcessStartSeconds), "exitCode=11"},
         {"vyx_last_start_outcome{service=\"app1Service\",outcome=\"running\"} 1",
          "vyx_last_start_outcome{service=\"app1Service\",outcome=\"ok\"} 0",
          "vyx_last_start_running_seconds{service=\"app1Service\"} 5",
          "vyx_status_exit_code{service=\"app1Service\"} 11"}},
        {"running, its start command failed",
         [](Monitoring& t) {
             t.service(SERVICE_RUNNING);
             t.files(kRun + "startcmd ended with exit code 64\nExiting vyxService::startVYX\n", 0,
                     kProcessStartSeconds);
         },
         8,
         "Start command : FAILED in this run: startcmd ended with exit code 64",
         {"lastStart.outcome=failed", "lastStart.exitCode=64", "lastStart.secondsSoFar=null"},
         {"vyx_last_start_outcome{service=\"app1Service\",outcome=\"failed\"} 1"}},
        {"its process gone during the start",
         [](Monitoring& t) {
             t.service(SERVICE_RUNNING, true);
             t.files(kRun + "Process ID 7 still active: seconds [5]\n", 0, kProcessStartSeconds);
         },
         7,
         "is gone, though the service manager still says RUNNING",
         {"lastStart.outcome=unknown", "lastStart.secondsSoFar=null"},
         {"vyx_last_start_outcome{service=\"app1Service\",outcome=\"unknown\"} 1"}},
        // The trace's run failed its start and stopped; a later run, with
        // tracing off, started and stopped since: the trace tells nothing of it.
        {"stopped after a run with tracing off",
         [](Monitoring& t) {
             t.service(SERVICE_STOPPED);
             t.files(kRun + "startcmd ended with exit code 64\nExiting vyxService::startVYX\n" + kStop,
                     kStopEnded - 3600, kStopEnded);
         },
         7,
         "Last stop     : not known: the trace file is older than the last stop (the last run had tracing "
         "off)",
         {"lastStart.outcome=unknown", "lastStart.exitCode=null", "lastStop.outcome=unknown",
          "lastStop.at=null", "said.length=0"},
         {"vyx_last_start_outcome{service=\"app1Service\",outcome=\"unknown\"} 1",
          "vyx_last_stop_outcome{service=\"app1Service\",outcome=\"unknown\"} 1"}},
    };
    const bool promtool = promtoolThere();
    for (const State& s : states) {
        host::mgr::reset();
        host::scm::reset();
        s.make(*this);
        const Ran text = run({"status", folder});
        EXPECT_EQ(text.code, s.exit) << s.what << "\n" << text.out << text.err;
        EXPECT_TRUE(has(text.out, s.text)) << s.what << "\n" << text.out;

        const Ran json = run({"status", "--json", folder});
        EXPECT_EQ(json.code, s.exit) << s.what;
        EXPECT_EQ(vyxtest::jsonFails(json.out, "vyxctl-status.schema.json", path("status.json"), s.facts), "")
            << s.what;

        const Ran metrics = run({"status", "--prometheus", folder});
        EXPECT_EQ(metrics.code, s.exit) << s.what;
        EXPECT_EQ(metrics.err, "") << s.what;
        for (const std::string& line : s.metrics) {
            EXPECT_TRUE(has(metrics.out, line + "\n")) << s.what << ": " << line << "\n" << metrics.out;
        }
        EXPECT_TRUE(has(metrics.out, "vyx_check_problems{service=\"app1Service\",severity=\"error\"} "))
            << s.what;
        if (promtool) {
            EXPECT_EQ(promtoolFails(metrics.out), "") << s.what;
        }
    }
    if (!promtool) {
        GTEST_SKIP() << "promtool is not installed (scripts/bootstrap installs it with Debian's prometheus): "
                        "the metrics were not judged by it";
    }
}

// Label values come escaped and in UTF-8: a binary path with a quote, a
// backslash and a line end, an account in the ANSI code page (cp1252 here).
TEST_F(Monitoring, LabelValuesAreEscaped) {
    Service s;
    s.name = "app1Service";
    s.binaryPath = "\"" + folder + "/VYXService.exe\" C:\\x \"q\"\n";
    s.account = ".\\J\xFCrgen\x80";
    s.state = SERVICE_STOPPED;
    host::mgr::addService(s);
    const Ran r = run({"status", "--prometheus", folder});
    EXPECT_EQ(r.code, 7);
    EXPECT_TRUE(has(r.out, "account=\".\\\\J\xC3\xBCrgen\xE2\x82\xAC\",")) << r.out;
    EXPECT_TRUE(has(r.out, "VYXService.exe\\\" C:\\\\x \\\"q\\\"\\n\"}")) << r.out;
    if (!promtoolThere()) {
        GTEST_SKIP() << "promtool is not installed: the metrics were not judged by it";
    }
    EXPECT_EQ(promtoolFails(r.out), "");
}

// The check's problems by severity, the same in every form as vyxctl check
// finds them (here at least the unknown key's warning).
TEST_F(Monitoring, CheckProblemsAreCountedBySeverity) {
    service(SERVICE_STOPPED);
    writeFile(dat, "servername=app1\r\nstartcmd=server.exe\r\nport=8080\r\n");
    int counts[3] = {0, 0, 0}; // note, warning, error
    for (const vyx::ctl::Problem& p : vyx::ctl::checkWithRegistration(folder).problems) {
        ++counts[static_cast<int>(p.severity)];
    }
    ASSERT_GE(counts[1], 1);
    const Ran metrics = run({"status", "--prometheus", folder});
    const char* const names[] = {"note", "warning", "error"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(has(metrics.out, "vyx_check_problems{service=\"app1Service\",severity=\"" +
                                         std::string(names[i]) + "\"} " + std::to_string(counts[i]) + "\n"))
            << names[i] << "\n"
            << metrics.out;
    }
    const Ran json = run({"status", "--json", folder});
    EXPECT_EQ(vyxtest::jsonFails(json.out, "vyxctl-status.schema.json", path("status.json"),
                                 {"check.notes=" + std::to_string(counts[0]),
                                  "check.warnings=" + std::to_string(counts[1]),
                                  "check.errors=" + std::to_string(counts[2])}),
              "");
    EXPECT_TRUE(has(run({"status", folder}).out, std::to_string(counts[1]) + " warning")) << "text";
}

// --output puts the form in a file as a whole: through a file beside it
// renamed over the old one, with its final line end; a file that cannot be
// written leaves the old one as it was and exits 2. It takes --json or
// --prometheus, and not the text form.
TEST_F(Monitoring, OutputReplacesTheFileWhole) {
    service(SERVICE_STOPPED);
    const std::string prom = path("textfile/vyx.prom");
    std::filesystem::create_directories(path("textfile"));
    writeFile(prom, "old\n");
    host::clearFaults();
    Ran r = run({"status", "--prometheus", "--output", prom, folder});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string written = vyxtest::readFile(prom);
    EXPECT_TRUE(has(written, "vyx_service_state{service=\"app1Service\",state=\"STOPPED\"} 1\n")) << written;
    EXPECT_EQ(written.back(), '\n');
    // On the disk whole before it is renamed over the old file, from the same folder.
    const std::vector<host::FileStep> steps = host::fileSteps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].call, "sync");
    EXPECT_EQ(steps[0].detail, written);
    EXPECT_EQ(steps[1].call, "replace");
    EXPECT_EQ(steps[1].detail, prom);
    EXPECT_EQ(steps[0].path, steps[1].path);
    EXPECT_EQ(std::filesystem::path(steps[1].path).parent_path(), std::filesystem::path(prom).parent_path());
    EXPECT_NE(std::filesystem::path(steps[1].path).extension(), ".prom") << "the collector reads *.prom only";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("textfile")), {}), 1);

    r = run({"status", "--json", "--output", prom, folder});
    EXPECT_EQ(vyxtest::jsonFails(vyxtest::readFile(prom), "vyxctl-status.schema.json", path("s.json"),
                                 {"state=STOPPED"}),
              "");

    // A full disk part way: the old file stays, no temporary one is left.
    writeFile(prom, "old\n");
    host::failCall("write:properties-temporary", ENOSPC, 10);
    r = run({"status", "--prometheus", "--output", prom, folder});
    host::clearFaults();
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(has(r.err, "vyxctl: cannot write " + prom + ": ")) << r.err;
    EXPECT_EQ(vyxtest::readFile(prom), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("textfile")), {}), 1);

    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"status", "--output", prom, folder},
          std::vector<std::string>{"status", "--json", "--prometheus", folder},
          std::vector<std::string>{"check", "--prometheus", folder},
          std::vector<std::string>{"status", "--prometheus", "--output"}}) {
        EXPECT_EQ(run(wrong).code, 64) << wrong[1];
    }
}

} // namespace
