// Host build only: the stand-in's process calls (command-line splitting,
// waits, exit codes, reaping) and the failure paths that only fault injection
// reaches (opens, the replace step, status queries), and the stand-in's
// refusal of what Windows does not allow an SRW lock.
#include "files.h"
#include "lock.h"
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

    // Polls until `pid` is no child of ours any more: ended and reaped; two minutes is a hung one.
    static bool reaped(pid_t pid) {
        for (int i = 0; i < 6000; ++i) {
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

// Which way the rewrite takes, by what fails on the way. The crash-safe
// way comes first; without a temporary file, or when the replace step fails,
// the file is rewritten in place so the learned values are saved. A file that
// cannot be opened for writing either way, or that is read-only, stays as it
// was with the Entering line only and the result 1. A temporary file not
// written whole is not put in place. No temporary file is ever left.
struct RewriteCase {
    const char* name;
    std::vector<const char*> faults;
    mode_t mode;     // the properties file's mode; without write bits it is read-only
    int result;      // of writeProperties
    bool saved;      // the file holds the new values (else the old file stays)
    bool wholeTrace; // the whole "Updating" sequence (else the Entering line only)
    friend void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }
};

class RewriteWay : public InjectedFaults, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteWay, SavesWhereverAFileCanBeWritten) {
    const RewriteCase& c = GetParam();
    writeFile(propPath_, "starttime=45\n");
    ASSERT_EQ(chmod(propPath_.c_str(), c.mode), 0);
    ASSERT_EQ(vyx::readProperties(), 0);
    for (const char* fault : c.faults) {
        host::failCall(fault, ERROR_ACCESS_DENIED);
    }
    settings.starttime = 38;
    EXPECT_EQ(vyx::writeProperties(), c.result);
    EXPECT_EQ(readFile(propPath_), c.saved ? "starttime=38\r\n" : "starttime=45\n");
    struct stat st {};
    ASSERT_EQ(stat(propPath_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "the file keeps its mode";
    EXPECT_EQ(filesInFolder(), 2u) << "the properties and the trace file, no temporary file";
    const std::vector<std::string> enteringOnly{"", "Entering vyxService::writeProperties"};
    const std::vector<std::string> whole{"",
                                         "Entering vyxService::writeProperties",
                                         "Updating prop file " + propPath_,
                                         "Updating starttime",
                                         "starttime = 38",
                                         "Exiting vyxService::writeProperties",
                                         ""};
    EXPECT_EQ(traceLines(), c.wholeTrace ? whole : enteringOnly);
    chmod(propPath_.c_str(), 0644);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RewriteWay,
    ::testing::Values(RewriteCase{"CrashSafe", {}, 0644, 0, true, true},
                      RewriteCase{
                          "NoTemporaryFileInPlace", {"fopen:properties-temporary"}, 0644, 0, true, true},
                      RewriteCase{"ReplaceStepFailsInPlace", {"replace:properties"}, 0644, 0, true, true},
                      RewriteCase{"NoTemporaryFileAndNotWritable",
                                  {"fopen:properties-temporary", "fopen:properties-write"},
                                  0644,
                                  1,
                                  false,
                                  false},
                      RewriteCase{"ReplaceStepFailsAndNotWritable",
                                  {"replace:properties", "fopen:properties-write"},
                                  0644,
                                  1,
                                  false,
                                  false},
                      RewriteCase{"TemporaryFileNotWrittenWhole", {"sync:properties"}, 0644, 0, false, true},
                      // Refused even for root, as Windows refuses a read-only file.
                      RewriteCase{"ReadOnly", {}, 0444, 1, false, false},
                      RewriteCase{"ReadOnlyForEveryone", {}, 0400, 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A rewrite that must go in place (no temporary file can be made) notes what
// it wrote as the file's values, as the crash-safe one does: the stop then
// replaces what the start wrote with what the service learned, and keeps what
// the administrator changed while it ran. The file the start finds differs
// from the one read, so the start writes values the read never gave.
struct HeldCase {
    const char* name;
    const char* whileRunning; // the file as the administrator leaves it; null: as the start wrote it
    const char* atStop;       // the file after the stop's rewrite
    friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

class RewriteInPlaceAtStart : public InjectedFaults, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(RewriteInPlaceAtStart, StopComparesWithWhatTheStartWrote) {
    const HeldCase& c = GetParam();
    writeFile(propPath_, "starttime=45\nmaxtimeout=100\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    writeFile(propPath_, "starttime=20\nmaxtimeout=150\n");
    host::failCall("fopen:properties-temporary", ERROR_ACCESS_DENIED, 0, -1);
    ASSERT_EQ(vyx::writeProperties(), 0);
    ASSERT_EQ(readFile(propPath_), "starttime=20\r\nmaxtimeout=150\r\n");
    if (c.whileRunning != nullptr) {
        writeFile(propPath_, c.whileRunning);
    }
    settings.starttime = 38;
    settings.maxtimeout = 110;
    ASSERT_EQ(vyx::writeProperties(), 0);
    EXPECT_EQ(readFile(propPath_), c.atStop);
    EXPECT_EQ(host::callCount("fopen:properties-temporary"), 2) << "both rewrites went in place";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RewriteInPlaceAtStart,
    ::testing::Values(HeldCase{"LearnedValuesReplaceWhatTheStartWrote", nullptr,
                               "starttime=38\r\nmaxtimeout=110\r\n"},
                      HeldCase{"EditWhileRunningIsKept", "starttime=20\r\nmaxtimeout=300\r\n",
                               "starttime=38\r\nmaxtimeout=300\r\n"},
                      HeldCase{"EditOfTheStartTimeIsKept", "starttime=25\r\nmaxtimeout=150\r\n",
                               "starttime=25\r\nmaxtimeout=110\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Deleted while the service runs, with no temporary file possible: the file
// is made anew in place, and a file made anew has no old bytes to keep, so it
// gets the whole new text (it is opened for reading too: Windows, and the
// host, refuse to read a file opened for writing only).
TEST_F(InjectedFaults, FileDeletedWhileRunningIsMadeAnewInPlaceWithTheWholeText) {
    writeFile(propPath_, "servername=app1\nstarttime=45\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    std::filesystem::remove(propPath_);
    std::filesystem::remove(tracePath_);
    host::failCall("fopen:properties-temporary", ERROR_ACCESS_DENIED);
    settings.starttime = 38;
    EXPECT_EQ(vyx::writeProperties(), 0);
    EXPECT_EQ(readFile(propPath_), "servername=app1\r\nstarttime=38\r\n");
    EXPECT_EQ(traceLines(), (std::vector<std::string>{
                                "", "Entering vyxService::writeProperties", "Updating prop file " + propPath_,
                                "Updating servername", "SERVERNAME = app1", "Updating starttime",
                                "starttime = 38", "Exiting vyxService::writeProperties", ""}));
    EXPECT_EQ(filesInFolder(), 2u) << "the properties and the trace file, no temporary file";
}

// The temporary file's data is pushed to the disk, flushed first, before it
// replaces the old file: a replace of a file whose data may still be in a
// buffer or in the cache can leave an empty file after a power cut.
TEST_F(InjectedFaults, TemporaryFileIsFlushedAndSyncedBeforeTheReplace) {
    writeFile(propPath_, "servername=app1\nstarttime=45\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    settings.starttime = 38;
    ASSERT_EQ(vyx::writeProperties(), 0);
    const std::string written = readFile(propPath_);
    ASSERT_EQ(written, "servername=app1\r\nstarttime=38\r\n");
    const std::vector<host::FileStep> steps = host::fileSteps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].call, "sync");
    EXPECT_EQ(steps[0].detail, written) << "at the sync the disk holds the whole file";
    EXPECT_EQ(steps[1].call, "replace");
    EXPECT_EQ(steps[1].detail, propPath_);
    EXPECT_EQ(std::filesystem::weakly_canonical(steps[1].path),
              std::filesystem::weakly_canonical(steps[0].path))
        << "the file synced is the one put in place";
}

// Two rewrites must never share a temporary file: not two calls in one
// process (the stop thread's and a late one), nor two processes (a second
// instance of the program beside the first) that have made as many names.
TEST_F(InjectedFaults, TemporaryNamesDifferPerCallAndPerProcess) {
    const std::string first = vyx::temporarySibling(propPath_);
    const std::string second = vyx::temporarySibling(propPath_);
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        EXPECT_EQ(name.rfind(propPath_ + ".", 0), 0u) << name << " lies beside the file";
    }
    // A child forked now has made as many names as this process: its next
    // name must still differ from this process's next one.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name = vyx::temporarySibling(propPath_);
        (void)!write(pipeEnds[1], name.data(), name.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string childName;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) {
        childName.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(childName.empty());
    EXPECT_NE(childName, vyx::temporarySibling(propPath_));
}

// Started under a name without "VYXService.exe", the program finds the
// file beside its own file as the system reports it: argv[0] of a service
// registered with an unquoted path is cut at the first blank.
TEST_F(InjectedFaults, FileBesideTheProgramWhenArgv0IsCutOrTheProgramRenamed) {
    struct Case {
        std::string moduleFile, started, expected;
    };
    const std::string longFolder = "/opt/" + std::string(300, 'd') + "/";
    for (const Case& c : {Case{"/opt/program files/vyx/VYXService.exe", "/opt/program",
                               "/opt/program files/vyx/VYXService.dat"},
                          Case{"/srv/vyx/wrapper", "wrapper", "/srv/vyx/VYXService.dat"},
                          // Longer than MAX_PATH: not cut.
                          Case{longFolder + "wrapper", "wrapper", longFolder + "VYXService.dat"}}) {
        SCOPED_TRACE(c.moduleFile);
        host::setModuleFileName(c.moduleFile);
        vyx::derivePropFilePath(c.started.c_str());
        EXPECT_EQ(settings.propFilePath, c.expected);
    }
    // When the system cannot tell, the folder of argv[0].
    host::failCall("GetModuleFileNameA", ERROR_NOT_ENOUGH_MEMORY);
    vyx::derivePropFilePath("/srv/other/wrapper");
    EXPECT_EQ(settings.propFilePath, "/srv/other/VYXService.dat");
}

// The stand-in cuts a long path as Windows does: nSize - 1 characters and
// a zero, the result nSize and ERROR_INSUFFICIENT_BUFFER.
TEST(HostModuleFileName, CutToTheBufferAsOnWindows) {
    host::setModuleFileName("/opt/vyx/wrapper");
    char buffer[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof(buffer)), 8u);
    EXPECT_EQ(std::string(buffer), "/opt/vy");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char whole[17];
    EXPECT_EQ(GetModuleFileNameA(nullptr, whole, sizeof(whole)), 16u);
    EXPECT_EQ(std::string(whole), "/opt/vyx/wrapper");
    host::clearFaults();
    char own[4096];
    const DWORD n = GetModuleFileNameA(nullptr, own, sizeof(own));
    EXPECT_EQ(std::string(own, n).rfind(vyxtest::programFolder(), 0), 0u) << "the test program's own path";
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

// SRW locks as Windows documents them: not recursive, released only by the
// thread that holds them. Windows deadlocks or corrupts the lock; the
// stand-in stops the process, so such a fault cannot pass unseen.
TEST(HostSrwLock, RefusesARecursiveAcquireAndAReleaseByAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static SRWLOCK lock = SRWLOCK_INIT;
    {
        vyx::LockHold first(lock); // held and released, then held again: no misuse
    }
    vyx::LockHold again(lock);
    EXPECT_DEATH(AcquireSRWLockExclusive(&lock), "a lock this thread holds");
    std::thread other([] { EXPECT_DEATH(ReleaseSRWLockExclusive(&lock), "does not hold the lock"); });
    other.join();
    static SRWLOCK free = SRWLOCK_INIT;
    EXPECT_DEATH(ReleaseSRWLockExclusive(&free), "does not hold the lock");
}
