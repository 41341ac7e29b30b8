// vyxctl's verbs on the host, run in-process against the stand-in's service
// manager, registry and console: what install registers and where it
// refuses, how remove stops and deletes, what status shows, the check's
// registration, the servername rewrite, the password read and the command
// line's usage errors with their exit codes.
#include "cli.h"
#include "win32host/manager_control.h"
#include "manager.h"
#include "password.h"
#include "support.h"

#include <cstdio>
#include <tuple>

namespace {

using host::mgr::Service;
using vyxtest::readFile;
using vyxtest::writeFile;

const char* const kSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

struct Ran {
    int code;
    std::string out;
    std::string err;
};

std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

class Vyxctl : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        host::mgr::reset();
        folder = path("my service"); // blanks in the path, as under C:\Program Files
        std::filesystem::create_directories(folder);
        exe = folder + "/VYXService.exe";
        dat = folder + "/VYXService.dat";
        writeFile(exe, "");
    }
    void TearDown() override {
        // Every verb closes what it opened, whatever happened.
        EXPECT_EQ(host::mgr::openManagerHandles(), 0);
        EXPECT_EQ(host::mgr::openKeys(), 0);
        WrapperTest::TearDown();
    }

    Ran run(std::vector<std::string> args) {
        args.insert(args.begin(), "vyxctl");
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        std::FILE* out = scratchFile("out.txt");
        std::FILE* err = scratchFile("err.txt");
        if (out == nullptr || err == nullptr) {
            for (std::FILE* f : {out, err}) {
                if (f != nullptr) {
                    std::fclose(f);
                }
            }
            return Ran{-1, "", ""};
        }
        const int code = vyx::ctl::run(static_cast<int>(argv.size()), argv.data(), out, err);
        return Ran{code, drain(out), drain(err)};
    }

    // A folder the check passes: commands whose program is there.
    void goodFile(const std::string& more = "") {
        writeFile(folder + "/server.exe", "");
        const std::string program = "\"" + folder + "/server.exe\" 0 0";
        writeFile(dat, "servername=app1\r\nstartcmd=" + program + "\r\nstopcmd=" + program +
                           "\r\nkillcmd=" + program + "\r\n" + more);
    }

    Service running(const std::string& name = "app1Service") {
        Service s;
        s.name = name;
        s.displayName = "app1 server";
        s.binaryPath = "\"" + exe + "\"";
        s.state = SERVICE_RUNNING;
        s.processId = 4242;
        return s;
    }

    std::string folder, exe, dat;
};

// ---- install ----

