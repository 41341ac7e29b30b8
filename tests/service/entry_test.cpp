// The program's start-up: the summary in the trace, the one-entry dispatch
// table, the exit code when the dispatcher cannot connect, and what becomes
// of the properties file before the service runs.
#include "life.h"

#include "helpers/planted_dll.h"

#include <algorithm>

namespace vyxtest {
namespace {

std::vector<std::string> linesFrom(const std::string& text, const std::string& first) {
    std::vector<std::string> lines;
    std::istringstream in(text.substr(std::min(text.find(first), text.size())));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct StartUpCase {
    const char* name;
    std::string servernameLine;
    std::string serverName;
    std::string serviceName;
    DWORD dispatcherFault; // 0: the dispatcher finds no service control manager
    int exitCode;
    friend void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.name; }
};

class StartUp : public ServiceLife, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(StartUp, SummaryThenOneEntryTableThenTheDispatcherErrorAsExitCode) {
    const StartUpCase& c = GetParam();
    properties(c.servernameLine + "startcmd=go.bat a\nstopcmd=halt.bat\nkillcmd=kill.bat x\nstarttime=42\n");
    if (c.dispatcherFault != 0) {
        host::failCall("StartServiceCtrlDispatcherA", c.dispatcherFault);
    } else {
        host::scm::setConnected(false);
    }
    start();
    EXPECT_EQ(endLife(), c.exitCode);

