// Host build only: the stand-in's process calls (command-line splitting,
// waits, exit codes, reaping) and the failure paths that only fault injection
// reaches (opens, the replace step, status queries).
#include "process.h"
#include "support.h"
#include "trace.h"

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using vyx::settings;
using vyxtest::readFile;
using vyxtest::sleeperCommand;
using vyxtest::writeFile;

struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << '[' << c.line << ']';
}

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, AsWindowsProgramsReceiveIt) {
    EXPECT_EQ(host::splitCommandLine(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"prog", {"prog"}},
                      SplitCase{"  prog  a\t b  ", {"", "prog", "a", "b"}},
                      SplitCase{"prog a  b\tc ", {"prog", "a", "b", "c"}},
                      // The program ends at its closing quote and keeps its backslashes.
                      SplitCase{"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
                      SplitCase{"C:\\dir\\x.exe \"a b\" c", {"C:\\dir\\x.exe", "a b", "c"}},
                      SplitCase{"p a\"b c\"d", {"p", "ab cd"}}, SplitCase{"p \"\" x", {"p", "", "x"}},
                      // Backslashes count only before a quote.
                      SplitCase{"p a\\\\b \\\\\\\"c \\\\\"d e\"", {"p", "a\\\\b", "\\\"c", "\\d e"}},
                      SplitCase{"p dir\\ \"dir\\\\\"", {"p", "dir\\", "dir\\"}},
                      SplitCase{"p \"unclosed arg", {"p", "unclosed arg"}}));

class HostProcess : public vyxtest::WrapperTest {
  protected:
    PROCESS_INFORMATION start(const std::string& commandLine) {
        PROCESS_INFORMATION info{};
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        std::string line = commandLine;
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info))
            << commandLine;
        return info;
    }

    // Polls (generously) until `pid` is no child of ours any more: ended and reaped.
    static bool reaped(pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
                errno == ECHILD) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(HostProcess, WaitEndsWhenTheProcessExitsAndGivesItsCode) {
    PROCESS_INFORMATION info = start(sleeperCommand("400 7"));
    ASSERT_NE(info.hProcess, nullptr);
    ASSERT_NE(info.hThread, nullptr);
    EXPECT_NE(info.dwProcessId, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(GetExitCodeProcess(info.hThread, &code)) << "a thread handle is no process handle";
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(reaped(static_cast<pid_t>(info.dwProcessId)));
}

TEST_F(HostProcess, ClosingLeavesTheProcessRunningAndItIsReapedLater) {
    const std::string marker = path("marker");
    PROCESS_INFORMATION info = start(sleeperCommand("500 0 \"" + marker + "\""));
    ASSERT_NE(info.hProcess, nullptr);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(kill(static_cast<pid_t>(info.dwProcessId), 0), 0) << "still running after the close";
    EXPECT_TRUE(reaped(static_cast<pid_t>(info.dwProcessId))) << "left as a zombie";
    EXPECT_EQ(readFile(marker), "start\nend\n") << "it ran to its own end";
}

TEST_F(HostProcess, QuotedProgramPathWithBlanks) {
    const std::string folder = path("with blank");
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/vyx_sleeper";
    std::filesystem::copy_file(vyxtest::programFolder() + "vyx_sleeper", program);
    PROCESS_INFORMATION info = start("\"" + program + "\" 0 5");
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST_F(HostProcess, ProgramThatCannotStartFailsAndLeavesNoChild) {
    const std::size_t handles = host::openHandleCount();
    for (const std::string& line : {path("missing") + " 1 2", std::string("vyx-no-such-program-on-path"),
                                    std::string(""), std::string("   ")}) {
        PROCESS_INFORMATION info{};
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        std::string text = line;
        SetLastError(0);
        EXPECT_FALSE(CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &startup, &info))
            << line;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << line;
        EXPECT_EQ(info.hProcess, nullptr);
        EXPECT_EQ(info.dwProcessId, 0u);
    }
    EXPECT_EQ(host::openHandleCount(), handles);
    siginfo_t info{};
    EXPECT_NE(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), 0) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
}

class InjectedFaults : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        traceOn();
        vyx::derivePropFilePath(path("VYXService.exe").c_str());
        propPath_ = path("VYXService.dat");
    }

    std::size_t filesInFolder() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                                      std::filesystem::directory_iterator()));
    }

    std::string propPath_;
};

