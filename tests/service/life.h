// Host test fixture for whole lives of the service program: a folder of its
// own with VYXService.exe's path, its properties file and a trace file; the
// program's entry run on a thread that plays the process's main thread; and
// the stand-in service control manager and event log to drive and read.
#pragma once

#include "entry.h"
#include "preshutdown.h"
#include "win32host/manager_control.h"
#include "win32host/scm_control.h"
#include "service.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vyxtest {

// A status record without the two fields that never change.
struct Report {
    DWORD state, accepted, exitCode, checkPoint, waitHint;
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{state " << r.state << ", accepts " << r.accepted << ", exit " << r.exitCode
               << ", check point " << r.checkPoint << ", hint " << r.waitHint << "}";
}

// Every report sent so far; each must carry service type 0x30 and
// service-specific exit code 0.
inline std::vector<Report> reports() {
    std::vector<Report> out;
    for (const SERVICE_STATUS& s : host::scm::statusReports()) {
        EXPECT_EQ(s.dwServiceType, SERVICE_WIN32);
        EXPECT_EQ(s.dwServiceSpecificExitCode, 0u);
        out.push_back(
            {s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwCheckPoint, s.dwWaitHint});
    }
    return out;
}

// The records of the status-report table.
inline constexpr DWORD kAccepts = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
inline constexpr Report kStartPending{SERVICE_START_PENDING, 0, 0, 1, 3000};
inline constexpr Report kRunningNoControls{SERVICE_RUNNING, 0, 0, 1, 3000};
inline constexpr Report kRunning{SERVICE_RUNNING, kAccepts, 0, 0, 3000};
inline constexpr Report kStoppedByStopThread{SERVICE_STOPPED, kAccepts, 0, 0, 0};
// Running again after a stop whose stop thread could not be made.
inline constexpr Report kRunningAgain{SERVICE_RUNNING, kAccepts, 0, 0, 0};
// A stop's progress report: its check point is the next of one counter.
inline constexpr Report stopPending(DWORD checkPoint) {
    return {SERVICE_STOP_PENDING, kAccepts, 0, checkPoint, 5000};
}

// Stands for a run of one or more STOP_PENDING reports with rising check
// points in withStopProgressAsOne's result.
inline constexpr Report kStopProgress{SERVICE_STOP_PENDING, kAccepts, 0, 0, 5000};

// The reports with each run of STOP_PENDING reports whose check points rise
// and that carry the stop's wait hint given as one kStopProgress (a run that
// breaks the rule stays as it is, so a comparison shows it).
inline std::vector<Report> withStopProgressAsOne(const std::vector<Report>& got) {
    std::vector<Report> out;
    for (std::size_t i = 0; i < got.size();) {
        std::size_t end = i;
        for (DWORD last = 0;
             end < got.size() && got[end] == stopPending(got[end].checkPoint) && got[end].checkPoint > last;
             ++end) {
            last = got[end].checkPoint;
        }
        if (end > i) {
            out.push_back(kStopProgress);
            i = end;
        } else {
            out.push_back(got[i++]);
        }
    }
    return out;
}

// From `from` on: STOP_PENDING reports whose check points rise by at least
// one at every report, each with a wait hint, then STOPPED as the last.
// Gives the number of STOP_PENDING reports.
inline int expectStopProgress(const std::vector<Report>& got, std::size_t from) {
    EXPECT_GT(got.size(), from + 1) << ::testing::PrintToString(got);
    if (got.size() <= from + 1) {
        return 0;
    }
    DWORD last = 0;
    for (std::size_t i = from; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i], stopPending(got[i].checkPoint)) << "report " << i;
        EXPECT_GT(got[i].checkPoint, last) << "report " << i << " does not raise the check point";
        last = got[i].checkPoint;
    }
    EXPECT_EQ(got.back(), kStoppedByStopThread);
    return static_cast<int>(got.size() - from - 1);
}

inline std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

class ServiceLife : public ::testing::Test {
  protected:
    void SetUp() override {
        host::scm::reset();
        host::mgr::reset();
        // Installed, with a pre-shutdown time-out no start needs to raise.
        for (const char* name : {"app1Service", "vyxService"}) {
            host::mgr::Service s;
            s.name = s.displayName = name;
            s.binaryPath = "VYXService.exe";
            s.state = SERVICE_RUNNING;
            s.preshutdownTimeout = vyx::kPreshutdownCapMs;
            host::mgr::addService(s);
        }
        host::clearFaults();
        vyx::resetSettings();
        vyx::resetService();
        static std::atomic<int> serial{0};
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) {
            c = c == '/' ? '_' : c;
        }
        folder = std::filesystem::temp_directory_path() /
                 ("vyx-life-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        exe = (folder / "VYXService.exe").string();
        dat = (folder / "VYXService.dat").string();
        trace = (folder / "trace.log").string();
    }

    void TearDown() override {
        if (program.joinable()) {
            host::scm::endDispatcher();
            program.join();
        }
        host::scm::reset();
        host::mgr::reset();
        host::clearFaults();
        vyx::resetSettings();
        vyx::resetService();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The properties file: the given lines, then tracing into `trace`.
    void properties(const std::string& lines) {
        std::ofstream(dat, std::ios::binary) << lines << "debuglog=\"" << trace << "\"\n";
    }

    // The system starts the program under `exe` on a thread of its own.
    void start() {
        program = std::thread([this] {
            std::string arg0 = exe;
            char* argv[] = {arg0.data(), nullptr};
            exitCode = vyx::runProgram(1, argv);
        });
    }

    // Waits for the program's entry to return and gives its exit code.
    int waitExit() {
        program.join();
        return exitCode;
    }

    // The process ends: blocked threads are cut, the rest have finished.
    int endLife() {
        int code = waitExit();
        host::endProcess();
        return code;
    }

    std::string traceText() const { return readWhole(trace); }

    // Polls the trace file until it holds `text`; two minutes is a hung command.
    bool waitForTrace(const std::string& text, int timeoutMs = 120000) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (traceText().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Starts the program and waits until it runs accepting stop.
    void startRunning() {
        start();
        ASSERT_TRUE(host::scm::waitForState(SERVICE_RUNNING, 2));
        ASSERT_TRUE(waitForTrace("CreateProcess calling: "));
    }

    std::filesystem::path folder;
    std::string exe, dat, trace;
    std::thread program;
    int exitCode = -1;
};

// A command that cannot be started: fixed timings, no child process.
inline std::string missingCommand(const std::string& word) {
    return "/nonexistent/vyx-" + word + " " + word;
}

inline std::string sleeper(int ms) {
    return std::string("\"") + VYX_SLEEPER + "\" " + std::to_string(ms) + " 0";
}

} // namespace vyxtest
