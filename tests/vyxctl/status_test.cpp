// vyxctl status and remove on the host, against the stand-in's service
// manager and event log: which service they find (by the file's name, by
// binary path, for a file that is not text), install's refusal of a second
// registration of one program, what this run of the service said (event-log
// entries since its process started, its trace) with exit code 8 for a
// failed start command, and where each value status shows comes from.
#include "advice.h"
#include "json.h"
#include "event_log.h"
#include "lookup.h"
#include "manager.h"
#include "run_vyxctl.h"
#include "support.h"
#include "win32host/manager_control.h"
#include "win32host/scm_control.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using host::mgr::Service;
using vyxtest::kProcessStartSeconds;
using vyxtest::Ran;
using vyxtest::writeFile;

class Status : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        host::mgr::reset();
        host::scm::reset();
        setenv("TZ", "UTC", 1); // the times status prints, in local time
        tzset();
        folder = path("my service");
        std::filesystem::create_directories(folder);
        exe = folder + "/VYXService.exe";
        dat = folder + "/VYXService.dat";
        writeFile(exe, "");
        writeFile(dat, "servername=app1\r\nstartcmd=server.exe\r\nstarttime=21\r\nmaxtimeout=110\r\n");
    }
    void TearDown() override {
        EXPECT_EQ(host::mgr::openManagerHandles(), 0);
        EXPECT_EQ(host::scm::openEventLogReaders(), 0);
        EXPECT_EQ(host::scm::openEventSources(), 0);
        WrapperTest::TearDown();
    }

    Ran run(std::vector<std::string> args) {
        return vyxtest::runVyxctl(std::move(args), scratchFile("out.txt"), scratchFile("err.txt"));
    }

    // `vyxctl status --json FOLDER`: its output valid against the schema and
    // holding `facts` (see json_check.py), with the exit code of the text form.
    Ran json(const std::vector<std::string>& facts) {
        const Ran text = run({"status", folder});
        const Ran r = run({"status", "--json", folder});
        EXPECT_EQ(r.code, text.code) << "the same exit code in both forms";
        EXPECT_EQ(vyxtest::jsonFails(r.out, "vyxctl-status.schema.json", scratchPath("status.json"), facts),
                  "");
        return r;
    }
    std::string scratchPath(const std::string& name) const { return path(name); }

    Service running(const std::string& name = "app1Service", const std::string& binaryPath = "") {
        Service s;
        s.name = name;
        s.displayName = name + " server";
        s.binaryPath = binaryPath.empty() ? "\"" + exe + "\"" : binaryPath;
        s.state = SERVICE_RUNNING;
        s.processId = 4242;
        s.processCreated = vyxtest::kProcessCreated;
        return s;
    }

    // An entry written by the service's own event-log code, under `name`, at `time`.
    static void serviceSaid(const std::string& name, WORD type, const char* text, DWORD time) {
        host::scm::setEventClock(time);
        vyx::settings.SERVICE_NAME = name;
        vyx::SvcReportText(type, text);
    }
    // An entry of another program, with strings as it chooses.
    static void otherSaid(const char* source, const std::vector<std::string>& texts, DWORD time,
                          DWORD dataSize = 0) {
        host::scm::setEventClock(time);
        HANDLE h = RegisterEventSourceA(nullptr, source);
        std::vector<LPCSTR> strings;
        for (const std::string& t : texts) {
            strings.push_back(t.c_str());
        }
        std::vector<BYTE> data(dataSize, 0x5A);
        ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, static_cast<WORD>(strings.size()),
                                 dataSize, strings.data(), dataSize ? data.data() : nullptr));
        DeregisterEventSource(h);
    }

    void traceTo(const std::string& text) {
        writeFile(dat, "servername=app1\r\nstartcmd=server.exe\r\nstarttime=21\r\ndebuglog=" + tracePath_ +
                           "\r\n");
        writeFile(tracePath_, text);
    }

    std::string folder, exe, dat;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sets when `file` was last written: `seconds` since 1970 and `nanoseconds` into that second.
