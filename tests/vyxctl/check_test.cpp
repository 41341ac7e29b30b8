// The check of a service folder: the problems it finds in broken properties
// files, line by line, with the exit status that follows; the programs the
// commands name, looked for as CreateProcessA looks for them; the summary of
// the settings; and the judgment of a registration.
#include "check.h"
#include "check_paths.h"
#include "support.h"

#include <cstdlib>

namespace {

using vyx::ctl::CheckReport;
using vyx::ctl::Problem;
using vyx::ctl::Severity;
using vyxtest::writeFile;

// A problem as "L<line> E|W <text>"; an expected one that ends in "*" matches
// any text that begins with what is before it.
std::string shown(const Problem& p) {
    return "L" + std::to_string(p.line) + (p.severity == Severity::error ? " E " : " W ") + p.text;
}

// Paths as Windows compares them: "/" and "\\" are one.
bool samePath(const std::string& a, const std::string& b) {
    return vyx::ctl::samePath(a, b);
}

bool matches(const std::string& got, const std::string& want) {
    if (!want.empty() && want.back() == '*') {
        return got.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0;
    }
    return got == want;
}

class CheckTest : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        std::filesystem::create_directories(folder_ / "system32");
        std::filesystem::create_directories(folder_ / "windows");
#ifndef _WIN32
        // The system and Windows folders of this test, so what lies there is known.
        host::setSystemFolders(path("system32"), path("windows"));
#endif
        writeFile(path("VYXService.exe"), "");
        writeFile(path("server.exe"), "");
        writeFile(path("killer.exe"), "");
    }
    void TearDown() override {
#ifndef _WIN32
        host::setSystemFolders("/nonexistent/Windows/system32", "/nonexistent/Windows");
#endif
        WrapperTest::TearDown();
    }

    // Replaces "{dir}" by this test's folder, with its separator.
    std::string inFolder(std::string text) const {
        const std::string folder = path("");
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
            text.replace(at, 5, folder);
        }
        return text;
    }

    CheckReport check(const std::string& properties) {
        writeFile(path("VYXService.dat"), inFolder(properties));
        return vyx::ctl::checkFolder(path(""));
    }

    void expectProblems(const CheckReport& report, const std::vector<std::string>& want) {
        std::vector<std::string> got;
        for (const Problem& p : report.problems) {
            got.push_back(shown(p));
        }
        bool same = got.size() == want.size();
        for (std::size_t i = 0; same && i < got.size(); ++i) {
            same = matches(got[i], inFolder(want[i]));
        }
        if (!same) {
            ADD_FAILURE() << "problems found:\n  " << ::testing::PrintToString(got) << "\nexpected:\n  "
                          << ::testing::PrintToString(want);
        }
    }
};

const std::string kCommands = "startcmd=server start\nstopcmd=server stop\nkillcmd=killer\n";