TEST_F(Vyxctl, InstallRegistersTheQuotedPathDescriptionAndEventSource) {
    goodFile();
    const Ran r = run({"install", folder, "--description", "The app1 application server"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto s = host::mgr::service("app1Service");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->binaryPath, "\"" + exe + "\""); // quoted, though it holds a blank
    EXPECT_EQ(s->displayName, "app1 server");
    EXPECT_EQ(s->description, "The app1 application server");
    EXPECT_EQ(s->serviceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(s->startType, SERVICE_AUTO_START);
    EXPECT_FALSE(s->delayedAutoStart);
    EXPECT_EQ(s->account, "");
    const auto key = host::mgr::key(std::string(kSourceKey) + "app1Service");
    ASSERT_TRUE(key);
    ASSERT_EQ(key->count("EventMessageFile"), 1u);
    EXPECT_EQ(key->at("EventMessageFile").type, REG_EXPAND_SZ);
    EXPECT_EQ(host::mgr::text(key->at("EventMessageFile")), exe);
    EXPECT_EQ(key->at("TypesSupported").type, REG_DWORD);
    EXPECT_EQ(host::mgr::number(key->at("TypesSupported")), 7u);
    EXPECT_NE(r.out.find("sc start app1Service"), std::string::npos) << r.out;
}

TEST_F(Vyxctl, InstallWithoutServernameNamesTheServiceVyxService) {
    writeFile(folder + "/server.exe", "");
    const std::string program = "\"" + folder + "/server.exe\" 0 0";
    writeFile(dat, "startcmd=" + program + "\nstopcmd=" + program + "\nkillcmd=" + program + "\n");
    ASSERT_EQ(run({"install", folder}).code, 0);
    ASSERT_TRUE(host::mgr::service("vyxService"));
    EXPECT_TRUE(host::mgr::key(std::string(kSourceKey) + "vyxService"));
}

TEST_F(Vyxctl, StartTypes) {
    const std::tuple<const char*, DWORD, bool> cases[] = {
        {"auto", SERVICE_AUTO_START, false},
        {"delayed", SERVICE_AUTO_START, true},
        {"demand", SERVICE_DEMAND_START, false},
    };
    goodFile();
    for (const auto& [option, startType, delayed] : cases) {
        host::mgr::reset();
        ASSERT_EQ(run({"install", folder, "--start", option}).code, 0) << option;
        const auto s = host::mgr::service("app1Service");
        ASSERT_TRUE(s) << option;
        EXPECT_EQ(s->startType, startType) << option;
        EXPECT_EQ(s->delayedAutoStart, delayed) << option;
    }
    EXPECT_EQ(run({"install", folder, "--start", "boot"}).code, 64);
}

TEST_F(Vyxctl, InstallRefusesWhenTheServiceOrItsDisplayNameExists) {
    goodFile();
    Service other = running();
    other.binaryPath = "C:\\elsewhere\\VYXService.exe";
    host::mgr::addService(other);
    Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(host::mgr::service("app1Service")->binaryPath, "C:\\elsewhere\\VYXService.exe");
    EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service"));

    host::mgr::reset();
    host::mgr::addService(running("app1Old")); // holds the display name "app1 server"
    r = run({"install", folder});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("display name"), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, InstallWithoutTheRightInstallsNothing) {
    goodFile();
    host::mgr::setAdministrator(false);
    const Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("access denied"), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
    EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service"));
}

// Whatever step fails, the manager's refusal gives 4 and leaves neither the
// service nor its event-log source behind.
TEST_F(Vyxctl, InstallFailingAtAnyStepLeavesNothing) {
    goodFile();
    for (const char* call :
         {"OpenSCManagerA", "CreateServiceA", "ChangeServiceConfig2A", "RegCreateKeyExA", "RegSetValueExA"}) {
        host::mgr::reset();
        host::clearFaults();
        host::failCall(call, ERROR_ACCESS_DENIED);
        const Ran r = run({"install", folder, "--start", "delayed"});
        EXPECT_EQ(r.code, 4) << call << r.err;
        EXPECT_FALSE(host::mgr::service("app1Service")) << call;
        EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service")) << call;
    }
    // The delayed start is the second of two settings made after the creation.
    host::mgr::reset();
    host::clearFaults();
    host::failCall("ChangeServiceConfig2A", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(run({"install", folder, "--start", "delayed"}).code, 4);
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, InstallRefusesOnCheckErrorsUnlessForced) {
    goodFile();
    std::filesystem::remove(exe);
    Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("VYXService.exe"), std::string::npos) << r.out; // the check's own line
    EXPECT_FALSE(host::mgr::service("app1Service"));
    r = run({"install", folder, "--force"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(host::mgr::service("app1Service"));
}

// ---- --servername ----

TEST_F(Vyxctl, ServernameSetsTheLineAndKeepsEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        // an existing line: its value replaced, comments, unknown keys and line ends kept
        {"# app\r\nServerName=old=x\r\nstratcmd=a\nmaxtimeout=5",
         "# app\r\nServerName=new\r\nstratcmd=a\nmaxtimeout=5"},
        // every servername line the service would read, with the reader's leading "="
        {"servername=a\n=servername=b\nservernamex=c\n", "servername=new\n=servername=new\nservernamex=c\n"},
        // none: added as the first line, ending as the file's lines end
        {"startcmd=x\r\n", "servername=new\r\nstartcmd=x\r\n"},
        {"startcmd=x\n", "servername=new\nstartcmd=x\n"},
        {"# servername=a\n", "servername=new\n# servername=a\n"},
        {"", "servername=new\r\n"},
    };
    for (const auto& [before, after] : cases) {
        host::mgr::reset();
        writeFile(dat, before);
        run({"install", folder, "--servername", "new"});
        EXPECT_EQ(readFile(dat), after) << before;
    }
    std::filesystem::remove(dat);
    run({"install", folder, "--servername", "new"});
    EXPECT_EQ(readFile(dat), "servername=new\r\n");
}

TEST_F(Vyxctl, ServernameNamesTheServiceInstalled) {
    goodFile();
    ASSERT_EQ(run({"install", folder, "--servername", "app2"}).code, 0);
    EXPECT_TRUE(host::mgr::service("app2Service"));
    EXPECT_FALSE(host::mgr::service("app1Service"));
    EXPECT_TRUE(host::mgr::key(std::string(kSourceKey) + "app2Service"));
    for (const char* bad : {"a=b", "a\\b", "a/b", "a\nb"}) {
        writeFile(dat, "servername=app1\n");
        EXPECT_EQ(run({"install", folder, "--servername", bad}).code, 64) << bad;
        EXPECT_EQ(readFile(dat), "servername=app1\n") << bad;
    }
}

TEST_F(Vyxctl, ServernameThatCannotBeWrittenStopsTheInstall) {
    goodFile();
    host::failCall("replace:properties", ERROR_ACCESS_DENIED);
    const std::string before = readFile(dat);
    EXPECT_EQ(run({"install", folder, "--servername", "app2"}).code, 2);
    EXPECT_EQ(readFile(dat), before);
    EXPECT_FALSE(host::mgr::service("app2Service"));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) { // no temporary file left
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "VYXService.exe" || name == "VYXService.dat" || name == "server.exe") << name;
    }
}

// ---- --account: the password from the console ----

TEST_F(Vyxctl, AccountPasswordIsReadWithTheEchoOff) {
    goodFile();
    const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    host::mgr::addAccount(".\\svcuser");
    host::mgr::type("pa ss\r\n");
    const Ran r = run({"install", folder, "--account", ".\\svcuser"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto s = host::mgr::service("app1Service");
    EXPECT_EQ(s->account, ".\\svcuser");
    EXPECT_EQ(s->password, "pa ss");
    EXPECT_NE(r.err.find("Password for .\\svcuser: "), std::string::npos);
    EXPECT_EQ(r.out.find("pa ss"), std::string::npos);
    EXPECT_EQ(r.err.find("pa ss"), std::string::npos);
    ASSERT_FALSE(host::mgr::modesAtReads().empty());
    for (DWORD mode : host::mgr::modesAtReads()) {
        EXPECT_EQ(mode & ENABLE_ECHO_INPUT, 0u);
    }
    EXPECT_EQ(host::mgr::consoleMode(), cooked); // put back as found
}

TEST_F(Vyxctl, AnAccountTheSystemDoesNotKnowIsRefused) {
    goodFile();
    host::mgr::type("secret\r\n");
    const Ran r = run({"install", folder, "--account", ".\\nobody"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("account name is not valid"), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, AccountWithoutAConsoleIsRefused) {
    goodFile();
    host::mgr::setConsole(false);
    const Ran r = run({"install", folder, "--account", ".\\svcuser"});
    EXPECT_EQ(r.code, 64);
    EXPECT_NE(r.err.find("not a console"), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, PasswordReadPutsTheConsoleBack) {
    const DWORD mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    std::string password = "old";
    // A long line comes in several reads; the line end ends it, the rest stays typed.
    host::mgr::setConsole(true, mode);
    host::mgr::type(std::string(100, 'x') + "\r\nnext\r\n");
    EXPECT_EQ(vyx::ctl::readPassword(password), vyx::ctl::PasswordRead::done);
    EXPECT_EQ(password, std::string(100, 'x'));
    EXPECT_EQ(host::mgr::consoleMode(), mode);

    // A failed read, or input that ends before the line: nothing, and the mode put back.
    host::mgr::reset();
    host::mgr::setConsole(true, mode);
    host::failCall("ReadConsoleA", ERROR_INVALID_HANDLE);
    EXPECT_EQ(vyx::ctl::readPassword(password), vyx::ctl::PasswordRead::failed);
    EXPECT_EQ(password, "");
    EXPECT_EQ(host::mgr::consoleMode(), mode);
    host::mgr::type("unfinished");
    EXPECT_EQ(vyx::ctl::readPassword(password), vyx::ctl::PasswordRead::failed);
    EXPECT_EQ(password, "");

    // The echo cannot be switched off: nothing is read.
    host::clearFaults();
    host::mgr::reset();
    host::mgr::type("secret\r\n");
    host::failCall("SetConsoleMode", ERROR_ACCESS_DENIED);
    EXPECT_EQ(vyx::ctl::readPassword(password), vyx::ctl::PasswordRead::failed);
    EXPECT_TRUE(host::mgr::modesAtReads().empty());

    // Ctrl+C during the read: the handler puts the echo back before the program ends.
    host::clearFaults();
    host::mgr::reset();
    host::mgr::setConsole(true, mode);
    DWORD modeAfterCtrlC = 0;
    bool handled = true;
    host::mgr::whileReading([&] {
        handled = host::mgr::pressCtrlC();
        modeAfterCtrlC = host::mgr::consoleMode();
    });
    host::mgr::type("secret\r\n");
    vyx::ctl::readPassword(password);
    EXPECT_EQ(modeAfterCtrlC, mode);
    EXPECT_FALSE(handled);                 // the program is let end as it would
    EXPECT_FALSE(host::mgr::pressCtrlC()); // and the handler is gone after the read
}

// ---- remove ----

TEST_F(Vyxctl, RemoveStopsShowingEachStateThenDeletes) {
    goodFile("debuglog=\"" + tracePath_ + "\"\r\n");
    writeFile(tracePath_, "a trace line\n");
    const std::string datBefore = readFile(dat);
    host::mgr::addService(running());
    host::mgr::setStopScript("app1Service", {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    host::mgr::addKey(std::string(kSourceKey) + "app1Service");
    const Ran r = run({"remove", folder});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 1);
    // Each state once, as it changes.
    EXPECT_NE(r.out.find("  RUNNING\n  STOP_PENDING\n  STOPPED\n"), std::string::npos) << r.out;
    EXPECT_FALSE(host::mgr::service("app1Service"));
    EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service"));
    EXPECT_EQ(readFile(dat), datBefore);
    EXPECT_EQ(readFile(tracePath_), "a trace line\n");
}

TEST_F(Vyxctl, RemoveOfAStoppedOrStoppingServiceSendsNoControl) {
    goodFile();
    Service s = running();
    s.state = SERVICE_STOPPED;
    host::mgr::addService(s);
    EXPECT_EQ(run({"remove", folder}).code, 0);
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 0);
    EXPECT_FALSE(host::mgr::service("app1Service"));

    // Someone else's stop is under way: it is waited for, not sent again.
    host::mgr::addService(running());
    host::mgr::setStopScript("app1Service", {SERVICE_STOP_PENDING, SERVICE_STOPPED});
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE h = OpenServiceA(m, "app1Service", SERVICE_STOP);
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    CloseServiceHandle(h);
    CloseServiceHandle(m);
    const Ran r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 1);
    EXPECT_NE(r.out.find("  STOP_PENDING\n  STOPPED\n"), std::string::npos) << r.out;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, RemoveGivesUpAfterMaxtimeoutAndThirtySeconds) {
    goodFile("maxtimeout=5\r\n");
    host::mgr::addService(running());
    host::mgr::setStopScript("app1Service", {SERVICE_STOP_PENDING});
    const Ran r = run({"remove", folder});
    EXPECT_EQ(r.code, 6);
    EXPECT_NE(r.err.find("did not stop within 35 seconds"), std::string::npos) << r.err;
    // The wait lasted its whole bound, and not much more.
    EXPECT_GE(host::mgr::slept(), 34000u);
    EXPECT_LE(host::mgr::slept(), 36000u);
    const auto s = host::mgr::service("app1Service");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->markedForDelete); // left installed
}

TEST_F(Vyxctl, RemoveRefusals) {
    goodFile();
    EXPECT_EQ(run({"remove", folder}).code, 5);

    const std::pair<const char*, int> faults[] = {
        {"OpenSCManagerA", 4}, {"OpenServiceA", 4},  {"ControlService", 4},
        {"DeleteService", 4},  {"RegDeleteKeyA", 4},
    };
    for (const auto& [call, code] : faults) {
        host::mgr::reset();
        host::clearFaults();
        host::mgr::addService(running());
        host::failCall(call, ERROR_ACCESS_DENIED);
        const Ran r = run({"remove", folder});
        EXPECT_EQ(r.code, code) << call;
        EXPECT_NE(r.err.find("access denied"), std::string::npos) << call << r.err;
    }
    host::clearFaults();
    host::mgr::reset();
    host::mgr::addService(running());
    host::mgr::setAdministrator(false);
    EXPECT_EQ(run({"remove", folder}).code, 4);
    EXPECT_EQ(host::mgr::service("app1Service")->state, SERVICE_RUNNING);
}

// ---- status ----

TEST_F(Vyxctl, StatusShowsStateLearnedTimingsAndTheTraceTail) {
    goodFile("starttime=21\r\nmaxtimeout=110\r\ndebuglog=\"" + tracePath_ + "\"\r\n");
    std::string trace;
    for (int i = 1; i <= 12; ++i) {
        trace += "line " + std::to_string(i) + "\r\n\r\n";
    }
    writeFile(tracePath_, trace);
    host::mgr::addService(running());
    const Ran r = run({"status", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("State         : RUNNING, process id 4242\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start time    : 21 (learned)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Max timeout   : 110 (learned)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Binary path   : \"" + exe + "\"\n"), std::string::npos) << r.out;
    // The last ten lines that say something, without their CR.
    EXPECT_NE(r.out.find("  line 3\n  line 4\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("line 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  line 12\n"), std::string::npos) << r.out;
}

TEST_F(Vyxctl, StatusOfALongTraceReadsOnlyItsEnd) {
    goodFile("debuglog=" + tracePath_ + "\r\n");
    std::string trace;
    for (int i = 1; i <= 5000; ++i) {
        trace += "trace line number " + std::to_string(i) + "\n";
    }
    writeFile(tracePath_, trace);
    host::mgr::addService(running());
    const Ran r = run({"status", folder});
    EXPECT_NE(r.out.find("  trace line number 4991\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  trace line number 5000\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("number 4990\n"), std::string::npos) << r.out;
}

TEST_F(Vyxctl, StatusExitCodes) {
    goodFile();
    EXPECT_EQ(run({"status", folder}).code, 5);
    for (DWORD state : {SERVICE_STOPPED, SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_PAUSED}) {
        host::mgr::reset();
        Service s = running();
        s.state = state;
        host::mgr::addService(s);
        const Ran r = run({"status", folder});
        EXPECT_EQ(r.code, 7) << state;
        EXPECT_NE(r.out.find(std::string("State         : ") + vyx::ctl::stateName(state)),
                  std::string::npos);
        EXPECT_NE(r.out.find("Tracing       : off"), std::string::npos) << r.out;
    }
    host::failCall("OpenSCManagerA", ERROR_ACCESS_DENIED);
    EXPECT_EQ(run({"status", folder}).code, 4);
}

TEST_F(Vyxctl, WithoutAFolderTheProgramsOwnFolderIsUsed) {
    writeFile(dat, "servername=own\n");
    host::setModuleFileName(folder + "/vyxctl");
    host::mgr::addService(running("ownService"));
    const Ran r = run({"status"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Service       : ownService"), std::string::npos) << r.out;
}

// ---- check: the registration as the manager knows it ----

TEST_F(Vyxctl, RegistrationIsReadFromTheManager) {
    vyx::ctl::Registration reg = vyx::ctl::queryRegistration("app1Service");
    EXPECT_TRUE(reg.managerReachable);
    EXPECT_FALSE(reg.exists);

    Service s = running();
    s.binaryPath = std::string(300, 'p'); // longer than a first guess at the buffer
    host::mgr::addService(s);
    reg = vyx::ctl::queryRegistration("APP1SERVICE");
    EXPECT_TRUE(reg.exists);
    EXPECT_EQ(reg.binaryPath, s.binaryPath);

    host::failCall("OpenSCManagerA", ERROR_ACCESS_DENIED);
    reg = vyx::ctl::queryRegistration("app1Service");
    EXPECT_FALSE(reg.managerReachable);
    EXPECT_FALSE(reg.exists);
}

TEST_F(Vyxctl, CheckVerbExitsWithTheReportsStatus) {
    Ran r = run({"check", folder}); // no VYXService.dat
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("VYXService.dat"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Service name  : vyxService"), std::string::npos) << r.out;
}

// ---- the command line ----

TEST_F(Vyxctl, UsageErrorsAndHelp) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"status", "--bogus"},
        {"status", "a", "b"},
        {"status", folder, "--force"}, // an install option
        {"install", folder, "--start"},
        {"install", folder, "--account"},
    };
    for (const auto& args : wrong) {
        const Ran r = run(args);
        EXPECT_EQ(r.code, 64) << (args.empty() ? "" : args.back());
        EXPECT_NE(r.err.find("Usage: vyxctl"), std::string::npos) << r.err;
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                                      {"-h"},
                                                                                      {"help"},
                                                                                      {"check", "--help"},
                                                                                      {"install", "--help"},
                                                                                      {"remove", "-h"},
                                                                                      {"status", "--help"}}) {
        const Ran r = run(args);
        EXPECT_EQ(r.code, 0) << args[0];
        EXPECT_NE(r.out.find(" 64  the command line is wrong"), std::string::npos) << r.out;
    }
    EXPECT_EQ(host::mgr::service("vyxService"), std::nullopt); // help touched nothing
}

} // namespace
