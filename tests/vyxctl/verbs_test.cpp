// vyxctl's verbs on the host, run in-process against the stand-in's service
// manager, registry and console: what install registers and where it
// refuses, how remove stops and deletes, what status shows, the check's
// registration, the servername rewrite, the password read and the command
// line's usage errors with their exit codes.
#include "account.h"
#include "advice.h"
#include "argv_split.h"
#include "cli.h"
#include "manager.h"
#include "password.h"
#include "folder.h"
#include "helpers/planted_dll.h"
#include "run_vyxctl.h"
#include "servername.h"
#include "support.h"
#include "win32host/manager_control.h"

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

namespace {

using host::mgr::Service;
using vyxtest::readFile;
using vyxtest::writeFile;

const char* const kSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

using vyxtest::Ran;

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
        EXPECT_EQ(host::mgr::openPolicies(), 0);
        WrapperTest::TearDown();
    }

    Ran run(std::vector<std::string> args) {
        return vyxtest::runVyxctl(std::move(args), scratchFile("out.txt"), scratchFile("err.txt"));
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
        s.processCreated = vyxtest::kProcessCreated;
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
    // The terminating zero counted in the size, as the registry's documentation requires.
    const std::vector<BYTE>& stored = key->at("EventMessageFile").data;
    EXPECT_EQ(std::string(stored.begin(), stored.end()), exe + std::string(1, '\0'));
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
    host::mgr::addService(running()); // this folder's own, installed already
    Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("already exists (error 1073); it is this folder's: remove it first"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service"));

    // Another service holds the display name "app1 server": this folder's
    // program is not registered, so the advice is a name of its own.
    host::mgr::reset();
    Service other = running("app1Old");
    other.binaryPath = "C:\\elsewhere\\VYXService.exe";
    host::mgr::addService(other);
    r = run({"install", folder});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("display name \"app1 server\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--servername NEW"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" remove "), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

// A copy of a folder whose servername another folder's program is
// registered under: remove, status, install and preshutdown leave that
// service as it is, with exit 9, name its program, and advise a servername
// of the copy's own, whatever form the other program's registered path has.
TEST_F(Vyxctl, AServiceOfAnotherProgramIsLeftAsItIs) {
    const std::string prod = path("VYX Prod");
    const std::string theirs[] = {
        "\"" + prod + "/VYXService.exe\"",
        "\"" + prod + "/VYXService.exe\" -service",
        prod + "/VYXService.exe",                 // unquoted, with a blank
        "\"\\\\?\\" + prod + "/VYXService.exe\"", // the \\?\ form
        "\"" + folder + "/VYXService.exe.bak\"",  // beside this one, but another file
        "\"" + folder + "\"",                     // this folder, no program
        "",                                       // a path that cannot be read
    };
    for (const std::string& binaryPath : theirs) {
        for (const char* verb : {"remove", "status", "install", "preshutdown"}) {
            host::mgr::reset();
            goodFile();
            const std::string before = readFile(dat);
            Service prodService = running();
            prodService.binaryPath = binaryPath;
            prodService.preshutdownTimeout = 5000;
            host::mgr::addService(prodService);
            host::mgr::addKey(std::string(kSourceKey) + "app1Service");
            const Ran r = run({verb, folder});
            EXPECT_EQ(r.code, 9) << verb << " " << binaryPath << r.out << r.err;
            EXPECT_NE(r.err.find("app1Service is registered for another program: " + binaryPath +
                                 " (this folder's is " + exe +
                                 "); vyxctl does not stop, delete or change it"),
                      std::string::npos)
                << verb << r.err;
            EXPECT_NE(r.err.find("install \"" + folder + "\" --servername NEW"), std::string::npos)
                << verb << r.err;
            EXPECT_EQ((r.out + r.err).find(" remove "), std::string::npos) << verb << r.out << r.err;
            const auto after = host::mgr::service("app1Service");
            ASSERT_TRUE(after) << verb;
            EXPECT_EQ(after->state, SERVICE_RUNNING) << verb;
            EXPECT_FALSE(after->markedForDelete) << verb;
            EXPECT_EQ(after->binaryPath, binaryPath) << verb;
            EXPECT_EQ(after->preshutdownTimeout, 5000u) << verb;
            EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 0) << verb;
            EXPECT_TRUE(host::mgr::key(std::string(kSourceKey) + "app1Service")) << verb;
            EXPECT_EQ(readFile(dat), before) << verb;
        }
    }
}

// This folder's program, registered by name in any of the forms the manager
// may hold it: removed.
TEST_F(Vyxctl, RemoveKnowsItsOwnProgramInEveryForm) {
    std::string upper = exe;
    for (char& c : upper) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (const std::string& binaryPath : {"\"" + exe + "\"", "\"" + upper + "\"", exe,
                                          "\"\\\\?\\" + exe + "\"", "\"" + exe + "\" -service"}) {
        host::mgr::reset();
        goodFile();
        Service s = running();
        s.binaryPath = binaryPath;
        host::mgr::addService(s);
        const Ran r = run({"remove", folder});
        EXPECT_EQ(r.code, 0) << binaryPath << r.err;
        EXPECT_FALSE(host::mgr::service("app1Service")) << binaryPath;
    }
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
         {"OpenSCManagerA", "CreateServiceW", "ChangeServiceConfig2A", "RegCreateKeyExA", "RegSetValueExA"}) {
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

// Warnings alone never stop it; a broad group that may write what the
// service runs is an error like the others.
TEST_F(Vyxctl, InstallRefusesOnErrorsOnly) {
    goodFile("# a comment\r\nport=8080\r\n");
    Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("warning: line 6: port: unknown key"), std::string::npos) << r.out;
    EXPECT_TRUE(host::mgr::service("app1Service"));
    host::mgr::reset();
    host::setDacl(dat, {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, "S-1-5-18"},
                        {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 0x1301BF, "S-1-5-11"}});
    r = run({"install", folder});
    host::resetSecurity();
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("error: " + dat + ": Authenticated Users (S-1-5-11) may write it"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

// ---- --servername ----

TEST_F(Vyxctl, ServernameSetsTheLineAndKeepsEveryOtherByte) {
    const std::string bom = "\xEF\xBB\xBF";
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
        // a UTF-8 byte-order mark stays the file's first bytes, before the first line's key
        {bom + "startcmd=x\r\n", bom + "servername=new\r\nstartcmd=x\r\n"},
        {bom + "servername=old\nstartcmd=x\n", bom + "servername=new\nstartcmd=x\n"},
        {bom, bom + "servername=new\r\n"},
    };
    for (const auto& [before, after] : cases) {
        writeFile(dat, before);
        vyx::ctl::FileBefore found;
        ASSERT_TRUE(vyx::ctl::setServerName(dat, "new", found)) << before;
        EXPECT_EQ(readFile(dat), after) << before;
        EXPECT_TRUE(found.existed);
        EXPECT_EQ(found.bytes, before);
    }
    std::filesystem::remove(dat);
    vyx::ctl::FileBefore found;
    ASSERT_TRUE(vyx::ctl::setServerName(dat, "new", found));
    EXPECT_EQ(readFile(dat), "servername=new\r\n");
    EXPECT_FALSE(found.existed);
}

// After --servername on a file with a byte-order mark, every line keeps its
// key: the service, and the check, read the file whole.
TEST_F(Vyxctl, ServernameOnAFileWithAByteOrderMark) {
    goodFile();
    const std::string withoutName = readFile(dat).substr(std::string("servername=app1\r\n").size());
    writeFile(dat, "\xEF\xBB\xBF" + withoutName);
    const Ran r = run({"install", folder, "--servername", "app2"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("unknown key"), std::string::npos) << r.out;
    ASSERT_TRUE(vyx::ctl::readFolderSettings(folder));
    EXPECT_EQ(vyx::settings.SERVICE_NAME, "app2Service");
    EXPECT_FALSE(vyx::settings.startfullPath.empty());
}

// The rewritten file reaches the disk before it takes the old one's place.
TEST_F(Vyxctl, ServernameRewriteIsSyncedBeforeItReplaces) {
    goodFile();
    ASSERT_EQ(run({"install", folder, "--servername", "app2"}).code, 0);
    const std::string after = readFile(dat);
    const auto steps = host::fileSteps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].call, "sync");
    EXPECT_EQ(steps[0].detail, after); // every byte was on the disk at the sync
    EXPECT_EQ(steps[1], (host::FileStep{"replace", steps[0].path, dat}));
    EXPECT_NE(steps[0].path, dat);
}