    // writeProperties comes first, then main's entry trace and the summary;
    // a failed dispatcher leaves no exit trace.
    std::string t = traceText();
    EXPECT_EQ(t.find("\nEntering vyxService::writeProperties\n"), 0u);
    EXPECT_EQ(
        linesFrom(t, "Entering vyxService::main"),
        (std::vector<std::string>{
            "Entering vyxService::main", "Initializing Service vyxService", "Server name   : " + c.serverName,
            "Start time    : 42", "Max Timeout   : 100", "Increment val : 10", "Start commmnd : go.bat a",
            "Stop commmnd  : halt.bat", "Kill commmnd  : kill.bat x", "SERVICE_NAME  : " + c.serviceName,
            "Prop File     : " + dat, "Starting control dispatcher thread for " + c.serviceName, ""}));
    if (c.dispatcherFault == 0) {
        EXPECT_EQ(host::scm::dispatchTable(), std::vector<std::string>{c.serviceName});
    }
    EXPECT_TRUE(host::scm::statusReports().empty());
    EXPECT_TRUE(host::scm::eventLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUp,
                         ::testing::Values(StartUpCase{"FromAConsoleWithoutServerName", "", "", "vyxService",
                                                       0, 1063},
                                           StartUpCase{"FromAConsoleWithServerName", "servername=app1\n",
                                                       "app1", "app1Service", 0, 1063},
                                           StartUpCase{"OtherDispatcherError", "servername=app1\n", "app1",
                                                       "app1Service", ERROR_ACCESS_DENIED, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's own loads by name, after its entry has run: from the system
// folder only, never a netapi32.dll (no KnownDLL) put beside the program or
// in the folder it was started in, which the standard search order, and
// one that adds the program's folder, would take first.
TEST_F(StartUp, DllsAreLoadedFromTheSystemFolderOnly) {
    host::scm::setConnected(false);
    const LoadAfterEntry load = loadAfterEntry(exe, [this] {
        start();
        EXPECT_EQ(endLife(), 1063);
    });
    EXPECT_TRUE(load.system);
    EXPECT_EQ(load.planted, std::vector<std::string>{});
}

TEST_F(StartUp, WithTracingOffNothingIsWrittenAndTheExitCodeIsTheSame) {
    std::ofstream(dat, std::ios::binary) << "servername=app1\n#debuglog=\"" << trace << "\"\n";
    host::scm::setConnected(false);
    start();
    EXPECT_EQ(endLife(), 1063);
    EXPECT_FALSE(std::filesystem::exists(trace));
    EXPECT_EQ(host::scm::dispatchTable(), std::vector<std::string>{"app1Service"});
    EXPECT_EQ(readWhole(dat), "servername=app1\r\n#debuglog=\"" + trace + "\"\r\n");
}

TEST_F(StartUp, AMissingFileIsCreatedEmptyAndAnUnreadableOneIsLeftAlone) {
    host::scm::setConnected(false);
    start();
    EXPECT_EQ(endLife(), 1063);
    ASSERT_TRUE(std::filesystem::exists(dat));
    EXPECT_EQ(readWhole(dat), "");

    const std::string kept = "# notes\nservername=app1\n";
    std::ofstream(dat, std::ios::binary) << kept;
    vyx::resetSettings();
    host::failCall("fopen:properties-read", ERROR_ACCESS_DENIED);
    start();
    EXPECT_EQ(endLife(), 1063);
    EXPECT_EQ(readWhole(dat), kept);
    EXPECT_EQ(host::scm::dispatchTable().back(), "vyxService");
}

TEST_F(StartUp, APropFileRowTooLongForTheTraceLineIsCut) {
    // A folder path of well over 1000 characters, made of short names.
    std::filesystem::path deep = folder;
    while (deep.string().size() < 1100) {
        deep /= std::string(60, 'd');
    }
    std::filesystem::create_directories(deep);
    exe = (deep / "VYXService.exe").string();
    dat = (deep / "VYXService.dat").string();
    properties("servername=app1\n");
    host::scm::setConnected(false);
    start();
    EXPECT_EQ(endLife(), 1063);
    std::vector<std::string> rows = linesFrom(traceText(), "Prop File     : ");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], ("Prop File     : " + dat).substr(0, 999));
    EXPECT_EQ(rows[1], "Starting control dispatcher thread for app1Service");
}

// A file saved as UTF-16 or holding NUL bytes gives no settings: it outlives a
// whole life byte for byte, and the event log says why the service runs on
// defaults (no trace can, without settings).
struct NotTextLife {
    const char* name;
    std::string bytes;
    friend void PrintTo(const NotTextLife& c, std::ostream* out) { *out << c.name; }
};

std::string utf16(const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

class NotEightBitTextLife : public ServiceLife, public ::testing::WithParamInterface<NotTextLife> {};

TEST_P(NotEightBitTextLife, FileKeptThroughAWholeLifeAndNamedInTheEventLog) {
    const std::string bytes = GetParam().bytes;
    std::ofstream(dat, std::ios::binary) << bytes;
    start();
    ASSERT_TRUE(host::scm::waitForState(SERVICE_RUNNING, 2));
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(host::scm::waitForState(SERVICE_STOPPED));
    EXPECT_EQ(endLife(), 0);

    EXPECT_EQ(readWhole(dat), bytes);
    EXPECT_EQ(host::scm::dispatchTable(), std::vector<std::string>{"vyxService"});
    const std::vector<host::scm::EventEntry> log = host::scm::eventLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].source, "vyxService");
    EXPECT_EQ(log[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(log[0].strings,
              (std::vector<std::string>{
                  "vyxService", "VYXService.dat is not 8-bit text; reading failed w/err 0x0000000d"}));
    EXPECT_FALSE(std::filesystem::exists(trace));
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotEightBitTextLife,
    ::testing::Values(NotTextLife{"Utf16LittleEndian", utf16("servername=app1\r\nstarttime=45\r\n", false)},
                      NotTextLife{"Utf16BigEndian", utf16("servername=app1\r\nstarttime=45\r\n", true)},
                      NotTextLife{"NulBytes", std::string("servername=app1\nstarttime=4\0\n", 29)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUp, AUtf8MarkIsReadPastAndLeftOutOfTheRewrite) {
    std::ofstream(dat, std::ios::binary) << "\xEF\xBB\xBFservername=app1\nstarttime=45\n";
    host::scm::setConnected(false);
    start();
    EXPECT_EQ(endLife(), 1063);
    EXPECT_EQ(host::scm::dispatchTable(), std::vector<std::string>{"app1Service"});
    EXPECT_EQ(readWhole(dat), "servername=app1\r\nstarttime=45\r\n");
    EXPECT_TRUE(host::scm::eventLog().empty());
}

// Before the dispatcher connects only the file is read and rewritten and the
// summary traced: the rights audit, whose name lookups can each wait seconds
// for a domain controller that does not answer (the manager fails a service
// whose dispatcher has not connected within 30 s), runs once the service has
// reported itself, and its warning still names the group.
TEST_F(StartUp, TheRightsAuditWaitsUntilTheServiceHasReported) {
    properties("servername=app1\n");
    host::setDacl(folder.string(), {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ADD_FILE, "S-1-1-0"}});
    start();
    ASSERT_TRUE(host::scm::waitForState(SERVICE_RUNNING, 2));
    EXPECT_TRUE(waitForTrace("WARNING: Any local user can change what the service runs: " + folder.string() +
                             ": Everyone (S-1-1-0) may create files in it;"));
    ASSERT_TRUE(host::scm::sendControl(SERVICE_CONTROL_STOP));
    ASSERT_TRUE(host::scm::waitForState(SERVICE_STOPPED));
    EXPECT_EQ(endLife(), 0);
    host::resetSecurity();

    const std::vector<std::string> calls = host::callOrder();
    const auto at = [&calls](const char* call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    ASSERT_LT(at("StartServiceCtrlDispatcherA"), at("SetServiceStatus"));
    for (const char* call : {"GetNamedSecurityInfoA", "LookupAccountSidA"}) {
        SCOPED_TRACE(call);
        ASSERT_LT(at(call), static_cast<std::ptrdiff_t>(calls.size())); // made
        EXPECT_GT(at(call), at("SetServiceStatus"));
    }
}

} // namespace
} // namespace vyxtest
