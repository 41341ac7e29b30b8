// What a new user meets first, on the host against the stand-in: install's
// word on a pre-shutdown time-out it keeps, its refusal of a file that is
// not text, status on such a file, and remove saying how the stop it waited
// for ended.
#include "run_vyxctl.h"
#include "support.h"
#include "win32host/manager_control.h"
#include "win32host/scm_control.h"

#include <filesystem>

namespace {

using vyxtest::Ran;
using vyxtest::writeFile;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// VYXService.dat saved as UTF-16 (with its byte-order mark), as Notepad may.
std::string utf16File(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class FirstUse : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        host::mgr::reset();
        host::scm::reset();
        folder = path("first");
        std::filesystem::create_directories(folder);
        dat = folder + "/VYXService.dat";
        writeFile(folder + "/VYXService.exe", "");
        writeFile(folder + "/server.exe", "");
        program = "\"" + folder + "/server.exe\"";
        writeFile(dat, "servername=app1\r\nstartcmd=" + program + "\r\nstopcmd=" + program +
                           "\r\nkillcmd=" + program + "\r\nmaxtimeout=20\r\n");
    }
    void TearDown() override {
        EXPECT_EQ(host::mgr::openManagerHandles(), 0);
        WrapperTest::TearDown();
    }
    Ran run(std::vector<std::string> args) {
        return vyxtest::runVyxctl(std::move(args), scratchFile("out.txt"), scratchFile("err.txt"));
    }
    host::mgr::Service service(DWORD state) {
        host::mgr::Service s;
        s.name = "app1Service";
        s.binaryPath = "\"" + folder + "/VYXService.exe\"";
        s.state = state;
        s.processId = state == SERVICE_STOPPED ? 0 : 4242;
        s.processCreated = vyxtest::kProcessCreated;
        return s;
    }
    std::string folder, dat, program;
};

// A registered time-out higher than the stop asks for is kept, and install
// says so rather than print it as the value it set.
TEST_F(FirstUse, InstallSaysWhenItKeepsAHigherPreshutdownTimeOut) {
    const std::pair<DWORD, const char*> cases[] = {
        {180000, "Pre-shutdown time-out of app1Service: 180 s (kept: higher than the 50 s the stop asks for, "
                 "and never lowered)\n"},
        {10000, "Pre-shutdown time-out of app1Service: 50 s\n"},
    };
    for (const auto& [given, said] : cases) {
        host::mgr::reset();
        host::mgr::setNewServicePreshutdownTimeout(given);
        const Ran r = run({"install", folder});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, said)) << r.out;
    }
}

// On a file that is not text install offers no --force (the service would
// start no server) and says what to do; other errors still offer it.
TEST_F(FirstUse, InstallOffersNoForceForAFileThatIsNotText) {
    writeFile(dat, utf16File("servername=app1\r\nstartcmd=" + program + "\r\n"));
    Ran r = run({"install", folder});
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(has(r.err, "--force")) << r.err;
    EXPECT_TRUE(has(r.err, "VYXService.dat is not 8-bit text, so a service installed on it would start no "
                           "server: save it as 8-bit text"))
        << r.err;
    EXPECT_FALSE(host::mgr::service("app1Service"));

    writeFile(dat, "servername=app1\r\nstartcmd=\"" + folder + "/missing.exe\"\r\n");
    r = run({"install", folder});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(has(r.err, "(--force installs all the same)")) << r.err;
}

// A running service with no start command says none, not that no failure
// was reported, beside the error.
TEST_F(FirstUse, StatusOfAServiceWithNoStartCommandSaysNone) {
    host::mgr::addService(service(SERVICE_RUNNING));
    const std::pair<std::string, const char*> cases[] = {
        {utf16File("servername=app1\r\nstartcmd=x\r\n"),
         "Start command : none: VYXService.dat is not 8-bit text, so the service runs on its defaults, which "
         "start no server\n"},
        {"servername=app1\r\nstopcmd=x\r\n",
         "Start command : none: VYXService.dat gives no startcmd, so the service starts no server\n"},
    };
    for (const auto& [file, said] : cases) {
        writeFile(dat, file);
        const Ran r = run({"status", folder});
        EXPECT_EQ(r.code, 10);
        EXPECT_TRUE(has(r.out, said)) << r.out;
        EXPECT_FALSE(has(r.out, "no failure reported")) << r.out;
    }
}

// remove says how the stop it waited for ended, as status does: a stop cut
// short at maxtimeout (the server killed) is not passed over. The trace is
// what the service wrote at that stop.
TEST_F(FirstUse, RemoveSaysHowTheStopItWaitedForEnded) {
    const std::string run1 = "Max Timeout   : 20\n\nEntering vyxService::ServiceMain\n\nEntering "
                             "vyxService::startVYX\nServer app1 started after 1 seconds\n"
                             "\nEntering vyxService::stopVYX\nstopVYX seconds = 20\n\n";
    const std::pair<std::string, const char*> cases[] = {
        {run1 + "Increasing maxtimeout value from 20 to 30\n\nServer app1 still active, processes will be "
                "killed\n",
         "Last stop     : OUTLASTED maxtimeout 20: the stop command was still running, the kill command ran; "
         "maxtimeout raised to 30"},
        {run1 + "Server app1 shutdown after 20 seconds\n",
         "Last stop     : graceful: the stop command ended after 20 s within maxtimeout 20"},
    };
    for (const auto& [trace, said] : cases) {
        host::mgr::reset();
        writeFile(dat, "servername=app1\r\nstartcmd=" + program +
                           "\r\nmaxtimeout=20\r\ndebuglog=" + tracePath_ + "\r\n");
        writeFile(tracePath_, trace);
        host::mgr::addService(service(SERVICE_RUNNING));
        host::mgr::setStopScript("app1Service", {SERVICE_STOP_PENDING, SERVICE_STOPPED});
        const Ran r = run({"remove", folder});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, said)) << r.out;
    }
    // A service that was stopped already: remove waited for no stop.
    host::mgr::reset();
    host::mgr::addService(service(SERVICE_STOPPED));
    const Ran r = run({"remove", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(has(r.out, "Last stop")) << r.out;
}

} // namespace