// An install that does not go through leaves VYXService.dat byte for byte
// as it was, or absent when it was absent.
TEST_F(Vyxctl, FailedInstallPutsTheFileBack) {
    goodFile();
    const std::string good = readFile(dat);
    const std::string bom = "\xEF\xBB\xBF" + good.substr(std::string("servername=app1\r\n").size());
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> more;
        int code;
    };
    const Case cases[] = {
        {"check errors", [&] { std::filesystem::remove(exe); }, {}, 2},
        {"the service exists", [&] { host::mgr::addService(running("app2Service")); }, {}, 3},
        {"the manager refuses", [] { host::failCall("CreateServiceW", ERROR_ACCESS_DENIED); }, {}, 4},
        {"the event-log source refused",
         [] { host::failCall("RegSetValueExA", ERROR_ACCESS_DENIED); },
         {},
         4},
        {"no console for the password",
         [] { host::mgr::setConsole(false); },
         {"--account", ".\\svcuser"},
         64},
        {"another service's virtual account", [] {}, {"--account", "NT SERVICE\\app1Service"}, 64},
    };
    for (const std::string& before : {good, bom, std::string()}) {
        for (const Case& c : cases) {
            host::mgr::reset();
            host::clearFaults();
            writeFile(exe, "");
            if (before.empty()) {
                std::filesystem::remove(dat);
            } else {
                writeFile(dat, before);
            }
            c.arrange();
            std::vector<std::string> args{"install", folder, "--servername", "app2"};
            args.insert(args.end(), c.more.begin(), c.more.end());
            if (before.empty()) { // a file made of the one line has check errors: forced past them
                if (c.code == 2) {
                    continue;
                }
                args.push_back("--force");
            }
            const Ran r = run(args);
            EXPECT_EQ(r.code, c.code) << c.what << r.out << r.err;
            if (before.empty()) {
                EXPECT_FALSE(std::filesystem::exists(dat)) << c.what;
            } else {
                EXPECT_EQ(readFile(dat), before) << c.what;
            }
            if (c.code != 64) { // an account refused before anything was written leaves nothing to put back
                const std::string said =
                    before.empty() ? " did not exist before, and is removed again" : " is as it was before";
                EXPECT_NE(r.err.find(dat + said), std::string::npos) << c.what << r.err;
            }
            EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app2Service")) << c.what;
        }
    }
}