struct FileCase {
    const char* name;
    std::string properties; // "{dir}" stands for the test's folder
    std::vector<std::string> problems;
    int exitStatus;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kDropped = "W the first start rewrites VYXService.dat without line";

std::vector<FileCase> fileCases() {
    const std::string longValue(520, 'x');
    return {
        {"CleanFile", "servername=app1\n" + kCommands + "maxtimeout=120\n", {}, 0},
        {"MisspeltKeyGetsTheNearestKey",
         "servername=app1\nstratcmd=server start\nstopcmd=server stop\nkillcmd=killer\n",
         {"L0 E no startcmd: the service starts no server", "L0 " + kDropped + " 2 *",
          "L2 W stratcmd: unknown key; did you mean startcmd?"},
         2},
        {"MisspeltKeyInCapitals",
         "SERVRENAME=app1\n" + kCommands,
         {"L0 " + kDropped + " 1 *", "L1 W SERVRENAME: unknown key; did you mean servername?"},
         1},
        {"FarUnknownKeyGetsNoGuess",
         kCommands + "port=8080\n",
         {"L0 " + kDropped + " 4 *", "L4 W port: unknown key; the service ignores this line"},
         1},
        {"KeyCaseIsNoProblem", "StartCmd=server start\nSTOPCMD=server stop\nKillCmd=killer\n", {}, 0},
        {"BlanksAroundTheSeparator",
         kCommands + "maxtimeout = 120\n\tstarttime=5\n",
         {"L0 " + kDropped + "s 4-5 *",
          "L4 W maxtimeout : blanks are part of the key: the service ignores this line",
          "L5 W \tstarttime: blanks are part of the key*"},
         1},
        {"CommentsAndMalformedLinesAreDropped",
         "# the app server\n" + kCommands + "\nno separator\n===\nstarttime=\n",
         {"L0 " + kDropped + "s 1, 6-8 (comments, unknown keys and lines without a value are not kept)",
          "L6 W no \"=\": the service ignores this line",
          "L7 W no key before \"=\": the service ignores this line",
          "L8 W starttime: no value after \"=\": the service ignores this line"},
         1},
        {"NumbersByStrtolRules",
         kCommands + "starttime=45s\nmaxtimeout=abc\nincrementval=99999999999\nstarttime= +7\n",
         {"L4 W starttime: \"45s\" holds more than a number: the service reads 45",
          "L5 E maxtimeout: \"abc\" is not a number: the service reads 0",
          "L5 W maxtimeout: 0 ends every wait after its first second*",
          "L6 W incrementval: \"99999999999\" is beyond 32 bits: the service reads 2147483647",
          "L7 W starttime: set again (line 4): the service takes this later value*"},
         2},
        {"LearnedValuesThatMakeNoSense",
         kCommands + "maxtimeout=-5\nincrementval=0\nstarttime=-1\n",
         {"L4 W maxtimeout: a negative limit never ends the wait*",
          "L5 W incrementval: 0: maxtimeout never grows", "L6 W starttime: negative*"},
         1},
        {"ValueCutAtASecondSeparator",
         "startcmd=server -Dmode=safe\nstopcmd=server stop\nkillcmd=killer\nservername=a=b\n",
         {"L1 E startcmd: the value ends at the next \"=\": the service reads \"server -Dmode\"",
          "L4 W servername: the value ends at the next \"=\": the service reads \"a\""},
         2},
        {"LinesOver511Characters",
         kCommands + "#debuglog=" + longValue + "\n#" + longValue + "\n",
         {"L0 " + kDropped + " 5 *",
          "L4 E longer than 511 characters: the service reads only the first 511 of them",
          "L5 W longer than 511 characters*"},
         2},
        {"Utf8ByteOrderMark",
         "\xEF\xBB\xBF" + kCommands,
         {"L1 W UTF-8 byte-order mark: the service skips it, and its first start rewrites the file without "
          "it"},
         1},
        {"Utf16LittleEndian",
         std::string("\xFF\xFEs\0t\0", 6),
         {"L0 E VYXService.dat is UTF-16 (little-endian byte-order mark), not 8-bit text: the service reads "
          "no "
          "setting from it and leaves it as it is; save it as ANSI text"},
         2},
        {"Utf16BigEndian",
         std::string("\xFE\xFF\0s\0t", 6),
         {"L0 E VYXService.dat is UTF-16 (big-endian*"},
         2},
        {"NulBytes",
         kCommands + std::string("starttime=4\0\n", 13),
         {"L4 E VYXService.dat holds a NUL byte, not 8-bit text*"},
         2},
        {"MissingCommands",
         "servername=app1\n",
         {"L0 E no startcmd: the service starts no server", "L0 E no stopcmd*",
          "L0 W no killcmd: nothing ends what the stop command leaves running"},
         2},
        {"ProgramNotFound",
         "startcmd=nothere start\nstopcmd={dir}gone\\stop.exe\nkillcmd=killer\n",
         {"L1 E startcmd: program not found: nothere (looked for as CreateProcessA does: in the service's "
          "folder, "
          "the system folders, the Windows folder and PATH)",
          "L2 E stopcmd: program not found: {dir}gone\\stop.exe"},
         2},
        {"DebuglogAndHashDebuglogBoth",
         kCommands + "debuglog={dir}a.log\n#debuglog={dir}b.log\ndebuglog={dir}c.log\n",
         {"L5 W debuglog and #debuglog (line 4) both name the trace file*",
          "L6 W debuglog and #debuglog (line 5) both name the trace file*"},
         1},
        {"TraceFolderMissing",
         kCommands + "debuglog={dir}missing/t.log\n",
         {"L4 W debuglog: the trace file's folder {dir}missing does not exist: the service writes no trace"},
         1},
        {"TraceFolderMissingIsNoMatterWithTracingOff", kCommands + "#debuglog={dir}missing/t.log\n", {}, 0},
        {"ServiceNameTheManagerRefuses",
         "servername=app/1\n" + kCommands,
         {"L1 E servername: the service name app/1Service holds \"\\\" or \"/\", which the service manager "
          "refuses"},
         2},
    };
}

class BrokenFiles : public CheckTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BrokenFiles, EveryProblemOnItsLineAndTheExitStatus) {
    const CheckReport report = check(GetParam().properties);
    expectProblems(report, GetParam().problems);
    EXPECT_EQ(vyx::ctl::exitStatus(report), GetParam().exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenFiles, ::testing::ValuesIn(fileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// The sample file that ships beside VYXService.exe, as it ships: its
// comments are dropped at the first start, and its batch files are
// placeholders for the administrator's own.
TEST_F(CheckTest, ShippedSampleFile) {
#ifndef _WIN32
    writeFile(path("system32/cmd.exe"), "");
#endif
    const CheckReport report = check(vyxtest::readFile(VYX_SAMPLE_PROPERTIES));
    expectProblems(report,
                   {"L0 " + kDropped + "s 1-18, 20-26, 28-32, 34-37, 39-43, 45-48, 50-54, 56-63 *",
                    "L27 E startcmd: the command interpreter is given C:\\app1\\bin\\start-server.bat, "
                    "which it does not find*",
                    "L33 E stopcmd: the command interpreter is given C:\\app1\\bin\\stop-server.bat*",
                    "L38 E killcmd: the command interpreter is given C:\\app1\\bin\\kill-server.bat*"});
    EXPECT_EQ(report.serviceName, "app1Service");
}

TEST_F(CheckTest, MissingFilesOfTheFolder) {
    std::filesystem::remove(path("VYXService.exe"));
    const CheckReport report = vyx::ctl::checkFolder(path(""));
    expectProblems(report,
                   {"L0 E VYXService.exe: not found in {dir}",
                    "L0 E VYXService.dat: not found in {dir}: the service would run on its defaults and "
                    "create it empty"});
    EXPECT_EQ(vyx::ctl::exitStatus(report), 2);
    EXPECT_EQ(report.serviceName, "vyxService");
    EXPECT_FALSE(std::filesystem::exists(path("VYXService.dat"))); // the check writes nothing
}

TEST_F(CheckTest, TheFileIsNeverChanged) {
    const std::string bytes = "# keep me\nservername=app1\n" + kCommands;
    const CheckReport report = check(bytes);
    EXPECT_EQ(vyxtest::readFile(path("VYXService.dat")), bytes);
    EXPECT_EQ(report.serviceName, "app1Service");
}

TEST_F(CheckTest, SummaryShowsTheSettingsTheServiceWillUse) {
    const CheckReport report =
        check("ServerName=app1\n" + kCommands + "starttime=45s\nmaxtimeout = 7\ndebuglog=\"{dir}t.log\"\n");
    EXPECT_EQ(report.serviceName, "app1Service");
    EXPECT_EQ(report.summary,
              (std::vector<std::string>{
                  "Properties    : " + path("VYXService.dat"), "Service name  : app1Service",
                  "Server name   : app1", "Start command : server start", "Stop command  : server stop",
                  "Kill command  : killer", "Start time    : 45", "Max timeout   : 100", "Increment val : 10",
                  "Trace file    : " + path("t.log") + " (tracing on)"}));
}

TEST_F(CheckTest, PrintedReportIsTheSummaryThenOneLinePerProblem) {
    const CheckReport report = check("servername=app1\nstratcmd=server start\nstopcmd=server stop\n");
    std::FILE* out = scratchFile("report.txt");
    ASSERT_NE(out, nullptr);
    vyx::ctl::printReport(report, out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(out);
    const std::vector<std::string> lines = vyxtest::splitLines(text);
    ASSERT_EQ(lines.size(), report.summary.size() + 4);
    EXPECT_EQ(lines[0], report.summary[0]);
    EXPECT_EQ(lines[report.summary.size()], "error: no startcmd: the service starts no server");
    EXPECT_EQ(lines.back(), "warning: line 2: stratcmd: unknown key; did you mean startcmd?");
}

// ---- programs, found as CreateProcessA finds them ----

class ProgramLookup : public CheckTest {
  protected:
    void place(const std::string& relative) {
        const std::filesystem::path file = folder_ / relative;
        std::filesystem::create_directories(file.parent_path());
        writeFile(file.string(), "");
    }
    std::string found(const std::string& commandLine) {
        return vyx::ctl::findProgram(inFolder(commandLine), path("")).found;
    }
};

TEST_F(ProgramLookup, QuotedNamesBlanksAndTheExeExtension) {
    place("my server/run.exe");
    place("tool.com");
    place("run.bat");
    const std::string runExe = (folder_ / "my server" / "run.exe").string();
    EXPECT_PRED2(samePath, found("\"{dir}my server/run.exe\" start"), runExe);
    EXPECT_PRED2(samePath, found("\"{dir}my server/run\" start"), runExe); // ".exe" added
    EXPECT_PRED2(samePath, found("\"{dir}my server/run.exe"),
                 runExe);                                          // no closing quote: the rest of the line
    EXPECT_PRED2(samePath, found("tool.com x"), path("tool.com")); // an extension of its own: nothing added
    EXPECT_PRED2(samePath, found("tool x"), "");
    EXPECT_PRED2(samePath, found("run x"), ""); // ".exe", never ".bat"
    EXPECT_PRED2(samePath, found("run.bat x"), path("run.bat"));
    EXPECT_PRED2(samePath, found("\"\" x"), "");

    // Unquoted, the name is tried up to each blank in turn.
    const vyx::ctl::ProgramSearch late =
        vyx::ctl::findProgram(inFolder("{dir}my server/run.exe start"), path(""));
    EXPECT_PRED2(samePath, late.found, runExe);
    EXPECT_TRUE(late.pastABlank);
    EXPECT_EQ(late.named, inFolder("{dir}my"));
    // Once something answers to the first word, that is what starts.
    place("my.exe");
    const vyx::ctl::ProgramSearch early =
        vyx::ctl::findProgram(inFolder("{dir}my server/run.exe start"), path(""));
    EXPECT_PRED2(samePath, early.found, path("my.exe"));
    EXPECT_FALSE(early.pastABlank);
    // A folder is no program.
    std::filesystem::create_directories(folder_ / "dir.exe");
    EXPECT_PRED2(samePath, found("dir x"), "");
}

TEST_F(ProgramLookup, BatchFilesAreKnownByTheirExtension) {
    EXPECT_TRUE(vyx::ctl::isBatchFile(path("run.bat")));
    EXPECT_TRUE(vyx::ctl::isBatchFile(path("RUN.CMD")));
    EXPECT_FALSE(vyx::ctl::isBatchFile(path("run.exe")));
    EXPECT_FALSE(vyx::ctl::isBatchFile(path("bat")));
    place("run.bat");
    expectProblems(
        check("startcmd=run.bat start\nstopcmd=server stop\nkillcmd=killer\n"),
        {"L1 W startcmd: run.bat is a batch file, which CreateProcessA starts only through the command "
         "interpreter: write cmd /c in front"});
}

// The command interpreter looks for its script in its own current folder,
// the system folder, not in the service's folder.
TEST_F(ProgramLookup, ScriptOfTheCommandInterpreter) {
#ifndef _WIN32
    place("system32/cmd.exe");
#endif
    place("start.bat");
    expectProblems(check("startcmd=cmd /c {dir}start.bat\nstopcmd=cmd /q /C \"{dir}start\" x\n"
                         "killcmd=cmd /c start.bat\n"),
                   {"L3 E killcmd: the command interpreter is given start.bat, which it does not find in its "
                    "current folder, the system folder, or in PATH: give its full path"});
    expectProblems(check("startcmd=cmd /c {dir}gone.bat\nstopcmd=server stop\nkillcmd=killer\n"),
                   {"L1 E startcmd: the command interpreter is given {dir}gone.bat, which it does not find"});
    auto scriptOf = [this](const std::string& commandLine) {
        return vyx::ctl::findScript(vyx::ctl::findProgram(inFolder(commandLine), path(""))).named;
    };
    EXPECT_EQ(scriptOf("cmd /k run x"), "run");
    EXPECT_EQ(scriptOf("cmd run.bat"), "");   // no /c: no script
    EXPECT_EQ(scriptOf("server /c run"), ""); // no command interpreter
#ifndef _WIN32
    // A bare name is also looked for in PATH, one with a folder only in the current folder.
    place("on-path/tool.cmd");
    place("on-path/sub/deep.bat");
    const char* const pathVariable = std::getenv("PATH");
    const std::string savedPath = pathVariable == nullptr ? "" : pathVariable;
    setenv("PATH", path("on-path").c_str(), 1);
    auto foundScript = [this](const std::string& commandLine) {
        return vyx::ctl::findScript(vyx::ctl::findProgram(inFolder(commandLine), path(""))).found;
    };
    EXPECT_EQ(foundScript("cmd /c tool x"), path("on-path/tool.cmd"));
    EXPECT_EQ(foundScript("cmd /c sub/deep.bat"), "");
    setenv("PATH", savedPath.c_str(), 1);
#endif
}

TEST_F(ProgramLookup, UnquotedPathWithBlanksIsAWarning) {
    place("my server/run.exe");
    expectProblems(
        check("startcmd={dir}my server/run.exe start\nstopcmd=server stop\nkillcmd=killer\n"),
        {"L1 W startcmd: the program's path holds blanks and is not quoted: the service starts "
         "{dir}my server/run.exe only as long as no program named {dir}my exists; put the path between "
         "double quotes"});
}

#ifndef _WIN32
// The search order, with the system and Windows folders this test named.
TEST_F(ProgramLookup, SearchOrderOfCreateProcess) {
    struct Step {
        const char* place;    // where a copy of prog.exe is put, in this order
        const char* expected; // what is then found
    };
    const char* const pathVariable = std::getenv("PATH");
    const std::string savedPath = pathVariable == nullptr ? "" : pathVariable;
    std::filesystem::create_directories(folder_ / "on-path");
    setenv("PATH", ("/nonexistent:" + path("on-path")).c_str(), 1);
    // Each copy put in a folder earlier in the order takes over.
    const Step steps[] = {
        {"on-path/prog.exe", "on-path/prog.exe"},
        {"windows/prog.exe", "windows/prog.exe"},
        {"windows/System/prog.exe", "windows/System/prog.exe"},
        {"system32/prog.exe", "system32/prog.exe"},
        {"prog.exe", "prog.exe"},
    };
    EXPECT_EQ(found("prog start"), "");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.place);
        place(step.place);
        EXPECT_EQ(found("prog start"), path(step.expected));
    }
    // A name with a folder in it is searched for the same way; one that
    // begins with "./" only in the current folder, the system folder.
    place("sub/tool.exe");
    EXPECT_EQ(found("sub/tool"), path("sub/tool.exe"));
    EXPECT_EQ(found("./tool"), "");
    place("system32/tool.exe");
    EXPECT_EQ(found("./tool"), path("system32/./tool.exe"));
    setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(CheckTest, RelativeTraceFileLiesInTheSystemFolder) {
    expectProblems(
        check(kCommands + "debuglog=logs/t.log\n"),
        {"L4 W debuglog: logs/t.log is not a full path: the service takes it from its current folder, "
         "{dir}system32",
         "L4 W debuglog: the trace file's folder {dir}system32/logs does not exist*"});
    std::filesystem::create_directories(folder_ / "system32" / "logs");
    expectProblems(check(kCommands + "debuglog=logs/t.log\n"),
                   {"L4 W debuglog: logs/t.log is not a full path*"});
}
#else
// Under Windows the real system folder answers: the command interpreter is there.
TEST_F(ProgramLookup, CommandInterpreterIsFoundInTheSystemFolder) {
    const vyx::ctl::ProgramSearch search = vyx::ctl::findProgram("cmd /c run.bat", path(""));
    EXPECT_TRUE(vyx::ctl::samePath(search.found, vyx::ctl::joinPath(vyx::ctl::systemFolder(), "cmd.exe")))
        << search.found;
}
#endif

// ---- the registration ----

struct RegistrationCase {
    const char* name;
    bool reachable, exists;
    std::string binaryPath; // "{exe}" stands for this folder's VYXService.exe
    std::vector<std::string> problems;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) {
    *os << c.name;
}

std::string upperCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class Registrations : public CheckTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registrations, Judged) {
    const RegistrationCase& c = GetParam();
    CheckReport report = check("servername=app1\n" + kCommands + "stratcmd=x\n");
    const std::string exe = path("VYXService.exe");
    std::string binaryPath = c.binaryPath;
    for (std::size_t at; (at = binaryPath.find("{exe}")) != std::string::npos;) {
        binaryPath.replace(at, 5, exe);
    }
    for (std::size_t at; (at = binaryPath.find("{EXE}")) != std::string::npos;) {
        binaryPath.replace(at, 5, upperCase(exe));
    }
    vyx::ctl::checkRegistration({c.reachable, c.exists, binaryPath}, path(""), report);
    std::vector<std::string> want = c.problems;
    // The file's own problems stay, after the registration's.
    want.push_back("L0 " + kDropped + " 5 *");
    want.push_back("L5 W stratcmd: unknown key; did you mean startcmd?");
    expectProblems(report, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Registrations,
    ::testing::Values(
        RegistrationCase{"ThisProgramQuoted", true, true, "\"{exe}\"", {}},
        RegistrationCase{"OtherCaseAndNoQuotesWithoutBlanks", true, true, "{EXE}", {}},
        RegistrationCase{
            "NotRegistered",
            false == true,
            false,
            "",
            {"L0 W the service manager could not be asked: the registration of app1Service is not "
             "checked"}},
        RegistrationCase{"NoSuchService",
                         true,
                         false,
                         "",
                         {"L0 W no service named app1Service is registered (vyxctl install registers it)"}},
        RegistrationCase{
            "AnotherProgram",
            true,
            true,
            "\"C:\\old\\VYXService.exe\"",
            {"L0 E app1Service is registered for another program: \"C:\\old\\VYXService.exe\"*"}},
        RegistrationCase{"UnquotedWithBlanks",
                         true,
                         true,
                         "C:\\Program Files\\vyx\\VYXService.exe",
                         {"L0 E app1Service is registered for another program*",
                          "L0 E app1Service's registered path holds blanks and is not quoted: C:\\Program "
                          "Files\\vyx\\VYXService.exe*"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