TEST_F(InjectedFaults, TraceOpenFailureDropsThatLineOnly) {
    host::failCall("fopen:trace", ERROR_ACCESS_DENIED, 1, 1);
    vyx::writeTrace("one");
    vyx::writeTrace("two");
    vyx::writeTrace("three");
    EXPECT_EQ(traceText(), "one\nthree\n");
}

TEST_F(InjectedFaults, UnreadableFileKeepsDefaults) {
    writeFile(propPath_, "starttime=45\n");
    host::failCall("fopen:properties-read", ERROR_ACCESS_DENIED);
    EXPECT_EQ(vyx::readProperties(), 1);
    EXPECT_TRUE(vyx::propFileExists()) << "start-up then leaves the file alone";
    EXPECT_EQ(settings.starttime.load(), 30);
    EXPECT_TRUE(settings.presentKeys.empty());
}

TEST_F(InjectedFaults, WriteOpenFailureLeavesTheFileAndOnlyTheEnteringLine) {
    writeFile(propPath_, "starttime=45\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    host::failCall("fopen:properties-write", ERROR_ACCESS_DENIED);
    EXPECT_EQ(vyx::writeProperties(), 1);
    EXPECT_EQ(readFile(propPath_), "starttime=45\n");
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"", "Entering vyxService::writeProperties"}));
    EXPECT_EQ(filesInFolder(), 2u);
}

// The temporary file could not be completed, or not put in place: the old
// file stays whole, no temporary file is left, and the trace and the result
// are those of a write that was opened.
TEST_F(InjectedFaults, IncompleteRewriteKeepsTheOldFile) {
    for (const char* fault : {"replace:properties", "sync:properties"}) {
        SCOPED_TRACE(fault);
        writeFile(propPath_, "starttime=45\n");
        std::filesystem::remove(tracePath_);
        ASSERT_EQ(vyx::readProperties(), 0);
        host::failCall(fault, ERROR_NOT_ENOUGH_MEMORY);
        settings.starttime = 38;
        EXPECT_EQ(vyx::writeProperties(), 0);
        EXPECT_EQ(readFile(propPath_), "starttime=45\n");
        EXPECT_EQ(filesInFolder(), 2u);
        EXPECT_EQ(traceLines(),
                  (std::vector<std::string>{"", "Entering vyxService::writeProperties",
                                            "Updating prop file " + propPath_, "Updating starttime",
                                            "starttime = 38", "Exiting vyxService::writeProperties", ""}));
        vyx::resetSettings();
        traceOn();
        vyx::derivePropFilePath(path("VYXService.exe").c_str());
    }
}

TEST_F(InjectedFaults, RewriteKeepsTheFileMode) {
    writeFile(propPath_, "starttime=45\n");
    ASSERT_EQ(chmod(propPath_.c_str(), 0640), 0);
    ASSERT_EQ(vyx::readProperties(), 0);
    ASSERT_EQ(vyx::writeProperties(), 0);
    struct stat st {};
    ASSERT_EQ(stat(propPath_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(propPath_), "starttime=45\r\n");
}

// A status query that fails during the stop wait ends it as if the limit had
// been reached; the status stays 259, so the limit is raised, with 32-bit wrap.
TEST_F(InjectedFaults, FailedStatusQueryEndsTheStopWait) {
    settings.SERVERNAME = "app1";
    settings.stopfullPath = sleeperCommand("3000 0");
    settings.maxtimeout = INT32_MAX;
    settings.incrementval = 10;
    host::failCall("GetExitCodeProcess", ERROR_ACCESS_DENIED, 1, -1);
    vyx::stopVYX();
    const std::vector<std::string> lines = traceLines();
    ASSERT_EQ(lines.size(), 12u);
    unsigned pid = 0;
    ASSERT_EQ(std::sscanf(lines[3].c_str(), "Process ID %u still active: seconds [1] procStatus [259]", &pid),
              1)
        << lines[3];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{"stopVYX seconds = 1", "", "",
                                        "Increasing maxtimeout value from 2147483647 to -2147483639", "",
                                        "Server app1 still active, processes will be killed",
                                        "Exiting vyxService::stopVYX", ""}));
    EXPECT_EQ(settings.maxtimeout.load(), -2147483639);
    EXPECT_EQ(host::callCount("GetExitCodeProcess"), 2);
}

} // namespace