// The password is asked before the file changes: a typist who ends vyxctl
// at the prompt (Ctrl+C) leaves the file as it was.
TEST_F(Vyxctl, ThePasswordIsAskedBeforeTheFileChanges) {
    goodFile();
    const std::string before = readFile(dat);
    host::mgr::addAccount(".\\svcuser");
    std::string atThePrompt;
    host::mgr::whileReading([&] { atThePrompt = readFile(dat); });
    host::mgr::type("secret\r\n");
    const Ran r = run({"install", folder, "--servername", "app2", "--account", ".\\svcuser"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(atThePrompt, before);
    EXPECT_TRUE(host::mgr::service("app2Service"));
    // The virtual account is the one of the service the new servername names.
    host::mgr::reset();
    writeFile(dat, before);
    EXPECT_EQ(run({"install", folder, "--servername", "app3", "--account", "NT SERVICE\\app3Service"}).code,
              0);
    EXPECT_EQ(host::mgr::service("app3Service")->account, "NT SERVICE\\app3Service");
}

TEST_F(Vyxctl, ServernameNamesTheServiceInstalled) {
    goodFile();
    ASSERT_EQ(run({"install", folder, "--servername", "app2"}).code, 0);
    EXPECT_TRUE(host::mgr::service("app2Service"));
    EXPECT_FALSE(host::mgr::service("app1Service"));
    EXPECT_TRUE(host::mgr::key(std::string(kSourceKey) + "app2Service"));
    // Nor what cmd acts on inside the quotes of the printed lines: `"`, `%`, `!`.
    for (const char* bad : {"a=b", "a\\b", "a/b", "a\nb", "a\"&echo INJECTED&", "100%", "%PATH%", "hi!"}) {
        writeFile(dat, "servername=app1\n");
        EXPECT_EQ(run({"install", folder, "--servername", bad}).code, 64) << bad;
        EXPECT_EQ(readFile(dat), "servername=app1\n") << bad;
    }
    // Nor from the file, --force or not; a name given in its place is written.
    goodFile();
    writeFile(dat, "servername=a\"&echo INJECTED&\n" +
                       readFile(dat).substr(std::string("servername=app1\r\n").size()));
    const std::string injected = readFile(dat);
    const Ran refused = run({"install", folder, "--force"});
    EXPECT_EQ(refused.code, 64);
    EXPECT_EQ(readFile(dat), injected);
    EXPECT_EQ(refused.out.find("sc start"), std::string::npos) << refused.out;
    host::mgr::reset();
    EXPECT_EQ(run({"install", folder, "--servername", "app3"}).code, 0);
    EXPECT_TRUE(host::mgr::service("app3Service"));
}

// An empty servername gives the file no name: the service would be vyxService.
TEST_F(Vyxctl, AnEmptyServernameNamesTheDefaultService) {
    goodFile();
    host::mgr::addService(running()); // this program is app1Service already
    const Ran r = run({"install", folder, "--servername", ""});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("VYXService.dat now names vyxService\n"), std::string::npos) << r.err;
    host::mgr::reset();
    ASSERT_EQ(run({"install", folder, "--servername", ""}).code, 0);
    EXPECT_TRUE(host::mgr::service("vyxService"));
    EXPECT_NE(readFile(dat).find("servername=\r\n"), std::string::npos);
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

// ---- --set and --keep: the keys an installer gives, and a registration it keeps ----

TEST_F(Vyxctl, SetWritesEachKeyLineAsGivenAndRefusesWhatTheReaderWouldCut) {
    goodFile("maxtimeout=60\r\n#debuglog=old.log\r\n");
    const std::string base = readFile(dat);
    const std::string program = "\"" + folder + "/server.exe\"";
    // Quotes, "%" and ";" are data in a value: written byte for byte.
    const std::string command = program + " \"%PATH%;x\" 'a'";
    const Ran r = run({"install", folder, "--set", "MAXTIMEOUT=90", "--set", "startcmd=" + command, "--set",
                       "debuglog=" + folder + "/trace.log"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string want = base;
    want.replace(want.find("maxtimeout=60"), 13, "maxtimeout=90");
    want.replace(want.find("startcmd="), want.find("\r\n", want.find("startcmd=")) - want.find("startcmd="),
                 "startcmd=" + command);
    // A "#debuglog" line (tracing off) becomes the given trace file's line.
    want.replace(want.find("#debuglog=old.log"), 17, "debuglog=" + folder + "/trace.log");
    EXPECT_EQ(readFile(dat), want);

    for (const std::string bad : {"startcmd=a\r\nservername=evil", "startcmd=a\nb", "maxtimeout=1=2",
                                  "startcmd=", "learnedtime=5", "nosign"}) {
        host::mgr::reset();
        goodFile();
        const std::string before = readFile(dat);
        EXPECT_EQ(run({"install", folder, "--set", bad}).code, 64) << bad;
        EXPECT_EQ(readFile(dat), before) << bad;
        EXPECT_FALSE(host::mgr::service("app1Service")) << bad;
    }
    // A line the check refuses (a program that is not there): nothing registered, the file put back.
    goodFile();
    const std::string before = readFile(dat);
    EXPECT_EQ(
        run({"install", folder, "--set", "maxtimeout=30", "--set", "startcmd=" + folder + "/gone.exe"}).code,
        2);
    EXPECT_EQ(readFile(dat), before);
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, KeepLeavesAnExistingRegistrationOfThisProgramAsItIs) {
    goodFile();
    Service s = running();
    s.account = "NT SERVICE\\app1Service";
    s.startType = SERVICE_DEMAND_START;
    s.description = "chosen by the administrator";
    s.preshutdownTimeout = 90000;
    host::mgr::addService(s);
    const Ran r = run({"install", folder, "--keep", "--set", "maxtimeout=90", "--account", "LocalSystem",
                       "--start", "auto"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto kept = host::mgr::service("app1Service");
    ASSERT_TRUE(kept);
    EXPECT_EQ(
        std::tie(kept->account, kept->startType, kept->description, kept->preshutdownTimeout, kept->state),
        std::tie(s.account, s.startType, s.description, s.preshutdownTimeout, s.state));
    EXPECT_NE(readFile(dat).find("maxtimeout=90\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("Kept the registration of app1Service as it is"), std::string::npos) << r.out;

    // A new line the check refuses changes nothing, kept registration or not.
    const std::string before = readFile(dat);
    EXPECT_EQ(run({"install", folder, "--keep", "--set", "startcmd=" + folder + "/gone.exe"}).code, 2);
    EXPECT_EQ(readFile(dat), before);

    // No lines to write: nothing is changed, so the errors the file already
    // had refuse nothing; they are shown, and the registration stays.
    const std::string program = "\"" + folder + "/server.exe\" 0 0";
    const std::string broken = "servername=app1\r\nstartcmd=\"" + folder +
                               "/gone.exe\" 0 0\r\nstopcmd=" + program + "\r\nkillcmd=" + program + "\r\n";
    writeFile(dat, broken);
    const Ran noLines = run({"install", folder, "--keep"});
    EXPECT_EQ(noLines.code, 0) << noLines.out << noLines.err;
    EXPECT_NE(noLines.out.find("error: line 2: startcmd"), std::string::npos) << noLines.out;
    EXPECT_NE(noLines.out.find("Kept the registration of app1Service as it is"), std::string::npos)
        << noLines.out;
    EXPECT_EQ(readFile(dat), broken);
    ASSERT_TRUE(host::mgr::service("app1Service"));
    EXPECT_EQ(host::mgr::service("app1Service")->account, s.account);
    // Lines to write on such a file: the error it had refuses them no more
    // (an upgrade that sets a time-out on a server not yet installed), one
    // the lines bring still does.
    const Ran good = run({"install", folder, "--keep", "--set", "maxtimeout=90"});
    EXPECT_EQ(good.code, 0) << good.out << good.err;
    EXPECT_NE(readFile(dat).find("maxtimeout=90\r\n"), std::string::npos);
    writeFile(dat, broken);
    EXPECT_EQ(run({"install", folder, "--keep", "--set", "stopcmd=" + folder + "/gone.exe"}).code, 2);
    EXPECT_EQ(readFile(dat), broken);
    goodFile();

    // Nothing registered for this program: --keep installs as install does.
    host::mgr::reset();
    ASSERT_EQ(run({"install", folder, "--keep"}).code, 0);
    EXPECT_EQ(host::mgr::service("app1Service")->startType, SERVICE_AUTO_START);
    // The name registered for another program is never taken as this one's.
    host::mgr::reset();
    Service other = running();
    other.binaryPath = "\"C:\\other\\VYXService.exe\"";
    host::mgr::addService(other);
    EXPECT_EQ(run({"install", folder, "--keep", "--set", "maxtimeout=30"}).code, 9);
    EXPECT_EQ(host::mgr::service("app1Service")->binaryPath, other.binaryPath);
}

// ---- --account ----

std::u16string textOf(const vyx::ctl::Secret& secret) {
    return std::u16string(secret.text(), secret.text() + secret.size());
}

TEST_F(Vyxctl, AccountPasswordIsReadWithTheEchoOffAndArrivesAsTyped) {
    goodFile();
    const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    host::mgr::addAccount(".\\svcuser");
    // Letters beyond ASCII, a character beyond the code page of any console, and one beyond UTF-16's first
    // plane.
    const std::string typed = "p\xC3\xA4 ss\xE2\x82\xAC\xF0\x9D\x84\x9E";
    host::mgr::type(typed + "\r\n");
    const Ran r = run({"install", folder, "--account", ".\\svcuser"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto s = host::mgr::service("app1Service");
    EXPECT_EQ(s->account, ".\\svcuser");
    EXPECT_EQ(s->password, u"p\u00E4 ss\u20AC\U0001D11E");
    EXPECT_NE(r.err.find("Password for .\\svcuser: "), std::string::npos);
    EXPECT_EQ((r.out + r.err).find("p\xC3\xA4 ss"), std::string::npos);
    ASSERT_FALSE(host::mgr::modesAtReads().empty());
    for (DWORD mode : host::mgr::modesAtReads()) {
        EXPECT_EQ(mode & ENABLE_ECHO_INPUT, 0u);
    }
    EXPECT_EQ(host::mgr::consoleMode(), cooked); // put back as found
    // The memory that held the password is wiped by the manager's next call after the registration.
    const std::u16string left = host::mgr::passwordMemoryAfterCreation();
    EXPECT_EQ(left, std::u16string(s->password.size(), u'\0'));
    // The account may log on as a service, and is told how to get its folder's rights.
    EXPECT_EQ(host::mgr::rightsOf(".\\svcuser"), std::vector<std::string>{"SeServiceLogonRight"});
    EXPECT_NE(r.out.find("Granted .\\svcuser the right to log on as a service (SeServiceLogonRight)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  icacls \"" + dat + "\" /grant \".\\svcuser:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\"\n"),
              std::string::npos)
        << r.out;
}

// What install advises an account be given: VYXService.dat's data, and
// Modify on a trace folder of its own; nothing that reaches the programs.
TEST(AccountRights, OnlyWhatTheServiceWrites) {
    struct Case {
        const char* name;
        std::string traceFile;
        std::vector<std::string> grants; // beyond VYXService.dat's
        std::string refusal;
    };
    const std::string service = "/srv/apps/vyx";
    const Case cases[] = {
        {"NoTrace", "", {}, ""},
        {"TraceFolderOfItsOwn", "/srv/logs/vyx/t.log", {"/srv/logs/vyx"}, ""},
        {"BesideWithTheSameLetters", "/srv/apps/vyx-logs/t.log", {"/srv/apps/vyx-logs"}, ""},
        {"InTheServiceFolder", "/srv/apps/vyx/t.log", {}, "is in the service's folder"},
        {"BelowTheServiceFolder", "/srv/apps/VYX/logs/t.log", {}, "is in the service's folder"},
        {"InAFolderHoldingIt", "/srv/apps/t.log", {}, "is in a folder that holds the service's folder"},
        {"NotAFullPath", "t.log", {}, "is not a full path: the service takes it from the system folder"},
        {"InADriveRoot", "/t.log", {}, "is in a folder that holds the service's folder"},
        {"InAShareRoot", "//server/share/t.log", {}, "is in the root folder of a drive or share"},
        {"InAShareFolder", "//server/share/logs/t.log", {"//server/share/logs"}, ""},
        {"InTheWindowsFolder", "/nonexistent/Windows/Temp/t.log", {}, "is in the Windows folder"},
    };
    const vyx::ctl::Account virtualAccount{vyx::ctl::AccountKind::virtualAccount, "NT SERVICE\\app1Service"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vyx::ctl::AccountRights rights = vyx::ctl::accountRights(virtualAccount, service, c.traceFile);
        std::vector<std::vector<std::string>> want = {
            {"icacls", service + "/VYXService.dat", "/grant",
             "NT SERVICE\\app1Service:(RD,WD,AD,REA,WEA,RA,WA,RC,S)"}};
        for (const std::string& folder : c.grants) {
            want.push_back({"icacls", folder, "/grant", "NT SERVICE\\app1Service:(OI)(CI)M"});
        }
        std::vector<std::vector<std::string>> got;
        for (const vyx::ctl::RightsGrant& grant : rights.grants) {
            got.push_back(vyxtest::argvOf(grant.icacls));
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(rights.traceRefusal, c.refusal);
        EXPECT_EQ(rights.traceGrant, c.refusal.empty() ? "" : "NT SERVICE\\app1Service:(OI)(CI)M");
    }
    // The system's own accounts by their SIDs; LocalSystem is given nothing.
    const vyx::ctl::AccountRights local = vyx::ctl::accountRights(
        {vyx::ctl::AccountKind::localService, "NT AUTHORITY\\LocalService"}, service, "/srv/logs/vyx/t.log");
    ASSERT_EQ(local.grants.size(), 2u);
    EXPECT_EQ(vyxtest::argvOf(local.grants[0].icacls).back(), "*S-1-5-19:(RD,WD,AD,REA,WEA,RA,WA,RC,S)");
    EXPECT_EQ(vyxtest::argvOf(local.grants[1].icacls).back(), "*S-1-5-19:(OI)(CI)M");
    EXPECT_TRUE(vyx::ctl::accountRights({}, service, "/srv/logs/vyx/t.log").grants.empty());
}

// A trace file in the service's folder is given no rights: install says to move it.
TEST_F(Vyxctl, TraceInTheServiceFolderIsToMove) {
    goodFile("debuglog=" + folder + "/trace.log\r\n");
    const Ran r = run({"install", folder, "--account", "LocalService"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("vyxctl: warning: the trace file " + folder +
                         "/trace.log is in the service's folder: the account is given no rights there"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("/grant \"*S-1-5-19:(OI)(CI)M"), std::string::npos) << r.out;
}

// The trace folder is judged by what it is, not by how its path is written:
// the full path first, then the identity of what exists (here a symbolic
// link stands for a junction, a second drive letter or a share that reaches
// the same folder). Modify goes only on a folder of the trace's own.
TEST_F(Vyxctl, TraceFolderIsJudgedByWhatItIs) {
    const std::string apps = path("apps"), service = apps + "/vyx", windows = path("Windows");
    for (const std::string& each :
         {service, apps + "/other", windows + "/Temp", path("shared"), path("own"), path("logs \u00fc")}) {
        std::filesystem::create_directories(each);
    }
    writeFile(path("shared") + "/notes.txt", "");
    writeFile(path("own") + "/t.log", "");
    writeFile(path("own") + "/T.LOG.1", "");
    std::filesystem::create_directory_symlink(service, path("junction"));
    std::filesystem::create_directory_symlink(apps, path("drive"));
    std::filesystem::create_directory_symlink(windows, path("windows link"));
    host::setSystemFolders(windows + "/system32", windows);
    struct Case {
        const char* name;
        std::string traceFile;
        std::string refusal; // empty: Modify on its folder
    };
    const std::string inService = "is in the service's folder";
    const Case cases[] = {
        {"DoubledSeparator", apps + "//vyx/trace.log", inService},
        {"DotDot", apps + "/other/../vyx/trace.log", inService},
        {"Dot", apps + "/./vyx/logs/trace.log", inService},
        {"Link", path("junction") + "/trace.log", inService},
        {"LinkNotMadeBelow", path("junction") + "/logs/trace.log", inService},
        {"SecondDrive", path("drive") + "/vyx/trace.log", inService},
        {"SecondDriveHoldingIt", path("drive") + "/trace.log",
         "is in a folder that holds the service's folder"},
        {"WindowsByLink", path("windows link") + "/Temp/trace.log", "is in the Windows folder"},
        {"SharedFolder", path("shared") + "/trace.log",
         "is in a folder that holds more than the trace (notes.txt)"},
        {"OwnWithItsOlderFile", path("own") + "/t.log", ""},
        {"NotMadeYet", path("new") + "/t.log", ""},
        {"NonAsciiAndBlank", path("logs \u00fc") + "/t.log", ""},
    };
    const vyx::ctl::Account account{vyx::ctl::AccountKind::virtualAccount, "NT SERVICE\\app1Service"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vyx::ctl::AccountRights rights = vyx::ctl::accountRights(account, service, c.traceFile);
        EXPECT_EQ(rights.traceRefusal, c.refusal);
        EXPECT_EQ(rights.grants.size(), c.refusal.empty() ? 2u : 1u);
    }
    host::setSystemFolders("/nonexistent/Windows/system32", "/nonexistent/Windows");
}

// install --grant and check say the same of a trace file spelt to reach the
// service's folder: nothing is granted there, and check warns in install's words.
TEST_F(Vyxctl, TraceSpeltIntoTheServiceFolderIsGivenNothing) {
    goodFile("debuglog=" + folder + "/../my service/./trace.log\r\n");
    host::mgr::addAccount("NT SERVICE\\app1Service", SidTypeWellKnownGroup);
    const Ran r = run({"install", folder, "--account", "NT SERVICE\\app1Service", "--grant"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string warning =
        "the trace file " + folder +
        "/../my service/./trace.log is in the service's folder: the account is given no "
        "rights there";
    EXPECT_NE(r.err.find("vyxctl: warning: " + warning), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("(OI)(CI)M on"), std::string::npos) << r.out;
    const Ran c = run({"check", folder});
    EXPECT_NE(c.out.find(warning), std::string::npos) << c.out;
}

// Two services, one trace file: a copy of a folder keeps the original's
// debuglog. install refuses it before the password prompt, with the line that
// gives the copy a trace of its own; check names the other service as an
// error; the copy's advice says to change debuglog too.
TEST_F(Vyxctl, ATraceFileOfAnotherServiceIsRefused) {
    const std::string prod = path("VYX Prod"), logs = path("logs");
    std::filesystem::create_directories(prod);
    std::filesystem::create_directories(logs);
    writeFile(prod + "/VYXService.exe", "");
    writeFile(prod + "/VYXService.dat", "servername=prod\r\ndebuglog=\"" + logs + "/trace.log\"\r\n");
    writeFile(logs + "/trace.log", "");
    Service prodService = running("prodService");
    prodService.binaryPath = "\"" + prod + "/VYXService.exe\"";
    prodService.displayName = "prod server";
    struct Case {
        const char* name;
        std::string debuglog; // this folder's
        bool shared;
    };
    const Case cases[] = {
        {"SameFile", logs + "/trace.log", true},
        {"SpeltOtherwise", prod + "/../logs/./trace.log", true},
        {"ByLink", path("logs link") + "/trace.log", true},
        {"TracingOffThere", "", false}, // prod's #debuglog: it writes no trace
        {"AFileOfItsOwn", logs + "/app1.log", false},
    };
    std::filesystem::create_directory_symlink(logs, path("logs link"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::mgr::reset();
        host::mgr::addService(prodService);
        host::mgr::addAccount(".\\svcuser");
        host::mgr::type("secret\r\n");
        writeFile(prod + "/VYXService.dat", std::string(c.debuglog.empty() ? "#" : "") +
                                                "servername=prod\r\n" + (c.debuglog.empty() ? "#" : "") +
                                                "debuglog=" + logs + "/trace.log\r\n");
        goodFile("debuglog=" + (c.debuglog.empty() ? logs + "/trace.log" : c.debuglog) + "\r\n");
        const std::string before = readFile(dat);
        const Ran check = run({"check", folder});
        const std::string problem = "debuglog: the trace file " +
                                    (c.debuglog.empty() ? logs + "/trace.log" : c.debuglog) +
                                    " is the trace of prodService too (VYXService.dat in " + prod + ")";
        EXPECT_EQ(check.out.find("error: line 5: " + problem) != std::string::npos, c.shared) << check.out;
        const Ran r = run({"install", folder, "--account", ".\\svcuser"});
        if (!c.shared) {
            EXPECT_EQ(r.code, 0) << r.err;
            continue;
        }
        EXPECT_EQ(check.code, 2);
        EXPECT_EQ(r.code, 64);
        EXPECT_EQ(r.err.find("Password for"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("vyxctl: " + problem), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("install \"" + folder + "\" --set \"debuglog=FILE\"\n"), std::string::npos)
            << r.err;
        EXPECT_FALSE(host::mgr::service("app1Service"));
        EXPECT_EQ(readFile(dat), before);
    }
    // A copy that keeps the other's servername is told to change its debuglog too.
    host::mgr::reset();
    prodService.name = "app1Service";
    host::mgr::addService(prodService);
    goodFile("debuglog=" + logs + "/trace.log\r\n");
    const Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 9);
    EXPECT_NE(r.err.find("install \"" + folder + "\" --servername NEW --set \"debuglog=FILE\"\n"),
              std::string::npos)
        << r.err;
}

// The accounts that have no password: no prompt (there is no console to
// prompt on), the name the manager takes, and the icacls line for the folder.
TEST_F(Vyxctl, AccountsWithoutAPassword) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"LocalSystem", "", nullptr},
        {"localsystem", "", nullptr},
        {"LocalService", "NT AUTHORITY\\LocalService", "\"*S-1-5-19:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\""},
        {"nt authority\\localservice", "NT AUTHORITY\\LocalService",
         "\"*S-1-5-19:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\""},
        {"NetworkService", "NT AUTHORITY\\NetworkService", "\"*S-1-5-20:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\""},
        {"NT AUTHORITY\\NetworkService", "NT AUTHORITY\\NetworkService",
         "\"*S-1-5-20:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\""},
        {"NT SERVICE\\app1Service", "NT SERVICE\\app1Service",
         "\"NT SERVICE\\app1Service:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\""},
        {"nt service\\APP1SERVICE", "NT SERVICE\\app1Service",
         "\"NT SERVICE\\app1Service:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\""},
        {"CORP\\web$", "CORP\\web$", "\"CORP\\web$:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\""},
    };
    goodFile();
    for (const auto& [given, registered, grantee] : cases) {
        host::mgr::reset();
        host::mgr::setConsole(false);
        host::mgr::addAccount("CORP\\web$");
        const Ran r = run({"install", folder, "--account", given});
        ASSERT_EQ(r.code, 0) << given << r.err;
        EXPECT_EQ(r.err.find("Password"), std::string::npos) << given;
        const auto s = host::mgr::service("app1Service");
        EXPECT_EQ(s->account, registered) << given;
        EXPECT_EQ(s->password, u"") << given;
        if (grantee == nullptr) {
            EXPECT_EQ(r.out.find("icacls"), std::string::npos) << given << r.out;
        } else {
            EXPECT_NE(r.out.find("  icacls \"" + dat + "\" /grant " + grantee + "\n"), std::string::npos)
                << given << r.out;
            // Nothing on the service's folder itself.
            EXPECT_EQ(r.out.find("  icacls \"" + folder + "\""), std::string::npos) << given << r.out;
        }
    }
    // A managed account is granted the logon right too; the manager's own accounts have it.
    EXPECT_EQ(host::mgr::rightsOf("CORP\\web$"), std::vector<std::string>{"SeServiceLogonRight"});

    // Another service's virtual account is no account for this one.
    host::mgr::reset();
    const Ran r = run({"install", folder, "--account", "NT SERVICE\\otherService"});
    EXPECT_EQ(r.code, 64);
    EXPECT_NE(r.err.find("this one's is NT SERVICE\\app1Service"), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

// The DACL entries the stand-in gives for `path`, as (type, flags, mask, SID).
std::vector<std::tuple<BYTE, BYTE, ACCESS_MASK, std::string>> daclOf(const std::string& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::tuple<BYTE, BYTE, ACCESS_MASK, std::string>> entries;
    EXPECT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &acl, nullptr, &descriptor),
              0u)
        << path;
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        LPSTR sid = nullptr;
        ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sid);
        entries.emplace_back(allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask, sid);
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return entries;
}

std::string textOf(std::vector<BYTE> sid) {
    LPSTR text = nullptr;
    ConvertSidToStringSidA(sid.data(), &text);
    const std::string value = text == nullptr ? "" : text;
    LocalFree(text);
    return value;
}

// The SID the stand-in's account database gives `account`.
std::string sidOf(const std::string& account) {
    std::vector<BYTE> sid;
    SID_NAME_USE use{};
    EXPECT_EQ(vyx::ctl::lookupAccount(account, sid, use), 0u) << account;
    return textOf(sid);
}

// A service's SID as Windows derives it: TrustedInstaller's is every machine's.
TEST(AccountRights, ServiceSidIsTheOneWindowsDerives) {
    EXPECT_EQ(textOf(vyx::ctl::serviceSid("TrustedInstaller")),
              "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    EXPECT_EQ(textOf(vyx::ctl::serviceSid("trustedinstaller")),
              "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    // Letters outside a-z are capitals too, as Windows makes them from UTF-16
    // (the SIDs: SHA-1 of the name in capitals, UTF-16LE, by Python's hashlib).
    // The names are bytes of the ANSI code page (1252 here and under Wine), as
    // VYXService.dat gives them to the service manager's ANSI functions.
    for (const char* name : {"m\xfcllerService", "M\xdcLLERSERVICE", "M\xfcllerservice"}) {
        EXPECT_EQ(textOf(vyx::ctl::serviceSid(name)),
                  "S-1-5-80-746664320-1560917822-1116857814-2238469373-3985761442")
            << name;
    }
    EXPECT_EQ(textOf(vyx::ctl::serviceSid("\xffService")),
              "S-1-5-80-1813467564-1027347231-1647139562-3459546796-3795044813");
}

// --grant gives the account what install prints, on the machine: an allow
// entry of the data rights on VYXService.dat alone, Modify inherited by
// everything in a trace folder of its own (made when missing); nothing on
// the service's folder or its programs, and nothing to LocalSystem.
TEST_F(Vyxctl, GrantGivesWhatTheServiceWritesAndNoMore) {
    struct Case {
        const char* name;
        const char* account;
        std::string sid; // empty: the account database's, or the service's own
        bool virtualAccount;
        bool traceFolderMade;
    };
    const Case cases[] = {
        {"VirtualAccount", "NT SERVICE\\app1Service", "", true, false},
        {"TraceFolderMissing", "NT SERVICE\\app1Service", "", true, true},
        {"LocalService", "LocalService", "S-1-5-19", false, false},
        {"ManagedAccount", "CORP\\web$", "", false, false},
    };
    const std::string logs = path("logs of app1");
    const auto programs = {folder, exe, folder + "/server.exe"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::mgr::reset();
        host::resetSecurity();
        std::filesystem::remove_all(logs);
        if (!c.traceFolderMade) {
            std::filesystem::create_directories(logs);
        }
        host::mgr::addAccount("NT SERVICE\\app1Service", SidTypeWellKnownGroup);
        host::mgr::addAccount("CORP\\web$");
        goodFile("debuglog=" + logs + "/trace.log\r\n");
        std::map<std::string, std::vector<std::tuple<BYTE, BYTE, ACCESS_MASK, std::string>>> before;
        for (const std::string& p : {dat, folder, exe}) {
            before[p] = daclOf(p);
        }
        const Ran r = run({"install", folder, "--account", c.account, "--grant"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string sid = !c.sid.empty()     ? c.sid
                                : c.virtualAccount ? textOf(vyx::ctl::serviceSid("app1Service"))
                                                   : sidOf(c.account);
        auto want = before[dat];
        want.emplace_back(ACCESS_ALLOWED_ACE_TYPE, 0, 0x0012019F, sid); // RD,WD,AD,REA,WEA,RA,WA,RC,S
        EXPECT_EQ(daclOf(dat), want);
        // Modify (M) for the folder and, inherited, all it will hold.
        const auto trace = daclOf(logs);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), std::make_tuple(ACCESS_ALLOWED_ACE_TYPE,
                                                static_cast<BYTE>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                                                ACCESS_MASK{0x001301BF}, sid));
        for (const std::string& p : programs) {
            for (const auto& entry : daclOf(p)) {
                EXPECT_NE(std::get<3>(entry), sid) << p;
            }
        }
        EXPECT_EQ(daclOf(folder), before[folder]);
        EXPECT_EQ(r.out.find("  icacls"), std::string::npos) << r.out; // given, not advised
        EXPECT_NE(r.out.find("Granted " + host::mgr::service("app1Service")->account +
                             " (RD,WD,AD,REA,WEA,RA,WA,RC,S) on " + dat + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(" (OI)(CI)M on " + logs + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Made the trace file's folder " + logs + "\n") != std::string::npos,
                  c.traceFolderMade)
            << r.out;
    }
    // LocalSystem is given nothing anywhere.
    host::mgr::reset();
    host::resetSecurity();
    const auto datBefore = daclOf(dat);
    const auto logsBefore = daclOf(logs);
    const Ran r = run({"install", folder, "--grant"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(daclOf(dat), datBefore);
    EXPECT_EQ(daclOf(logs), logsBefore);
    EXPECT_EQ(r.out.find("Granted"), std::string::npos) << r.out;
    host::resetSecurity();
}

// A grant the system refuses: the error, the icacls line to run by hand,
// exit code 4, and nothing of the install is left: no registration, no
// event-log source, VYXService.dat's lines and the rights already given put
// back, a trace folder it made removed again.
TEST_F(Vyxctl, GrantRefusedPutsBackAllTheInstallChanged) {
    const std::string logs = path("trace logs");
    // Each call the grants alone make, failing for VYXService.dat's (0 before) or the trace folder's, that
    // folder there before or made by the install.
    struct Case {
        const char* call;
        int after;
        bool traceFolderMade;
    };
    const Case cases[] = {{"SetNamedSecurityInfoA", 0, false}, {"SetNamedSecurityInfoA", 1, false},
                          {"SetNamedSecurityInfoA", 1, true},  {"SetEntriesInAclA", 0, false},
                          {"SetEntriesInAclA", 1, false},      {"SetEntriesInAclA", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.after) +
                     (c.traceFolderMade ? ", trace folder made" : ""));
        host::mgr::reset();
        host::clearFaults();
        host::resetSecurity();
        std::filesystem::remove_all(logs);
        if (!c.traceFolderMade) {
            std::filesystem::create_directories(logs);
        }
        goodFile("debuglog=" + logs + "/trace.log\r\n");
        const std::string bytes = readFile(dat);
        const auto datRights = daclOf(dat);
        const auto logsRights = c.traceFolderMade ? decltype(daclOf(logs)){} : daclOf(logs);
        host::mgr::addAccount("NT SERVICE\\app1Service", SidTypeWellKnownGroup);
        host::failCall(c.call, ERROR_ACCESS_DENIED, c.after);
        const Ran r = run({"install", folder, "--account", "NT SERVICE\\app1Service", "--grant", "--set",
                           "incrementval=9"});
        host::clearFaults();
        EXPECT_EQ(r.code, 4) << r.out << r.err;
        EXPECT_FALSE(host::mgr::service("app1Service"));
        EXPECT_EQ(vyx::ctl::eventMessageFile("app1Service"), "");
        EXPECT_EQ(readFile(dat), bytes);
        EXPECT_EQ(daclOf(dat), datRights);
        if (c.traceFolderMade) {
            EXPECT_FALSE(std::filesystem::exists(logs));
        } else {
            EXPECT_EQ(daclOf(logs), logsRights);
        }
        const std::string failed = c.after == 0 ? dat : logs;
        EXPECT_NE(r.err.find("vyxctl: cannot give NT SERVICE\\app1Service its rights on " + failed + ": "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("nothing is installed"), std::string::npos) << r.err;
        const std::string icacls =
            c.after == 0 ? "  icacls \"" + dat +
                               "\" /grant \"NT SERVICE\\app1Service:(RD,WD,AD,REA,WEA,RA,WA,RC,S)\"\n"
                         : "  icacls \"" + logs + "\" /grant \"NT SERVICE\\app1Service:(OI)(CI)M\"\n";
        EXPECT_NE(r.err.find(icacls), std::string::npos) << r.err;
    }
    host::resetSecurity();
}

// A grant refused after the logon right was given: the right is taken back
// where this install gave it, and left where the account held it before (or
// where whether it did cannot be read).
TEST_F(Vyxctl, GrantRefusedTakesBackOnlyTheLogonRightItGave) {
    struct Case {
        bool heldBefore;
        const char* failingList; // the call that lists the rights, failing
        bool heldAfter;
    };
    const Case cases[] = {
        {false, nullptr, false}, {true, nullptr, true}, {false, "LsaEnumerateAccountRights", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.heldBefore ? "held before" : "not held before") +
                     (c.failingList ? ", listing refused" : ""));
        host::mgr::reset();
        host::clearFaults();
        host::resetSecurity();
        goodFile();
        host::mgr::addAccount("CORP\\web$");
        if (c.heldBefore) {
            host::mgr::giveRight("CORP\\web$", "SeBatchLogonRight");
            host::mgr::giveRight("CORP\\web$", "SeServiceLogonRight");
        }
        if (c.failingList) {
            host::failCall(c.failingList, ERROR_ACCESS_DENIED);
        }
        host::failCall("SetNamedSecurityInfoA", ERROR_ACCESS_DENIED);
        const Ran r = run({"install", folder, "--account", "CORP\\web$", "--grant"});
        host::clearFaults();
        EXPECT_EQ(r.code, 4) << r.out << r.err;
        EXPECT_FALSE(host::mgr::service("app1Service"));
        const auto rights = host::mgr::rightsOf("CORP\\web$");
        const bool held = std::find(rights.begin(), rights.end(), "SeServiceLogonRight") != rights.end();
        EXPECT_EQ(held, c.heldAfter) << r.out << r.err;
        // A right of another kind is never touched.
        EXPECT_EQ(std::count(rights.begin(), rights.end(), "SeBatchLogonRight"), c.heldBefore ? 1 : 0);
        EXPECT_EQ(r.err.find("is taken back") != std::string::npos, !c.heldAfter) << r.err;
        EXPECT_EQ(host::mgr::openPolicies(), 0);
    }
    // The right given and the install through: the account keeps it.
    host::mgr::reset();
    host::resetSecurity();
    goodFile();
    host::mgr::addAccount("CORP\\web$");
    const Ran r = run({"install", folder, "--account", "CORP\\web$", "--grant"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(host::mgr::rightsOf("CORP\\web$"), std::vector<std::string>{"SeServiceLogonRight"});
    host::resetSecurity();
}

TEST_F(Vyxctl, AccountNames) {
    using vyx::ctl::AccountKind;
    const std::tuple<const char*, AccountKind, const char*> cases[] = {
        {"LocalSystem", AccountKind::localSystem, ""},
        {"LOCALSERVICE", AccountKind::localService, "NT AUTHORITY\\LocalService"},
        {"NT Authority\\NetworkService", AccountKind::networkService, "NT AUTHORITY\\NetworkService"},
        {"NT SERVICE\\App1Service", AccountKind::virtualAccount, "NT SERVICE\\app1Service"},
        {"CORP\\web$", AccountKind::managed, "CORP\\web$"},
        {".\\svcuser", AccountKind::ordinary, ".\\svcuser"},
        {"svcuser", AccountKind::ordinary, "svcuser"},
        {"CORP\\alice", AccountKind::ordinary, "CORP\\alice"},
        {"alice@corp.example", AccountKind::ordinary, "alice@corp.example"},
        {".\\local$", AccountKind::ordinary, ".\\local$"}, // a managed account lives in a domain
        {"CORP\\$", AccountKind::ordinary, "CORP\\$"},
        {"NT AUTHORITY\\LocalServiceX", AccountKind::ordinary, "NT AUTHORITY\\LocalServiceX"},
    };
    for (const auto& [given, kind, name] : cases) {
        std::string why;
        const auto account = vyx::ctl::accountNamed(given, "app1Service", why);
        ASSERT_TRUE(account) << given;
        EXPECT_EQ(account->kind, kind) << given;
        EXPECT_EQ(account->name, name) << given;
        EXPECT_EQ(vyx::ctl::takesPassword(account->kind), kind == AccountKind::ordinary) << given;
    }
    std::string why;
    EXPECT_FALSE(vyx::ctl::accountNamed("NT SERVICE\\app1", "app1Service", why));
}

// The logon right cannot be granted: a warning that says what to do, and the install stands.
TEST_F(Vyxctl, LogonRightRefusedIsAWarning) {
    goodFile();
    // The account is looked up twice before the prompt (its size, then its SID): the grant's own look-up is
    // the third.
    const std::pair<const char*, int> faults[] = {
        {"LookupAccountNameW", 2}, {"LsaOpenPolicy", 0}, {"LsaAddAccountRights", 0}};
    for (const auto& [call, after] : faults) {
        host::mgr::reset();
        host::clearFaults();
        host::mgr::addAccount(".\\svcuser");
        host::mgr::type("secret\r\n");
        host::failCall(call, ERROR_ACCESS_DENIED, after);
        const Ran r = run({"install", folder, "--account", ".\\svcuser"});
        EXPECT_EQ(r.code, 0) << call << r.err;
        EXPECT_NE(r.err.find("warning: .\\svcuser was not granted the right to log on as a service"),
                  std::string::npos)
            << call << r.err;
        EXPECT_NE(r.err.find("Log on as a service"), std::string::npos) << call << r.err;
        EXPECT_TRUE(host::mgr::service("app1Service")) << call;
        EXPECT_TRUE(host::mgr::rightsOf(".\\svcuser").empty()) << call;
    }
}

// An account the system does not know, or a group, is refused before its
// password is asked for and before VYXService.dat or the manager changes.
TEST_F(Vyxctl, AnAccountTheSystemDoesNotKnowIsRefusedBeforeThePrompt) {
    const std::tuple<const char*, std::optional<SID_NAME_USE>, const char*> cases[] = {
        {".\\nosuchuser42", std::nullopt, "no account of that name is known"},
        {"SHOP\\gone$", std::nullopt, "no account of that name is known"}, // a managed one, too
        {".\\Operators", SidTypeAlias, "it names a group or a domain"},
        {"SHOP\\Staff", SidTypeGroup, "it names a group or a domain"},
    };
    for (const auto& [given, use, said] : cases) {
        host::mgr::reset();
        goodFile();
        const std::string before = readFile(dat);
        if (use) {
            host::mgr::addAccount(given, *use);
        }
        host::mgr::type("secret\r\n");
        const Ran r = run({"install", folder, "--account", given, "--servername", "other"});
        EXPECT_EQ(r.code, 64) << given << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << given << r.err;
        EXPECT_EQ(r.err.find("Password for"), std::string::npos) << given << r.err;
        EXPECT_TRUE(host::mgr::modesAtReads().empty()) << given; // the console was not read
        EXPECT_EQ(readFile(dat), before) << given;
        EXPECT_FALSE(host::mgr::service("otherService")) << given;
        EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "otherService")) << given;
        EXPECT_TRUE(host::mgr::rightsOf(given).empty()) << given;
    }
    // The look-up itself refused: nothing asked, nothing installed.
    host::mgr::reset();
    host::mgr::addAccount(".\\svcuser");
    host::failCall("LookupAccountNameW", ERROR_ACCESS_DENIED);
    Ran r = run({"install", folder, "--account", ".\\svcuser"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("cannot look the account up"), std::string::npos) << r.err;
    EXPECT_TRUE(host::mgr::modesAtReads().empty());
    EXPECT_FALSE(host::mgr::service("app1Service"));

    // Known, but the manager refuses it (a wrong password): 4.
    host::clearFaults();
    host::mgr::reset();
    host::mgr::addAccount(".\\svcuser");
    host::mgr::type("secret\r\n");
    host::failCall("CreateServiceW", ERROR_INVALID_SERVICE_ACCOUNT);
    r = run({"install", folder, "--account", ".\\svcuser"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("account name is not valid"), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, AccountPasswordThatCannotBeHad) {
    goodFile();
    host::mgr::addAccount(".\\svcuser");
    host::mgr::setConsole(false);
    Ran r = run({"install", folder, "--account", ".\\svcuser"});
    EXPECT_EQ(r.code, 64);
    // Refused before any prompt, in the words of the MSI package's table.
    EXPECT_EQ(r.err.find("Password for"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vyxctl: --account .\\svcuser has a password, and the input is not a console to "
                         "type it on: an account with a password is refused (register it with vyxctl install "
                         "--account"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));

    host::mgr::reset();
    host::mgr::addAccount(".\\svcuser");
    host::mgr::type(std::string(257, 'x') + "\r\n");
    r = run({"install", folder, "--account", ".\\svcuser"});
    EXPECT_EQ(r.code, 64);
    EXPECT_NE(r.err.find("longer than 256 characters"), std::string::npos) << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

TEST_F(Vyxctl, PasswordReadPutsTheConsoleBack) {
    const DWORD mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    vyx::ctl::Secret password;
    // A long line comes in several reads; the line end ends it, the rest stays typed.
    host::mgr::setConsole(true, mode);
    host::mgr::type(std::string(256, 'x') + "\r\nnext\r\n");
    EXPECT_EQ(vyx::ctl::readPassword(password), vyx::ctl::PasswordRead::done);
    EXPECT_EQ(textOf(password), std::u16string(256, u'x'));
    EXPECT_EQ(host::mgr::consoleMode(), mode);

    // A failed read, or input that ends before the line: nothing, and the mode put back.
    host::mgr::reset();
    host::mgr::setConsole(true, mode);
    host::failCall("ReadConsoleW", ERROR_INVALID_HANDLE);
    EXPECT_EQ(vyx::ctl::readPassword(password), vyx::ctl::PasswordRead::failed);
    EXPECT_EQ(textOf(password), u"");
    EXPECT_EQ(host::mgr::consoleMode(), mode);
    host::mgr::type("unfinished");
    EXPECT_EQ(vyx::ctl::readPassword(password), vyx::ctl::PasswordRead::failed);
    EXPECT_EQ(textOf(password), u"");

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

// A running service whose status accepts no stop is sent none: the
// manager's refusal ends the remove, and the service stays installed.
TEST_F(Vyxctl, RemoveOfAServiceThatTakesNoStopLeavesItInstalled) {
    goodFile();
    Service s = running();
    s.controlsAccepted = SERVICE_ACCEPT_SHUTDOWN;
    host::mgr::addService(s);
    const Ran r = run({"remove", folder});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("cannot stop app1Service: Windows error 1052"), std::string::npos) << r.err;
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 0);
    ASSERT_TRUE(host::mgr::service("app1Service"));
    EXPECT_FALSE(host::mgr::service("app1Service")->markedForDelete);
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

// A service whose start is under way takes no stop: remove waits for the
// start to settle, says so, then stops it.
TEST_F(Vyxctl, RemoveDuringAStartWaitsForItToSettle) {
    using host::mgr::Progress;
    goodFile();
    Service s = running();
    s.state = SERVICE_START_PENDING;
    host::mgr::addService(s);
    // Its check point moves on within the hint each time, though the whole start takes longer.
    std::vector<Progress> start;
    for (DWORD checkPoint = 1; checkPoint <= 4; ++checkPoint) {
        start.push_back(Progress{SERVICE_START_PENDING, checkPoint, 3000});
        start.push_back(Progress{SERVICE_START_PENDING, checkPoint, 3000});
    }
    start.push_back(Progress{SERVICE_RUNNING, 0, 0});
    host::mgr::setProgress("app1Service", start);
    Ran r = run({"remove", folder});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(
        r.out.find("app1Service takes no stop before its start has settled: waiting for it, as long as it "
                   "moves on within 3.0 seconds each time"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  START_PENDING\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  RUNNING\n  STOP_PENDING\n  STOPPED\n"), std::string::npos) << r.out;
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 1);
    EXPECT_FALSE(host::mgr::service("app1Service"));

    // A start whose check point stands still beyond its wait hint: given up, left installed.
    host::mgr::reset();
    host::mgr::addService(s);
    host::mgr::setProgress("app1Service", {Progress{SERVICE_START_PENDING, 1, 3000}});
    r = run({"remove", folder});
    EXPECT_EQ(r.code, 6);
    EXPECT_NE(
        r.err.find("app1Service's start did not settle: it did not move on within 3.0 seconds; it is left "
                   "installed"),
        std::string::npos)
        << r.err;
    EXPECT_GT(host::mgr::slept(), 3000u);
    EXPECT_LE(host::mgr::slept(), 4000u);
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 0);
    ASSERT_TRUE(host::mgr::service("app1Service"));
    EXPECT_FALSE(host::mgr::service("app1Service")->markedForDelete);

    // A start that fails while remove waits: nothing to stop, and it is deleted.
    host::mgr::reset();
    host::mgr::addService(s);
    host::mgr::setProgress("app1Service",
                           {Progress{SERVICE_START_PENDING, 1, 3000}, Progress{SERVICE_STOPPED, 0, 0}});
    r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 0);
    EXPECT_FALSE(host::mgr::service("app1Service"));
}

// A service whose process ended without the manager learning it (Wine's
// manager after the process is killed) takes no stop: remove says so and
// removes the registration. A stop refused while the process runs is a
// refusal, as before.
TEST_F(Vyxctl, RemoveOfAServiceWhoseProcessIsGone) {
    goodFile();
    host::mgr::addKey(std::string(kSourceKey) + "app1Service");
    Service s = running();
    s.processGone = true;
    host::mgr::addService(s);
    Ran r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(
        r.out.find("app1Service's process (id 4242) is gone, though the service manager still says RUNNING "
                   "(the stop could not be sent: Windows error 232); its registration can still be removed"),
        std::string::npos)
        << r.out;
    ASSERT_TRUE(host::mgr::service("app1Service")); // the stand-in's manager, too, thinks it runs
    EXPECT_TRUE(host::mgr::service("app1Service")->markedForDelete);
    EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service"));

    // The process runs, and the stop is refused: left installed.
    host::mgr::reset();
    host::mgr::addService(running());
    host::failCall("ControlService", ERROR_NO_DATA);
    r = run({"remove", folder});
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.err.find("cannot stop app1Service: Windows error 232"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("is gone"), std::string::npos) << r.out;
    EXPECT_FALSE(host::mgr::service("app1Service")->markedForDelete);
}

// A service already marked for deletion is done with: removing it again is no failure.
TEST_F(Vyxctl, RemoveOfAServiceMarkedForDeletion) {
    goodFile();
    host::mgr::addKey(std::string(kSourceKey) + "app1Service");
    // Still held open by another program (the Services console): it stays until that lets go.
    Service s = running();
    s.state = SERVICE_STOPPED;
    s.markedForDelete = true;
    host::mgr::addService(s);
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE held = OpenServiceA(m, "app1Service", SERVICE_QUERY_STATUS);
    Ran r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("app1Service was marked for deletion already"), std::string::npos) << r.out;
    EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service"));
    CloseServiceHandle(held);
    CloseServiceHandle(m);
    EXPECT_FALSE(host::mgr::service("app1Service"));

    // Marked and running: the stop lets the manager drop it before remove deletes it.
    host::mgr::reset();
    host::mgr::addKey(std::string(kSourceKey) + "app1Service");
    s = running();
    s.markedForDelete = true;
    host::mgr::addService(s);
    r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host::mgr::stopsAccepted("app1Service"), 1);
    EXPECT_FALSE(host::mgr::service("app1Service"));
    EXPECT_FALSE(host::mgr::key(std::string(kSourceKey) + "app1Service"));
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

// ---- preshutdown ----

// The time-outs are said in seconds and tenths: the tenths' place holds
// tenths, never the milliseconds.
TEST_F(Vyxctl, PreshutdownSaysSecondsWithTheirTenths) {
    const std::pair<DWORD, const char*> cases[] = {
        {12500, "12.5 s"}, {12050, "12.0 s"}, {7999, "7.9 s"}, {20000, "20 s"}, {100, "0.1 s"},
    };
    for (const auto& [ms, said] : cases) {
        host::mgr::reset();
        goodFile("maxtimeout=5\r\n"); // the stop needs 35 s
        Service s = running();
        s.preshutdownTimeout = ms;
        host::mgr::addService(s);
        const Ran r = run({"preshutdown", folder});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("Pre-shutdown time-out of app1Service: 35 s (was " + std::string(said) + ")\n"),
                  std::string::npos)
            << ms << " " << r.out;
    }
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
    EXPECT_NE(r.out.find("State         : RUNNING, process id 4242, started "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start time    : 21 (learned, kept in VYXService.dat)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Max timeout   : 110 (learned, kept in VYXService.dat)\n"), std::string::npos)
        << r.out;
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

// vyxctl's own loads by name, after it has run: from the system folder
// only, never a netapi32.dll (no KnownDLL) put beside vyxctl or in the
// folder it is started in, as the standard search order would take it.
TEST_F(Vyxctl, DllsAreLoadedFromTheSystemFolderOnly) {
    const vyxtest::LoadAfterEntry load =
        vyxtest::loadAfterEntry(folder + "/vyxctl.exe", [this] { EXPECT_EQ(run({"help"}).code, 0); });
    EXPECT_TRUE(load.system);
    EXPECT_EQ(load.planted, std::vector<std::string>{});
}

TEST_F(Vyxctl, WithoutAFolderTheProgramsOwnFolderIsUsed) {
    writeFile(dat, "servername=own\nstartcmd=server.exe\n");
    host::setModuleFileName(folder + "/vyxctl");
    host::mgr::addService(running("ownService"));
    const Ran r = run({"status"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Service       : ownService"), std::string::npos) << r.out;
}

// A module path that fills the whole buffer may be cut: it is asked again
// with room, never taken as it came.
TEST_F(Vyxctl, ALongOwnPathIsNotTakenCut) {
    std::string deep = folder;
    while (deep.size() < 2 * MAX_PATH) {
        deep += "/a folder with a long name";
    }
    std::filesystem::create_directories(deep);
    writeFile(deep + "/VYXService.dat", "servername=own\nstartcmd=server.exe\n");
    writeFile(deep + "/VYXService.exe", "");
    host::setModuleFileName(deep + "/vyxctl");
    Service own = running("ownService");
    own.binaryPath = "\"" + deep + "/VYXService.exe\"";
    host::mgr::addService(own);
    const Ran r = run({"status"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Service       : ownService"), std::string::npos) << r.out;
}

// FOLDER may be given as the path of either of the service's files.
TEST_F(Vyxctl, FolderGivenAsAFileOfTheService) {
    writeFile(dat, "servername=own\nstartcmd=server.exe\n");
    host::mgr::addService(running("ownService"));
    for (const std::string& given :
         {folder, folder + "/", exe, dat, folder + "/vyxservice.DAT", folder + "/VYXSERVICE.exe"}) {
        const Ran r = run({"status", given});
        EXPECT_EQ(r.code, 0) << given << r.err;
        EXPECT_NE(r.out.find("Service       : ownService"), std::string::npos) << given << r.out;
    }
    // A VYXService.dat that is not there yet names its folder as well: install makes it there.
    // (ownService goes first: one program is registered as one service.)
    std::filesystem::remove(dat);
    host::mgr::reset();
    const Ran r = run({"install", dat, "--servername", "made", "--force"});
    EXPECT_EQ(readFile(dat), "servername=made\r\n") << r.err;
    // A folder that happens to be named so is a folder.
    const std::string named = folder + "/sub/VYXService.dat";
    std::filesystem::create_directories(named);
    writeFile(named + "/VYXService.dat", "servername=inner\nstartcmd=server.exe\n");
    Service inService = running("innerService");
    inService.binaryPath = "\"" + named + "/VYXService.exe\"";
    host::mgr::addService(inService);
    const Ran inner = run({"status", named});
    EXPECT_EQ(inner.code, 0) << inner.out << inner.err;
}

TEST_F(Vyxctl, VersionAndVerbsInAnyCase) {
    for (const char* v : {"--version", "version", "VERSION", "Version"}) {
        const Ran r = run({v});
        EXPECT_EQ(r.code, 0) << v;
        EXPECT_TRUE(r.out.starts_with("vyxctl ")) << v << r.out;
        EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << v << r.out;
    }
    goodFile();
    EXPECT_EQ(run({"Check", folder}).code, 0); // no service registered yet: a note, no problem
    EXPECT_EQ(run({"INSTALL", folder, "--start", "demand"}).code, 0);
    EXPECT_EQ(run({"Status", folder}).code, 7);
    EXPECT_EQ(run({"rEMOVE", folder}).code, 0);
    EXPECT_EQ(run({"HELP"}).code, 0);
    EXPECT_EQ(run({"Remove", "--Help"}).code, 64); // options keep their case
    const Ran r = run({"Frobnicate"});
    EXPECT_NE(r.err.find("unknown verb Frobnicate"), std::string::npos) << r.err;
}

// Every command vyxctl advises runs as printed: vyxctl by its full path,
// from any folder, with the arguments it needs, and it succeeds.
class Advice : public Vyxctl {
  protected:
    void SetUp() override {
        Vyxctl::SetUp();
        self = path("the tools") + "/vyxctl.exe"; // blanks in vyxctl's own path too
        host::setModuleFileName(self);
    }
    // The command in `text` that begins with vyxctl's path; its arguments, as vyxctl would get them.
    std::vector<std::string> advised(const std::string& text, std::size_t from = 0) {
        const std::size_t at = text.find("\"" + self + "\"", from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no advice in: " << text;
            return {};
        }
        const std::size_t end = text.find_first_of(",)\n", text.find('"', at + 1));
        const std::vector<std::string> args = host::splitCommandLine(text.substr(at, end - at).c_str());
        EXPECT_EQ(args.front(), self);
        return std::vector<std::string>(args.begin() + 1, args.end());
    }
    std::string self;
};

TEST_F(Advice, RemoveFirstWhenTheServiceExists) {
    goodFile();
    host::mgr::addService(running());
    const Ran r = run({"install", folder});
    ASSERT_EQ(r.code, 3);
    const Ran advice = run(advised(r.err));
    EXPECT_EQ(advice.code, 0) << advice.err;
    EXPECT_EQ(run({"install", folder}).code, 0);
}

// Another program's service of the file's name: the advised install gives
// this folder a service of its own and leaves the other as it is.
TEST_F(Advice, ANameOfItsOwnWhenTheServiceIsAnotherPrograms) {
    goodFile();
    Service theirs = running();
    theirs.binaryPath = "\"" + path("VYX Prod") + "/VYXService.exe\"";
    host::mgr::addService(theirs);
    const Ran r = run({"remove", folder});
    ASSERT_EQ(r.code, 9) << r.err;
    const Ran advice = run(advised(r.err));
    EXPECT_EQ(advice.code, 0) << advice.err;
    ASSERT_TRUE(host::mgr::service("NEWService"));
    EXPECT_EQ(host::mgr::service("NEWService")->binaryPath, "\"" + exe + "\"");
    EXPECT_EQ(host::mgr::service("app1Service")->binaryPath, theirs.binaryPath);
    // From then on the folder's verbs reach its own service only.
    EXPECT_EQ(run({"remove", folder}).code, 0);
    EXPECT_FALSE(host::mgr::service("NEWService"));
    EXPECT_EQ(host::mgr::service("app1Service")->state, SERVICE_RUNNING);
}

TEST_F(Advice, InstallWhenNoneIsRegistered) {
    goodFile();
    const Ran r = run({"check", folder});
    ASSERT_NE(r.out.find("no service named app1Service is registered"), std::string::npos) << r.out;
    EXPECT_EQ(run(advised(r.out)).code, 0);
    EXPECT_TRUE(host::mgr::service("app1Service"));
}

TEST_F(Advice, RegisterAgainWhenThePathIsNotQuoted) {
    goodFile();
    Service s = running();
    s.state = SERVICE_STOPPED;
    s.binaryPath = exe; // holds a blank, unquoted
    host::mgr::addService(s);
    const Ran r = run({"check", folder});
    ASSERT_EQ(r.code, 2) << r.out;
    const std::size_t at = r.out.find("register it again");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::vector<std::string> remove = advised(r.out, at);
    const std::vector<std::string> install = advised(r.out, r.out.find(", then", at));
    EXPECT_EQ(run(remove).code, 0);
    EXPECT_EQ(run(install).code, 0);
    EXPECT_EQ(host::mgr::service("app1Service")->binaryPath, "\"" + exe + "\"");
    EXPECT_EQ(run({"check", folder}).code, 0);

    // Unquoted, and another program's: no remove is advised from here.
    host::mgr::reset();
    s.binaryPath = path("VYX Prod") + "/VYXService.exe";
    host::mgr::addService(s);
    const Ran other = run({"check", folder});
    EXPECT_EQ(other.code, 2) << other.out;
    EXPECT_NE(other.out.find("registered path holds blanks and is not quoted"), std::string::npos)
        << other.out;
    EXPECT_EQ(other.out.find("register it again"), std::string::npos) << other.out;
}

// The quoting the advice uses, read back by Windows' rules.
TEST_F(Advice, ArgumentsComeBackWhole) {
    const std::vector<std::string> args = {"C:\\Program Files\\vyx\\vyxctl.exe",
                                           "remove",
                                           "C:\\my apps\\",
                                           "C:\\",
                                           "",
                                           "say \"hi\"",
                                           "a\\\\\"b",
                                           "plain"};
    EXPECT_EQ(host::splitCommandLine(vyx::ctl::commandLine(args).c_str()), args);
}

// ---- check: the registration as the manager knows it ----

TEST_F(Vyxctl, RegistrationIsReadFromTheManager) {
    vyx::ctl::Registration reg = vyx::ctl::queryRegistration("app1Service");
    EXPECT_TRUE(reg.managerReachable);
    EXPECT_FALSE(reg.exists);

    Service s = running();
    s.binaryPath = std::string(300, 'p'); // longer than a first guess at the buffer
    s.account = "SHOP\\bob";
    host::mgr::addService(s);
    reg = vyx::ctl::queryRegistration("APP1SERVICE");
    EXPECT_TRUE(reg.exists);
    EXPECT_EQ(reg.binaryPath, s.binaryPath);
    EXPECT_EQ(reg.account, "SHOP\\bob");

    host::failCall("OpenSCManagerA", ERROR_ACCESS_DENIED);
    reg = vyx::ctl::queryRegistration("app1Service");
    EXPECT_FALSE(reg.managerReachable);
    EXPECT_FALSE(reg.exists);
}

TEST_F(Vyxctl, CheckVerbExitsWithTheReportsStatus) {
    // A correct file with comments, before install: notes only, so that
    // "vyxctl check && vyxctl install" works.
    goodFile("# a comment\r\n");
    Ran r = run({"check", folder});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("note: no service named app1Service is registered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("note: the first start rewrites VYXService.dat without its comment line 5"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(register it with: "), std::string::npos) << r.out;
    std::filesystem::remove(dat);
    r = run({"check", folder}); // no VYXService.dat: errors, on which install refuses
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("VYXService.dat"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("note: no service named vyxService is registered\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("register it with"), std::string::npos) << r.out;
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
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"help"},
                                               {"check", "--help"},
                                               {"install", "--help"},
                                               {"remove", "-h"},
                                               {"status", "--help"},
                                               {"preshutdown", "--help"}}) {
        const Ran r = run(args);
        EXPECT_EQ(r.code, 0) << args[0];
        if (args.size() == 1) { // the whole table, with the verbs lined up
            EXPECT_NE(r.out.find(" 64  the command line is wrong"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("  preshutdown  raise"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("  status       the service's"), std::string::npos) << r.out;
            continue;
        }
        // A verb's own codes, said once.
        EXPECT_NE(r.out.find("Exit code 0: "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Exit code", r.out.find("Exit code") + 1), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" 64  the command line is wrong"), std::string::npos) << r.out;
    }
    EXPECT_EQ(host::mgr::service("vyxService"), std::nullopt); // help touched nothing
}

} // namespace