void setWritten(const std::string& file, DWORD seconds, long nanoseconds = 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// ---- finding the service ----

// A service renamed since install (the file names app1Service, the manager
// knows the program as oldService) is found by its binary path, written as
// the manager may hold it; another program's path is no match.
TEST_F(Status, ARenamedServiceIsFoundByItsBinaryPath) {
    std::string upper = exe;
    for (char& c : upper) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    std::string backslashed = exe;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const std::string noExtension = exe.substr(0, exe.size() - 4);
    const std::pair<std::string, bool> cases[] = {
        {"\"" + exe + "\"", true},
        {exe, true}, // unquoted, though it holds a blank
        {"\"" + upper + "\"", true},
        {"\"" + backslashed + "\"", true},
        {"\"\\\\?\\" + exe + "\"", true},
        {"\\??\\" + exe, true},
        {"\"" + noExtension + "\"", true},
        {"\"" + exe + "\" -service", true},
        {exe + " -service", true},
        {"  \"" + exe + "\"", true},
        {"\"" + folder + "/other/VYXService.exe\"", false},
        {"\"" + exe + ".bak\"", false},
        {"\"" + folder + "/VYXService.ex\"", false},
        {"\"" + folder + "\"", false},
        {"\"" + exe, true}, // a quote never closed: the rest is the program
    };
    for (const auto& [binaryPath, matches] : cases) {
        host::mgr::reset();
        host::mgr::addService(running("oldService", binaryPath));
        const Ran r = run({"status", folder});
        if (!matches) {
            EXPECT_EQ(r.code, 5) << binaryPath << r.out;
            EXPECT_TRUE(
                has(r.err, "no service named app1Service is installed, and none is registered for " + exe))
                << r.err;
            continue;
        }
        EXPECT_EQ(r.code, 0) << binaryPath << r.err;
        EXPECT_TRUE(has(r.out,
                        "Service       : oldService (by its binary path: VYXService.dat names app1Service, "
                        "which is not registered)\n"))
            << binaryPath << r.out;
        EXPECT_TRUE(has(r.out, "Binary path   : " + binaryPath + "\n")) << r.out;
    }
}

// The file's name comes first: a service of that name is the one, even when
// another is registered for the program too; it is said when it is
// registered for another program.
TEST_F(Status, TheFilesNameComesFirst) {
    host::mgr::addService(running("oldService"));
    host::mgr::addService(running("app1Service"));
    Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Service       : app1Service (by the name VYXService.dat gives)\n")) << r.out;

    host::mgr::reset();
    host::mgr::addService(running("app1Service", "\"C:\\elsewhere\\VYXService.exe\""));
    r = run({"status", folder});
    EXPECT_TRUE(has(r.out, "(by the name VYXService.dat gives; it is registered for another program: "
                           "\"C:\\elsewhere\\VYXService.exe\")"))
        << r.out;
}

// The list comes in parts when it does not fit the buffer: a service listed
// late is found all the same; two for one program are named, not guessed at.
TEST_F(Status, TheWholeListIsSearchedAndTwoForOneProgramAreNamed) {
    for (int i = 0; i < 400; ++i) {
        Service other =
            running("other" + std::to_string(1000 + i), "\"C:\\apps\\" + std::to_string(i) + ".exe\"");
        other.displayName = std::string(200, 'd') + std::to_string(i);
        host::mgr::addService(other);
    }
    host::mgr::addService(running("zzOld"));
    Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Service       : zzOld (by its binary path")) << r.out;
    EXPECT_GT(host::callCount("EnumServicesStatusExA"), 1);
    std::vector<vyx::ctl::ListedService> all; // every one once, with its path, over the parts
    ASSERT_EQ(vyx::ctl::listServices(all), 0u);
    ASSERT_EQ(all.size(), 401u);
    for (std::size_t i = 0; i < 400; ++i) {
        EXPECT_EQ(all[i].name, "other" + std::to_string(1000 + i));
        EXPECT_EQ(all[i].binaryPath, "\"C:\\apps\\" + std::to_string(i) + ".exe\"");
    }

    host::mgr::addService(running("aaOld", exe + " -x"));
    r = run({"status", folder});
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(has(r.err, "several are registered for " + exe + ": aaOld, zzOld;")) << r.err;

    host::failCall("EnumServicesStatusExA", ERROR_ACCESS_DENIED);
    r = run({"status", folder});
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(has(r.err, "access denied")) << r.err;
}

// remove finds the renamed service as status does, and says how.
TEST_F(Status, RemoveFindsARenamedService) {
    host::mgr::addService(running("oldService"));
    const Ran r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Service oldService, found by its binary path: VYXService.dat names app1Service"))
        << r.out;
    EXPECT_FALSE(host::mgr::service("oldService"));
}

// install does not register a second service for a program registered
// under another name; the advice it prints works as printed.
TEST_F(Status, InstallRefusesAProgramRegisteredUnderAnotherName) {
    writeFile(folder + "/server.exe", "");
    const std::string program = "\"" + folder + "/server.exe\" 0 0";
    writeFile(dat, "servername=app1\r\nstartcmd=" + program + "\r\nstopcmd=" + program +
                       "\r\nkillcmd=" + program + "\r\n");
    Service old = running("oldService", "\"" + exe + "\"");
    old.state = SERVICE_STOPPED;
    host::mgr::addService(old);
    Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(
        has(r.err, exe + " is already registered as oldService; VYXService.dat now names app1Service"))
        << r.err;
    // The install printed keeps the registration's start type (demand here), not install's auto.
    EXPECT_TRUE(has(r.err, "    " + vyx::ctl::ctlCommand("remove", folder) + "\n  then\n    " +
                               vyx::ctl::ctlCommand("install", folder, {"--start", "demand"}) + "\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "to keep oldService: set servername=old in VYXService.dat again")) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));

    r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    r = run({"install", folder, "--start", "demand"});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(host::mgr::service("app1Service"));
    EXPECT_EQ(host::mgr::service("app1Service")->startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_FALSE(host::mgr::service("oldService"));
}

// ---- a file that is not text ----

TEST_F(Status, AFileThatIsNotTextIsNamedAndTheServiceFoundByPath) {
    const std::pair<std::string, std::string> files[] = {
        {std::string("\xFF\xFE", 2) + std::string("s\0t\0", 4), "is UTF-16 (little-endian byte-order mark)"},
        {std::string("\xFE\xFF", 2) + std::string("\0s\0t", 4), "is UTF-16 (big-endian byte-order mark)"},
        {std::string("servername=app1\r\nstarttime=21\0\r\nmaxtimeout=7\r\n", 46), "holds a NUL byte"},
    };
    for (const auto& [bytes, problem] : files) {
        host::mgr::reset();
        writeFile(dat, bytes);
        host::mgr::addService(running("app1Service"));
        // Running on its defaults, with no start command: a code of its own.
        Ran r = run({"status", folder});
        EXPECT_EQ(r.code, 10) << problem << r.err;
        EXPECT_TRUE(
            has(r.out, "VYXService.dat " + problem + ", not 8-bit text: the service reads no setting"))
            << r.out;
        EXPECT_TRUE(has(r.out, "app1Service (by its binary path, as VYXService.dat gives no name)")) << r.out;
        // Its defaults, never shown as learned values.
        EXPECT_TRUE(has(r.out, "Start time    : 30 (the default; nothing learned is kept)\n")) << r.out;
        EXPECT_TRUE(has(r.out, "Max timeout   : 100 (the default; nothing learned is kept)\n")) << r.out;
        EXPECT_FALSE(has(r.out, "learned,")) << r.out;

        r = run({"remove", folder});
        EXPECT_EQ(r.code, 0) << problem << r.err;
        EXPECT_TRUE(has(r.out, "VYXService.dat " + problem)) << r.out;
        EXPECT_FALSE(host::mgr::service("app1Service"));
        r = run({"status", folder});
        EXPECT_EQ(r.code, 5);
        EXPECT_TRUE(has(r.err, "VYXService.dat gives no service name, and none is registered for " + exe))
            << r.err;
    }
}

// ---- where each value comes from ----

TEST_F(Status, EachValueSaysWhereItComesFrom) {
    const std::tuple<std::string, std::vector<std::string>> files[] = {
        {"servername=app1\r\nstartcmd=server.exe\r\nstarttime=21\r\nmaxtimeout=110\r\nincrementval=5\r\n",
         // Running with tracing off: nothing tells what this run learned.
         {"Start time    : 21 (learned, kept in VYXService.dat); what this run learned shows in the trace "
          "alone (tracing is off) and is written to VYXService.dat at the stop\n",
          "Max timeout   : 110 (learned, kept in VYXService.dat)\n", "Increment     : 5 (VYXService.dat)\n"}},
        {"servername=app1\r\nstartcmd=server.exe\r\n",
         {"Start time    : 30 (the default: VYXService.dat has no starttime line, so every run starts from "
          "30 and "
          "what it learns is not kept)\n",
          "Max timeout   : 100 (the default: VYXService.dat has no maxtimeout line, so every run starts from "
          "100 "
          "and what it learns is not kept)\n",
          "Increment     : 10 (the default)\n"}},
    };
    host::mgr::addService(running());
    for (const auto& [file, shown] : files) {
        writeFile(dat, file);
        const Ran r = run({"status", folder});
        for (const std::string& line : shown) {
            EXPECT_TRUE(has(r.out, line)) << line << r.out;
        }
    }
    std::filesystem::remove(dat);
    host::mgr::reset();
    host::mgr::addService(running("vyxService"));
    const Ran r = run({"status", folder});
    EXPECT_TRUE(has(r.out, "VYXService.dat is not there: the service runs on its defaults")) << r.out;
    EXPECT_TRUE(has(r.out, "Start time    : 30 (the default; nothing learned is kept)\n")) << r.out;
}

// ---- what this run said ----

constexpr DWORD kBefore = kProcessStartSeconds - 1;
constexpr DWORD kAfter = kProcessStartSeconds + 62; // 00:01:02

// The event log holds every program's entries and every run's: only this
// service's entries since its process started count.
TEST_F(Status, AFailedStartCommandInTheEventLogGivesEight) {
    struct Case {
        const char* what;
        std::function<void()> log;
        int code;
        const char* shown; // empty: no failure line
    };
    const Case cases[] = {
        {"this run's failed start",
         [] { serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 64", kAfter); },
         8, "Start command : FAILED at 2026-12-25 00:01:02: startcmd ended with exit code 64;"},
        {"at the very second the process started",
         [] {
             serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 1",
                         kProcessStartSeconds);
         },
         8, "startcmd ended with exit code 1"},
        {"a start command that could not be started",
         [] {
             serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "CreateProcess startcmd failed w/err 0x00000002",
                         kAfter);
         },
         8, "FAILED at 2026-12-25 00:01:02: CreateProcess startcmd failed w/err 0x00000002"},
        {"an earlier run's failed start",
         [] { serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 64", kBefore); },
         0, ""},
        {"another source's entry in the same words",
         [] {
             otherSaid("app2Service", {"app2Service", "startcmd ended with exit code 64"}, kAfter);
         },
         0, ""},
        {"a failed stop command is said, but the server runs",
         [] { serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "stopcmd ended with exit code 3", kAfter); }, 0,
         "Service said  : 2026-12-25 00:01:02, error: stopcmd ended with exit code 3 (event log)"},
        {"the start's failure found behind many newer entries, and one larger than a first read",
         [] {
             serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 64", kAfter);
             otherSaid("Big", {std::string(31000, 'a'), std::string(31000, 'b')}, kAfter, 20000);
             for (int i = 0; i < 2000; ++i) {
                 otherSaid("Chatty", {"chatty", "a line of " + std::to_string(i)}, kAfter + 1);
             }
         },
         8, "startcmd ended with exit code 64"},
        {"the name the file gave at the process's start, since renamed",
         [] { serviceSaid("vyxService", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 9", kAfter); }, 8,
         "startcmd ended with exit code 9"},
    };
    for (const Case& c : cases) {
        host::scm::reset();
        host::mgr::reset();
        host::mgr::addService(running());
        if (std::strstr(c.what, "renamed") != nullptr) {
            writeFile(dat,
                      "startcmd=server.exe\r\nstarttime=21\r\n"); // the file now gives vyxService, the
                                                                  // manager knows app1Service
            host::mgr::reset();
            host::mgr::addService(running("app1Service"));
        } else {
            writeFile(dat, "servername=app1\r\nstartcmd=server.exe\r\nstarttime=21\r\n");
        }
        c.log();
        const Ran r = run({"status", folder});
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out << r.err;
        if (c.shown[0] != '\0') {
            EXPECT_TRUE(has(r.out, c.shown)) << c.what << "\n" << r.out;
        }
        if (c.code != 8) {
            EXPECT_TRUE(has(r.out, "Start command : no failure reported since the service started"))
                << c.what << r.out;
        }
    }
}

// Without the process's start time, no entry can be told to be of an
// earlier run: a failure is not passed over, and the doubt is said.
TEST_F(Status, WithoutTheProcessStartAnEarlierFailureIsNotPassedOver) {
    host::mgr::addService(running());
    serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 64", kBefore);
    host::mgr::setAdministrator(false); // the service's process may not be opened
    const Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 8) << r.out;
    EXPECT_TRUE(has(r.out, "the start time of the service's process cannot be learned (access denied"))
        << r.out;
    EXPECT_TRUE(has(r.out, "State         : RUNNING, process id 4242\n")) << r.out;
}

// Where the event log gives nothing back, the trace shows the failure: its
// lines after the run's last start count.
TEST_F(Status, TheTraceShowsAFailedStart) {
    const std::string start = "\nEntering vyxService::ServiceMain\n\nEntering vyxService::startVYX\n"
                              "CreateProcess calling: x\n";
    const std::tuple<const char*, std::string, int, const char*> cases[] = {
        {"ended with an error", start + "startcmd ended with exit code 64\nExiting vyxService::startVYX\n", 8,
         "Start command : FAILED in this run: startcmd ended with exit code 64;"},
        {"could not be started",
         start + "CreateProcess failed w/err 0x00000002: x\nExiting vyxService::startVYX\n", 8,
         "FAILED in this run: startcmd could not be started: CreateProcess failed w/err 0x00000002: x"},
        {"an earlier run's",
         start + "startcmd ended with exit code 64\n" + start + "Server app1 started after 2\n", 0, ""},
        {"an earlier run's, the new run's first line half written",
         start + "startcmd ended with exit code 64\n\nEntering vyxServ", 0, ""},
        {"a last line cut that starts no run", start + "startcmd ended with exit code 64\nCreateProcess call",
         8, "exit code 64"},
        // A stop while the start command still runs: the start is under way (11).
        {"the stop command's", start + "\nEntering vyxService::stopVYX\nstopcmd ended with exit code 3\n", 11,
         "Service said  : in this run, error: stopcmd ended with exit code 3 (trace file)"},
        {"a kill command that could not be started",
         start + "\nEntering vyxService::killProcess\nCreateProcess failed w/err 0x00000005: k\n", 11,
         "killcmd could not be started: CreateProcess failed w/err 0x00000005: k"},
    };
    host::mgr::addService(running());
    for (const auto& [what, trace, code, shown] : cases) {
        traceTo(trace);
        const Ran r = run({"status", folder});
        EXPECT_EQ(r.code, code) << what << "\n" << r.out;
        if (shown[0] != '\0') {
            EXPECT_TRUE(has(r.out, shown)) << what << "\n" << r.out;
        }
    }
    // The start in the older file beside it, the failure in the current one.
    traceTo("startcmd ended with exit code 64\n");
    writeFile(tracePath_ + ".1", start);
    EXPECT_EQ(run({"status", folder}).code, 8);
    // Both say it: once, with the event log's time.
    serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 64", kAfter);
    const Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 8);
    EXPECT_TRUE(has(r.out, "FAILED at 2026-12-25 00:01:02")) << r.out;
    EXPECT_FALSE(has(r.out, "(trace file)")) << r.out;
    // A trace last written before the process started holds nothing of this run.
    host::scm::reset();
    traceTo(start + "startcmd ended with exit code 64\n");
    std::filesystem::last_write_time(tracePath_, std::filesystem::file_time_type::clock::now() -
                                                     std::chrono::hours(24 * 3650));
    EXPECT_EQ(run({"status", folder}).code, 0);
    // Last written in the very second the process started, late in it: this
    // run's; in the second before: not.
    setWritten(tracePath_, kProcessStartSeconds, 999000000);
    EXPECT_EQ(run({"status", folder}).code, 8);
    setWritten(tracePath_, kProcessStartSeconds - 1, 999000000);
    EXPECT_EQ(run({"status", folder}).code, 0);
}

// An event log that cannot be read is said, not passed over as a clean run.
TEST_F(Status, AnEventLogThatCannotBeReadIsSaid) {
    host::mgr::addService(running());
    serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 64", kAfter);
    for (const char* call : {"OpenEventLogA", "ReadEventLogA"}) {
        host::clearFaults();
        host::failCall(call, ERROR_ACCESS_DENIED);
        const Ran r = run({"status", folder});
        EXPECT_TRUE(has(r.out, "note: the event log could not be read (access denied")) << call << r.out;
        EXPECT_TRUE(
            has(r.out, "Start command : not known: the event log could not be read and tracing is off"))
            << call << r.out;
    }
    // The trace still tells.
    traceTo("\nEntering vyxService::ServiceMain\nstartcmd ended with exit code 64\n");
    host::failCall("ReadEventLogA", ERROR_ACCESS_DENIED);
    EXPECT_EQ(run({"status", folder}).code, 8);
    // Not running: its start is no longer the question.
    host::clearFaults();
    host::mgr::reset();
    Service stopped = running();
    stopped.state = SERVICE_STOPPED;
    host::mgr::addService(stopped);
    EXPECT_EQ(run({"status", folder}).code, 7);
}

// ---- what this run learned, how the last stop ended ----

const std::string kRunStart = "Max Timeout   : 2\nStarting control dispatcher thread for app1Service\n\n"
                              "Entering vyxService::ServiceMain\n\nEntering vyxService::startVYX\n"
                              "CreateProcess calling: server.exe\n";

// While the service runs, what its start learned is shown beside what the
// file holds; the stop writes it.
TEST_F(Status, TheStartTimeThisRunLearnedIsShownWhileItRuns) {
    host::mgr::addService(running());
    const std::string started = "StartVYX seconds = 2\n\nEntering vyxService::calculateNewTimeValue\n"
                                "Seconds = 2 CurrentTime = 21\n\n";
    const std::tuple<const char*, std::string, const char*, std::vector<std::string>> cases[] = {
        {"a start that moved it",
         kRunStart + started +
             "Updating time value 21 to 11\nExiting vyxService::calculateNewTimeValue\n\n"
             "Server app1 started after 2 seconds\n",
         "Start time    : 21 (learned, kept in VYXService.dat); this run learned 11 (trace file), written to "
         "VYXService.dat at the stop\n",
         {"settings.starttime.value=21", "settings.starttime.source=learned",
          "settings.starttime.learnedThisRun=11", "settings.maxtimeout.learnedThisRun=null",
          "lastStart.outcome=ok", "lastStart.seconds=2", "lastStart.from=trace file"}},
        {"a start that took the time it had learned",
         kRunStart + "StartVYX seconds = 21\n\nSeconds = 21 CurrentTime = 21\n\nServer app1 started after 21 "
                     "seconds\n",
         "this run learned 21 (trace file)",
         {"settings.starttime.learnedThisRun=21", "lastStart.seconds=21"}},
        {"a start command still running",
         kRunStart + "Process ID 7 still active: seconds [1]\n",
         "Start time    : 21 (learned, kept in VYXService.dat)\n",
         {"settings.starttime.learnedThisRun=null", "lastStart.outcome=running"}},
        {"a failed start learns nothing",
         kRunStart + "startcmd ended with exit code 64\n",
         "Start time    : 21 (learned, kept in VYXService.dat)\n",
         {"settings.starttime.learnedThisRun=null", "lastStart.outcome=failed", "lastStart.exitCode=64",
          "exitCode=8"}},
    };
    for (const auto& [what, trace, shown, facts] : cases) {
        traceTo(trace);
        const Ran r = run({"status", folder});
        EXPECT_TRUE(has(r.out, shown)) << what << "\n" << r.out;
        json(facts);
    }
}

// How the last stop ended, from the trace (where the event log gives
// nothing back): the stop command's outcome, the kill command's failure,
// whether it outlasted the limit, and the limit that applied.
TEST_F(Status, TheLastStopsOutcomeFromTheTrace) {
    Service stopped = running();
    stopped.state = SERVICE_STOPPED;
    host::mgr::addService(stopped);
    const std::string stop = kRunStart +
                             "Server app1 started after 1 seconds\nExiting vyxService::startVYX\n\n"
                             "Entering vyxService::StopThread\n\nEntering vyxService::stopVYX\n"
                             "Shutting down app1\n";
    const std::string killed = "\nEntering vyxService::killProcess\nCreateProcess calling: kill.exe\n";
    struct Case {
        const char* what;
        std::string trace;
        const char* shown;
        std::vector<std::string> facts;
    };
    const Case cases[] = {
        {"graceful",
         stop + "stopVYX seconds = 1\n\nServer app1 shutdown after 1 seconds\n" + killed,
         "Last stop     : graceful: the stop command ended after 1 s within maxtimeout 2",
         {"lastStop.outcome=graceful", "lastStop.seconds=1", "lastStop.limit=2", "lastStop.exitCode=null",
          "lastStop.from=trace file"}},
        {"ended with 3",
         stop + "stopVYX seconds = 1\n\nstopcmd ended with exit code 3\n" + killed,
         "Last stop     : FAILED: stopcmd ended with exit code 3",
         {"lastStop.outcome=failed", "lastStop.exitCode=3", "lastStop.seconds=1",
          "lastStop.message=stopcmd ended with exit code 3"}},
        {"not launched",
         stop + "CreateProcess failed w/err 0x00000002: stop.exe\nExiting vyxService::stopVYX\n" + killed,
         "Last stop     : FAILED: stopcmd could not be started: CreateProcess failed w/err 0x00000002: "
         "stop.exe",
         {"lastStop.outcome=failed", "lastStop.exitCode=null"}},
        {"outlasted",
         stop +
             "stopVYX seconds = 2\n\nIncreasing maxtimeout value from 2 to 12\n\nServer app1 still active, "
             "processes will be killed\n" +
             killed,
         "Last stop     : OUTLASTED maxtimeout 2: the stop command was still running, the kill command ran; "
         "maxtimeout raised to 12",
         {"lastStop.outcome=outlasted", "lastStop.limit=2", "lastStop.raisedTo=12", "lastStop.seconds=2"}},
        {"the kill command not launched",
         stop + "stopVYX seconds = 1\n\nstopcmd ended with exit code 3\n" + killed +
             "CreateProcess failed w/err 0x00000002: kill.exe\n",
         "                kill command: killcmd could not be started: CreateProcess failed w/err 0x00000002: "
         "kill.exe\n",
         {"lastStop.outcome=failed", "lastStop.killFailure=killcmd could not be started: CreateProcess "
                                     "failed w/err 0x00000002: kill.exe"}},
        {"a stop under way",
         stop + "Process ID 9 still active: seconds [1] procStatus [259]\n",
         "Last stop     : not known",
         {"lastStop.outcome=unknown"}},
        {"no stop in the trace",
         kRunStart,
         "Last stop     : not known: the trace holds none",
         {"lastStop.outcome=unknown", "lastStop.limit=null"}},
        {"the last stop is of the run before the last start",
         stop + "stopVYX seconds = 1\n\nstopcmd ended with exit code 3\n" + killed + kRunStart +
             "startcmd ended with exit code 64\n",
         "Last stop     : FAILED: stopcmd ended with exit code 3",
         {"lastStop.exitCode=3", "lastStart.outcome=failed", "lastStart.exitCode=64"}},
    };
    for (const Case& c : cases) {
        traceTo(c.trace);
        const Ran r = run({"status", folder});
        EXPECT_EQ(r.code, 7) << c.what;
        EXPECT_TRUE(has(r.out, c.shown)) << c.what << "\n" << r.out;
        std::vector<std::string> facts = c.facts;
        facts.push_back("state=STOPPED");
        facts.push_back("exitCode=7");
        json(facts);
    }
}

// Where the event log can be read (Windows), it tells a stop that failed or
// outlasted maxtimeout without a trace: the entries the last stop wrote
// before its last act, the rewrite of VYXService.dat.
TEST_F(Status, TheLastStopsFailureFromTheEventLog) {
    Service stopped = running();
    stopped.state = SERVICE_STOPPED;
    const DWORD now = static_cast<DWORD>(std::time(nullptr));
    struct Case {
        const char* what;
        WORD type;
        const char* text;
        DWORD at;
        std::vector<std::string> facts;
    };
    const Case cases[] = {
        {"outlasted",
         EVENTLOG_WARNING_TYPE,
         "stopcmd outlasted maxtimeout 110 s: the kill command is run; maxtimeout raised to 120",
         now - 5,
         {"lastStop.outcome=outlasted", "lastStop.limit=110", "lastStop.raisedTo=120",
          "lastStop.from=event log", "said.0.severity=warning"}},
        {"ended with 3",
         EVENTLOG_ERROR_TYPE,
         "stopcmd ended with exit code 3",
         now - 5,
         {"lastStop.outcome=failed", "lastStop.exitCode=3", "lastStop.seconds=null"}},
        {"the stop command not launched",
         EVENTLOG_ERROR_TYPE,
         "CreateProcess stopcmd failed w/err 0x00000002",
         now - 5,
         {"lastStop.outcome=failed", "lastStop.exitCode=null"}},
        {"an older stop's",
         EVENTLOG_ERROR_TYPE,
         "stopcmd ended with exit code 3",
         now - 110 - 61,
         {"lastStop.outcome=unknown", "said.length=0"}},
        // A stop may run for maxtimeout before its kill command: a failure
        // early in a long stop lies well before the stop's end.
        {"early in a long stop",
         EVENTLOG_ERROR_TYPE,
         "CreateProcess stopcmd failed w/err 0x00000005",
         now - 110,
         {"lastStop.outcome=failed", "lastStop.from=event log"}},
        {"at the first second a stop's entry may have",
         EVENTLOG_ERROR_TYPE,
         "stopcmd ended with exit code 4",
         now - 110 - 60,
         {"lastStop.outcome=failed", "lastStop.exitCode=4", "said.length=1"}},
    };
    for (const Case& c : cases) {
        host::scm::reset();
        host::mgr::reset();
        host::mgr::addService(stopped);
        writeFile(dat, "servername=app1\r\nstartcmd=server.exe\r\nmaxtimeout=110\r\n");
        setWritten(dat, now); // the stop's last act, in the second `now`
        serviceSaid("app1Service", c.type, c.text, c.at);
        const Ran r = run({"status", folder});
        EXPECT_EQ(r.code, 7) << c.what;
        EXPECT_EQ(has(r.out, "Last stop     : not known"), c.at < now - 170) << c.what << r.out;
        EXPECT_EQ(has(r.out, "(event log)"), c.at >= now - 170) << c.what << r.out;
        json(c.facts);
    }
    // Both tell: the trace's seconds, the event log's time.
    traceTo(kRunStart +
            "\nEntering vyxService::stopVYX\nstopVYX seconds = 2\n\nIncreasing maxtimeout value from 2 "
            "to 12\n");
    host::scm::reset();
    serviceSaid("app1Service", EVENTLOG_WARNING_TYPE,
                "stopcmd outlasted maxtimeout 2 s: the kill command is run; maxtimeout raised to 12",
                now - 1);
    json({"lastStop.outcome=outlasted", "lastStop.seconds=2", "lastStop.from=event log and trace file"});
}

// Within one start or one stop the service writes a failure to both the
// event log and the trace, so the two disagree only when the trace's last
// start or stop is not the one the event log speaks of (a stop that was not
// traced, lines lost to a full disk): the event log, whose entries are
// chosen by their time, wins; the trace's seconds do not stand beside it.
TEST_F(Status, WhereTheEventLogAndTheTraceDisagreeTheEventLogWins) {
    const DWORD now = static_cast<DWORD>(std::time(nullptr));
    const std::string started = kRunStart + "StartVYX seconds = 2\n\nServer app1 started after 2 seconds\n";
    const std::string stop = started + "\nEntering vyxService::StopThread\n\nEntering vyxService::stopVYX\n"
                                       "Shutting down app1\nstopVYX seconds = 1\n\n";
    struct Case {
        const char* what;
        bool running;
        std::string trace;
        WORD type;
        const char* said;
        DWORD at;
        std::vector<std::string> facts;
    };
    const Case cases[] = {
        {"a start the trace says went well",
         true,
         started,
         EVENTLOG_ERROR_TYPE,
         "startcmd ended with exit code 64",
         kAfter,
         {"lastStart.outcome=failed", "lastStart.exitCode=64", "lastStart.seconds=null",
          "lastStart.from=event log", "exitCode=8"}},
        {"a start the trace says failed with another exit code",
         true,
         kRunStart + "startcmd ended with exit code 1\n",
         EVENTLOG_ERROR_TYPE,
         "startcmd ended with exit code 64",
         kAfter,
         {"lastStart.outcome=failed", "lastStart.exitCode=64",
          "lastStart.message=startcmd ended with exit code 64", "lastStart.from=event log"}},
        {"a stop the trace says was graceful",
         false,
         stop + "Server app1 shutdown after 1 seconds\n",
         EVENTLOG_ERROR_TYPE,
         "stopcmd ended with exit code 3",
         now - 5,
         {"lastStop.outcome=failed", "lastStop.exitCode=3", "lastStop.seconds=null",
          "lastStop.from=event log", "exitCode=7"}},
        {"a stop the trace says failed, outlasted",
         false,
         stop + "stopcmd ended with exit code 3\n",
         EVENTLOG_WARNING_TYPE,
         "stopcmd outlasted maxtimeout 110 s: the kill command is run; maxtimeout raised to 120",
         now - 5,
         {"lastStop.outcome=outlasted", "lastStop.limit=110", "lastStop.raisedTo=120",
          "lastStop.exitCode=null", "lastStop.from=event log"}},
        {"a stop the trace says outlasted with another limit",
         false,
         stop + "Increasing maxtimeout value from 2 to 12\n\nServer app1 still active, processes will be "
                "killed\n",
         EVENTLOG_WARNING_TYPE,
         "stopcmd outlasted maxtimeout 110 s: the kill command is run; maxtimeout raised to 120",
         now - 5,
         {"lastStop.outcome=outlasted", "lastStop.limit=110", "lastStop.raisedTo=120",
          "lastStop.seconds=null", "lastStop.from=event log"}},
        {"a stop the trace says outlasted, failed",
         false,
         stop + "Increasing maxtimeout value from 2 to 12\n\nServer app1 still active, processes will be "
                "killed\n",
         EVENTLOG_ERROR_TYPE,
         "CreateProcess stopcmd failed w/err 0x00000002",
         now - 5,
         {"lastStop.outcome=failed", "lastStop.raisedTo=null", "lastStop.from=event log"}},
    };
    for (const Case& c : cases) {
        host::scm::reset();
        host::mgr::reset();
        Service s = running();
        s.state = c.running ? SERVICE_RUNNING : SERVICE_STOPPED;
        host::mgr::addService(s);
        traceTo(c.trace);
        setWritten(dat, now);
        serviceSaid("app1Service", c.type, c.said, c.at);
        SCOPED_TRACE(c.what);
        json(c.facts);
    }
}

// The service's warnings of this run are shown as its errors are (a
// warning of the rights audit, a stop cut short), with their time.
TEST_F(Status, TheServicesWarningsOfThisRunAreShown) {
    host::mgr::addService(running());
    serviceSaid("app1Service", EVENTLOG_WARNING_TYPE, "an earlier run's warning", kBefore);
    serviceSaid("app1Service", EVENTLOG_WARNING_TYPE, "VYXService.dat: Everyone may change it", kAfter);
    const Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out,
                    "Service said  : 2026-12-25 00:01:02, warning: VYXService.dat: Everyone may change it "
                    "(event log)\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "an earlier run's warning")) << r.out;
    json({"said.length=1", "said.0.severity=warning", "said.0.message=VYXService.dat: Everyone may change it",
          "said.0.at=2026-12-25T00:01:02+00:00", "said.0.from=event log"});
}

// A service that runs with no start command starts no server: a code of
// its own, never "running"; stopped, it is stopped.
TEST_F(Status, RunningWithNoStartCommandGivesTen) {
    writeFile(dat, "servername=app1\r\nstopcmd=server.exe stop\r\n");
    host::mgr::addService(running());
    const Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 10) << r.out;
    EXPECT_TRUE(has(r.out, "error: the service runs with no start command: it starts no server\n")) << r.out;
    json({"exitCode=10", "state=RUNNING", "problems.0.severity=error"});
    host::mgr::reset();
    Service stopped = running();
    stopped.state = SERVICE_STOPPED;
    host::mgr::addService(stopped);
    EXPECT_EQ(run({"status", folder}).code, 7);
}

// A process gone while the manager still says RUNNING (Wine's after the
// process is killed) runs no server: status says so, and how to remove it.
TEST_F(Status, AServiceWhoseProcessIsGoneIsNotRunning) {
    writeFile(dat, "servername=app1\r\nstartcmd=server.exe\r\n");
    Service gone = running();
    gone.processGone = true;
    host::mgr::addService(gone);
    const Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 7) << r.out;
    EXPECT_TRUE(has(r.out, "error: app1Service's process (id 4242) is gone, though the service manager "
                           "still says RUNNING; its registration can still be removed: "))
        << r.out;
    json({"exitCode=7", "state=RUNNING", "problems.1.severity=error"}); // after the note on its start time
}

// Not found, the JSON form says so with the text form's words and code.
TEST_F(Status, JsonOfAServiceThatIsNotFound) {
    const Ran text = run({"status", folder});
    EXPECT_EQ(text.code, 5);
    const Ran r =
        json({"state=NOT_REGISTERED", "processId=0", "name=null", "exitCode=5", "lastStop=null",
              "problems.0.severity=error",
              "problems.0.message=" + vyx::ctl::jsonString("no service named app1Service is "
                                                           "installed, and none is registered for " +
                                                           exe)});
    EXPECT_EQ(r.err, "") << "one JSON object, and nothing else";
    EXPECT_EQ(text.err,
              "vyxctl: no service named app1Service is installed, and none is registered for " + exe + "\n");
}

// The facts of a running service, and the escaping of what the file and
// the registry hold.
TEST_F(Status, JsonOfARunningService) {
    Service s = running("app1Service", "\"" + exe + "\" \"quoted\\\\arg\"\t\x01\xE9");
    s.account = ".\\svc\xC3\xBC";
    host::mgr::addService(s);
    serviceSaid("app1Service", EVENTLOG_ERROR_TYPE, "startcmd ended with exit code 64", kAfter);
    json({"name=app1Service", "state=RUNNING", "processId=4242", "exitCode=8",
          "binaryPath=" + vyx::ctl::jsonString(s.binaryPath), "account=" + vyx::ctl::jsonString(s.account),
          "startedAt=2026-12-25T00:00:00+00:00", "lastStart.outcome=failed", "lastStart.exitCode=64",
          "lastStart.at=2026-12-25T00:01:02+00:00", "lastStart.from=event log",
          "settings.maxtimeout.value=110", "settings.incrementval.source=default",
          "settings.incrementval.learnedThisRun=null", "preshutdown.neededSeconds=140", "trace.enabled=false",
          "trace.path=null"});
}

// ---- the stand-in's event log, as Microsoft documents ReadEventLogA ----

TEST_F(Status, TheStandInsEventLogReadsAsDocumented) {
    otherSaid("First", {"one"}, 100);
    otherSaid("Second", {"two", "three"}, 200, 3);
    HANDLE log = OpenEventLogA(nullptr, "Application");
    ASSERT_NE(log, nullptr);
    BYTE buf[512];
    DWORD got = 0, needed = 0;
    // Direction and kind of read: one of each, or nothing is read.
    EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ, 0, buf, sizeof buf, &got, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf, 0x80000, &got,
                               &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Too small for the newest record: nothing read, its size named.
    EXPECT_FALSE(
        ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf, 40, &got, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    const DWORD newest = needed;
    EXPECT_EQ(newest % 4, 0u);
    ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf, newest, &got,
                              &needed));
    EXPECT_EQ(got, newest); // one whole record, the newest
    EVENTLOGRECORD r;
    std::memcpy(&r, buf, sizeof r);
    DWORD tail = 0;
    std::memcpy(&tail, buf + r.Length - 4, 4);
    EXPECT_EQ(r.Length, newest);
    EXPECT_EQ(tail, r.Length);
    EXPECT_EQ(r.Reserved, 0x654c664cu);
    EXPECT_EQ(r.RecordNumber, 2u);
    EXPECT_EQ(r.TimeGenerated, 200u);
    EXPECT_EQ(r.NumStrings, 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(buf + sizeof r), "Second");
    EXPECT_STREQ(reinterpret_cast<const char*>(buf + r.StringOffset), "two");
    EXPECT_STREQ(reinterpret_cast<const char*>(buf + r.StringOffset + 4), "three");
    EXPECT_EQ(r.DataLength, 3u);
    EXPECT_EQ(buf[r.DataOffset], 0x5A);
    // Then the older one, then the end.
    ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf, sizeof buf,
                              &got, &needed));
    std::memcpy(&r, buf, sizeof r);
    EXPECT_EQ(r.RecordNumber, 1u);
    EXPECT_EQ(got, r.Length);
    EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf, sizeof buf,
                               &got, &needed));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    EXPECT_TRUE(CloseEventLog(log));
    EXPECT_FALSE(CloseEventLog(log));
}

} // namespace
