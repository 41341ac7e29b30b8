// The check of a service folder: the problems it finds in broken properties
// files, line by line, with the exit status that follows; the programs the
// commands name, looked for as CreateProcessA looks for them; the summary of
// the settings; and the judgment of a registration.
#include "advice.h"
#include "argv_split.h"
#include "check.h"
#include "check_paths.h"
#include "command_line.h"
#include "json.h"
#include "run_vyxctl.h"
#include "rights.h"
#include "support.h"

#ifdef _WIN32
#include <shellapi.h>
#else
#include "win32host/scm_control.h"
#endif

#include <cstdlib>
#include <tuple>

namespace {

using vyx::ctl::CheckReport;
using vyx::ctl::Problem;
using vyx::ctl::Severity;
using vyxtest::writeFile;

// A problem as "L<line> E|W|N <text>" (error, warning, note); an expected one that ends in "*" matches
// any text that begins with what is before it.
std::string shown(const Problem& p) {
    const char* kind = p.severity == Severity::error     ? " E "
                       : p.severity == Severity::warning ? " W "
                                                         : " N ";
    return "L" + std::to_string(p.line) + kind + p.text;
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

    std::string json(const CheckReport& report) const {
        std::FILE* out = scratchFile("json.txt");
        vyx::ctl::printReportJson(report, out);
        return vyxtest::drain(out);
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
const std::string kComments = "N the first start rewrites VYXService.dat without its comment line";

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
         {"L0 " + kDropped + "s 6-8 (unknown keys and lines without a value are not kept)",
          "L0 " + kComments + " 1 (the service keeps no comments)",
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
         {"L0 " + kComments + " 5 *",
          "L4 E longer than 511 characters: the service reads only the first 511 of them",
          "L5 W longer than 511 characters*"},
         2},
        {"Utf8ByteOrderMark",
         "\xEF\xBB\xBF" + kCommands,
         // Nothing is lost: a note, and the exit status of a good file.
         {"L1 N UTF-8 byte-order mark: the service skips it, and its first start rewrites the file without "
          "it"},
         0},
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
        {"NulBytesOnSeveralLinesNameTheFirst",
         kCommands + "starttime=4" + std::string(1, '\0') +
             "\nmaxtimeout=1\nincrementval=" + std::string(2, '\0') + " 5\n",
         {"L4 E VYXService.dat holds a NUL byte, not 8-bit text*"},
         2},
        {"NulRunAtTheEndIsNoText",
         kCommands + "starttime=4\n" + std::string(100, '\0'),
         {"L5 W the file ends in 100 NUL bytes (what a write cut short by a crash leaves): the service reads "
          "the "
          "text before them, and its first start rewrites the file without them"},
         1},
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
        {"ServernameCmdActsOn",
         kCommands + "servername=a\"&echo INJECTED&\n",
         {"L4 E servername: a\"&echo INJECTED& holds \", % or !, which cmd acts on even inside quotes*"},
         2},
        {"ServernameWithBang",
         "servername=hi!\n" + kCommands,
         {"L1 E servername: hi! holds \", % or !, which cmd acts on even inside quotes*"},
         2},
        {"TracePathCmdExpands",
         kCommands + "debuglog={dir}100%/t.log\n",
         {"L4 W debuglog: the trace file's folder {dir}100% does not exist: the service writes no trace",
          "L4 N debuglog: the trace file {dir}100%/t.log holds % or !, which cmd expands even inside "
          "quotes*"},
         1},
        {"TraceFolderMissing",
         kCommands + "debuglog={dir}missing/t.log\n",
         {"L4 W debuglog: the trace file's folder {dir}missing does not exist: the service writes no trace"},
         1},
        {"TraceFolderMissingIsNoMatterWithTracingOff", kCommands + "#debuglog={dir}missing/t.log\n", {}, 0},
        // A correct file with comments checks clean: they are a note.
        {"CommentLinesAreANote",
         "# the shop\n; and its server\n" + kCommands,
         {"L0 " + kComments + "s 1-2 (the service keeps no comments)"},
         0},
        {"LinesOfOnlyBlanksAreNoProblem", " \n" + kCommands + "\t\t\n \t \n", {}, 0},
        {"BlankAfterServername",
         "servername=shop \n" + kCommands,
         {"L1 W servername: blanks at its start or end are part of the name: the service is named \"shop "
          "Service\""},
         1},
        {"TabBeforeServername",
         kCommands + "servername=\tshop\n",
         {"L4 W servername: blanks at its start or end are part of the name: the service is named "
          "\"\tshopService\""},
         1},
        {"NonAsciiTextInUtf8",
         "servername=M\xC3\xBCller\n" + kCommands + "# caf\xC3\xA9\nport=\xC3\xA9\n",
         {"L0 " + kDropped + " 6 *", "L0 " + kComments + " 5 *",
          "L1 W holds non-ASCII text written as UTF-8, but the service reads the file in the ANSI code page "
          "(1252), where each such letter is two or more other characters and a path holding one is not "
          "found: "
          "save the file in the ANSI code page (Notepad: Save As, Encoding ANSI)",
          "L6 W holds non-ASCII text written as UTF-8*", "L6 W port: unknown key*"},
         1},
        {"NonAsciiTextInTheAnsiCodePage", "servername=M\xFCller\n" + kCommands, {}, 0},
        // A two-byte sequence led by C0 or C1 is an overlong form, which UTF-8 does not allow: the
        // bytes are ANSI text; C2 leads the lowest two-byte character.
        {"OverlongTwoByteFormsAreNoUtf8",
         "servername=M\xC1\xBCller\n" + kCommands + "port=\xC0\xA9\n",
         {"L0 " + kDropped + " 5 *", "L5 W port: unknown key*"},
         1},
        {"LowestTwoByteCharacterIsUtf8",
         kCommands + "servername=a\xC2\x80\n",
         {"L4 W holds non-ASCII text written as UTF-8*"},
         1},
        // Longer sequences alike: an overlong form, an encoded surrogate, beyond U+10FFFF, a lead byte
        // that no character has; the bounds of each range are characters.
        {"IllFormedLongerSequencesAreNoUtf8",
         "servername=a\xE0\x9F\xBF\n" + kCommands +
             "servername=a\xED\xA0\x80\nservername=a\xF0\x8F\xBF\xBF\nservername=a\xF4\x90\x80\x80\n"
             "servername=a\xF5\x80\x80\x80\n",
         {"L5 W servername: set again (line 1)*", "L6 W servername: set again (line 5)*",
          "L7 W servername: set again (line 6)*", "L8 W servername: set again (line 7)*"},
         1},
        {"BoundsOfTheLongerRangesAreUtf8",
         kCommands + "servername=a\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\n",
         {"L4 W holds non-ASCII text written as UTF-8*"},
         1},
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
#ifndef _WIN32
    // The JSON form of the same report: valid, with the same exit code and every problem.
    CheckReport completed = report;
    vyx::ctl::completeProblems(completed);
    std::vector<std::string> facts{"exitCode=" + std::to_string(GetParam().exitStatus),
                                   "problems.length=" + std::to_string(report.problems.size())};
    for (std::size_t i = 0; i < report.problems.size(); ++i) {
        facts.push_back("problems." + std::to_string(i) +
                        ".message=" + vyx::ctl::jsonString(report.problems[i].text));
    }
    EXPECT_EQ(vyxtest::jsonFails(json(completed), "vyxctl-check.schema.json", path("check.json"), facts), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenFiles, ::testing::ValuesIn(fileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

#ifndef _WIN32
// Where the ANSI code page is UTF-8, UTF-8 text is what the service reads.
TEST_F(CheckTest, Utf8TextWhereTheAnsiCodePageIsUtf8) {
    host::setAnsiCodePage(CP_UTF8);
    const CheckReport report = check("servername=M\xC3\xBCller\n" + kCommands);
    host::resetSecurity();
    expectProblems(report, {});
}
#endif

// The sample file that ships beside VYXService.exe, as it ships: its
// comments are dropped at the first start, and its batch files are
// placeholders for the administrator's own.
TEST_F(CheckTest, ShippedSampleFile) {
#ifndef _WIN32
    writeFile(path("system32/cmd.exe"), "");
#endif
    const CheckReport report = check(vyxtest::readFile(VYX_SAMPLE_PROPERTIES));
    expectProblems(report,
                   {"L0 " + kComments + "s 1-32, 34-40, 42-46, 48-51, 53-57, 59-62, 64-68, 70-77 *",
                    "L41 E startcmd: the command interpreter is given C:\\app1\\bin\\start-server.bat, "
                    "which it does not find*",
                    "L47 E stopcmd: the command interpreter is given C:\\app1\\bin\\stop-server.bat*",
                    "L52 E killcmd: the command interpreter is given C:\\app1\\bin\\kill-server.bat*"});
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
        {"L1 W startcmd: run.bat is a batch file: CreateProcessA runs it through the command interpreter, "
         "cmd.exe, whose rules then parse its arguments (quotes, %, ^, &); say so in the line: "
         "startcmd=cmd /c \"\"run.bat\" start\""});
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

// An unquoted path with blanks is an error: CreateProcessA tries each name
// up to a blank first, and whoever can create one of those runs it.
TEST_F(ProgramLookup, UnquotedPathWithBlanksIsAnError) {
    place("my big server/run.exe");
    const std::string rest = "\nstopcmd=server stop\nkillcmd=killer\n";
    expectProblems(
        check("startcmd={dir}my big server/run.exe start" + rest),
        {"L1 E startcmd: the program's path holds blanks and is not quoted: CreateProcessA tries "
         "{dir}my.exe, {dir}my big.exe before {dir}my big server/run.exe, and whoever can create one "
         "of them runs it as the service; write instead: startcmd=\"{dir}my big server/run.exe\" "
         "start"});
    // Once one of them exists, it is what runs.
    place("my.exe");
    expectProblems(check("startcmd={dir}my big server/run.exe start" + rest),
                   {"L1 E startcmd: the program's path holds blanks and is not quoted: CreateProcessA runs "
                    "{dir}my.exe, not {dir}my big server/run.exe; write instead: startcmd=\"{dir}my big "
                    "server/run.exe\" start"});
    // Quoted, or without a blank, there is nothing to say.
    expectProblems(check("startcmd=\"{dir}my big server/run.exe\" start" + rest), {});
    expectProblems(check("startcmd={dir}my start" + rest), {});
}

// cmd.exe takes off the first and the last quote of a command after /c or
// /k that holds more than two quotes, or a special character between its two
// (or after /s), unless the command is already wrapped in one more pair.
TEST_F(ProgramLookup, QuoteRuleOfTheCommandInterpreter) {
#ifndef _WIN32
    // Windows finds a name in any case; this machine's files need each one.
    for (const char* name : {"cmd.exe", "CMD.exe", "Cmd.exe"}) {
        place(std::string("system32/") + name);
    }
    const std::string cmdPath = path("system32/cmd.exe");
#else
    const std::string cmdPath = vyx::ctl::joinPath(vyx::ctl::systemFolder(), "cmd.exe");
#endif
    place("start me.bat");
    place("tools (x86)/start me.bat");
    place("R&D/run.bat");
    place("v(2)/run.bat");
    const std::string bat = "\"{dir}start me.bat\"";
    struct Case {
        std::string line;
        std::string problem; // empty: none
    };
    const std::string broken =
        "L1 E startcmd: cmd removes the first and the last quote of the command after /c or "
        "/k (it keeps them only when they are the only two, around the name of a file with a "
        "blank and none of & < > ( ) @ ^ |, and /s is not given): it runs ";
    const Case cases[] = {
        {"cmd /c " + bat + " \"fast mode\"",
         broken + "{dir}start me.bat\" \"fast mode; write instead: startcmd=cmd /c \"" + bat +
             " \"fast mode\"\""},
        {"CMD /K " + bat + " \"x\"", broken + "*"},
        {"Cmd.exe /C " + bat + " \"x\"", broken + "*"},
        {"\"" + cmdPath + "\" /c " + bat + " \"x\"", broken + "*"},
        {"cmd /s /c " + bat, broken + "{dir}start me.bat; write instead: startcmd=cmd /s /c \"" + bat + "\""},
        // A special character between the only two quotes: the name loses them, and its blank or the
        // character itself then cuts it short.
        {"cmd /c \"{dir}tools (x86)/start me.bat\"",
         broken + "{dir}tools (x86)/start me.bat; write instead: startcmd=cmd /c \"\"{dir}tools (x86)/start "
                  "me.bat\"\""},
        {"cmd /c \"{dir}R&D/run.bat\" fast",
         broken + "{dir}R&D/run.bat fast; write instead: startcmd=cmd /c \"\"{dir}R&D/run.bat\" fast\""},
        // Without a blank, a bracket in the name does no harm unquoted.
        {"cmd /c \"{dir}v(2)/run.bat\"", ""},
        // Wrapped once more, the rule gives the line meant.
        {"cmd /c \"" + bat + " \"fast mode\"\"", ""},
        // Two quotes around an existing file's name with a blank are kept.
        {"cmd /c " + bat + " fast", ""},
        {"cmd /c " + bat, ""},
        // A whole command in quotes loses them, as meant.
        {"cmd /c \"echo a b\"", ""},
        {"cmd /c \"echo a&echo b\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CheckReport report = check("startcmd=" + c.line + "\nstopcmd=server stop\nkillcmd=killer\n");
        expectProblems(report, c.problem.empty() ? std::vector<std::string>{} : std::vector{c.problem});
    }
}

// cmd's own commands are no scripts to look for.
TEST_F(ProgramLookup, BuiltInCommandsOfTheInterpreterPass) {
#ifndef _WIN32
    place("system32/cmd.exe");
#endif
    for (const char* line : {"cmd /c exit 0", "cmd /c start \"\" /b server", "cmd /c call x", "cmd /c ECHO.",
                             "cmd /c set X", "cmd /k cd /d C:\\"}) {
        SCOPED_TRACE(line);
        expectProblems(check(std::string("startcmd=") + line + "\nstopcmd=server stop\nkillcmd=killer\n"),
                       {});
    }
    expectProblems(check("startcmd=cmd /c exits 0\nstopcmd=server stop\nkillcmd=killer\n"),
                   {"L1 E startcmd: the command interpreter is given exits, which it does not find*"});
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
    // begins with "./" or "../" only from the current folder, the system
    // folder, never along the search order.
    place("sub/tool.exe");
    EXPECT_EQ(found("sub/tool"), path("sub/tool.exe"));
    place("tool.exe");
    place("on-path/tool.exe");
    EXPECT_EQ(found("./tool"), "");
    place("system32/tool.exe");
    EXPECT_EQ(found("./tool"), path("system32/./tool.exe"));
    place("bin/up.exe");
    place("windows/bin/up.exe");
    place("on-path/bin/up.exe");
    EXPECT_EQ(found("../bin/up"), path("system32/../bin/up.exe"));
    std::filesystem::remove(path("bin/up.exe"));
    EXPECT_EQ(found("../bin/up"), "");
    // A PATH entry in double quotes is searched without them.
    place("my tools/quoted.exe");
    setenv("PATH", ("\"" + path("my tools") + "\":/nonexistent").c_str(), 1);
    EXPECT_EQ(found("quoted x"), path("my tools/quoted.exe"));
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

// A registered path that is quoted may hold blanks: it is what install writes.
TEST_F(CheckTest, QuotedRegisteredPathWithBlanksIsNoProblem) {
    const std::filesystem::path spaced = folder_ / "my service";
    std::filesystem::create_directories(spaced);
    writeFile((spaced / "VYXService.exe").string(), "");
    writeFile((spaced / "VYXService.dat").string(), "servername=app1\n" + inFolder(kCommands));
    writeFile((spaced / "server.exe").string(), "");
    writeFile((spaced / "killer.exe").string(), "");
    CheckReport report = vyx::ctl::checkFolder(spaced.string());
    vyx::ctl::checkRegistration({true, true, "\"" + (spaced / "VYXService.exe").string() + "\"", ""},
                                spaced.string(), report);
    expectProblems(report, {});
}

struct RegistrationCase {
    const char* name;
    bool reachable, exists;
    std::string binaryPath; // "{exe}" stands for this folder's VYXService.exe
    std::vector<std::string> problems;
    std::string folder = ""; // the service's folder when not this test's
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
    vyx::ctl::checkRegistration({c.reachable, c.exists, binaryPath, ""},
                                c.folder.empty() ? path("") : c.folder, report);
    // The file's own problems stay, after the registration's errors and
    // warnings and before its notes.
    std::vector<std::string> want;
    for (const std::string& p : c.problems) {
        if (p.rfind("L0 N ", 0) != 0) {
            want.push_back(p);
        }
    }
    want.push_back("L0 " + kDropped + " 5 *");
    for (const std::string& p : c.problems) {
        if (p.rfind("L0 N ", 0) == 0) {
            want.push_back(p);
        }
    }
    want.push_back("L5 W stratcmd: unknown key; did you mean startcmd?");
    expectProblems(report, want);
}

#ifdef _WIN32
const char* const kShare = "\\\\server\\share\\vyx";
const char* const kShareRoot = "\\\\server\\share";
#else
const char* const kShare = "//server/share/vyx";
const char* const kShareRoot = "//server/share";
#endif

const RegistrationCase registrationCases[] = {
    RegistrationCase{"ThisProgramQuoted", true, true, "\"{exe}\"", {}},
    RegistrationCase{"OtherCaseAndNoQuotesWithoutBlanks", true, true, "{EXE}", {}},
    RegistrationCase{"NotRegistered",
                     false == true,
                     false,
                     "",
                     {"L0 W the service manager could not be asked: the registration of app1Service is not "
                      "checked"}},
    RegistrationCase{"NoSuchService",
                     true,
                     false,
                     "",
                     {"L0 N no service named app1Service is registered (register it with: *"}},
    RegistrationCase{"AnotherProgram",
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
                      "Files\\vyx\\VYXService.exe*"}},
    // The long and the object-manager forms name the program after their prefix.
    RegistrationCase{"LongFormQuoted", true, true, "\"\\\\?\\{exe}\"", {}},
    RegistrationCase{"ObjectManagerForm", true, true, "\\??\\{exe}", {}},
    // "\\?\UNC\server\share" is the share "\\server\share" (kShare: the folder
    // as the platform spells a share; the host reads "//server" as one too).
    RegistrationCase{
        "LongFormOfAShare", true, true, "\"\\\\?\\UNC\\server\\share\\vyx\\VYXService.exe\"", {}, kShare},
    RegistrationCase{"LongFormOfAShareInOtherCase",
                     true,
                     true,
                     "\\\\?\\unc\\SERVER\\share\\vyx\\vyxservice.exe",
                     {},
                     kShare},
    RegistrationCase{
        "ObjectManagerFormOfAShare", true, true, "\\??\\UNC\\server\\share\\vyx\\VYXService.exe", {}, kShare},
    RegistrationCase{
        "LongFormOfAShareRoot", true, true, "\"\\\\?\\UNC\\server\\share\\VYXService.exe\"", {}, kShareRoot},
    RegistrationCase{"LongFormOfAnotherShare",
                     true,
                     true,
                     "\"\\\\?\\UNC\\server\\other\\vyx\\VYXService.exe\"",
                     {"L0 E app1Service is registered for another program*"},
                     kShare},
    RegistrationCase{"UncWithoutTheLongPrefixIsNoShare",
                     true,
                     true,
                     "\"UNC\\server\\share\\vyx\\VYXService.exe\"",
                     {"L0 E app1Service is registered for another program*"},
                     kShare},
};

INSTANTIATE_TEST_SUITE_P(Cases, Registrations, ::testing::ValuesIn(registrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ---- the printed command lines, split back as Windows splits them ----

namespace {

#ifdef _WIN32
// What CommandLineToArgvW itself makes of the line, in the ANSI code page.
std::vector<std::string> systemArgv(const std::string& line) {
    std::wstring wide(line.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, wide.data(), static_cast<int>(wide.size())));
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> args;
    for (int i = 0; argv != nullptr && i < count; ++i) {
        std::string narrow(4 * std::wcslen(argv[i]) + 1, '\0');
        narrow.resize(WideCharToMultiByte(CP_ACP, 0, argv[i], -1, narrow.data(),
                                          static_cast<int>(narrow.size()), nullptr, nullptr) -
                      1);
        args.push_back(narrow);
    }
    LocalFree(argv);
    return args;
}
#endif

// Each printed line (an icacls fix, a vyxctl command) gives its program
// every path whole: a drive root, a folder's last backslash, blanks, a
// share, cmd's own characters and a non-ASCII name.
TEST(PrintedCommands, EveryPathComesBackWhole) {
    const std::string paths[] = {
        "D:\\",
        "C:\\Program Files\\vyx\\",
        "C:\\Program Files\\vyx",
        "C:\\vyx\\VYXService.dat",
        "\\\\server\\share\\vyx",
        "\\\\server\\share\\my apps\\",
        "C:\\apps(x86)\\a&b;c=d,e^f\\",
        "C:\\Users\\J\xFCrgen\\vyx\\",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        vyx::WriteGrant grant;
        grant.sid = "S-1-1-0";
        grant.inherited = true;
        const std::string fix = vyx::icaclsFix(path, grant);
        const std::size_t join = fix.find(" && ");
        ASSERT_NE(join, std::string::npos) << fix;
        std::vector<std::pair<std::string, std::vector<std::string>>> lines = {
            {fix.substr(0, join), {"icacls", path, "/inheritance:d"}},
            {fix.substr(join + 4), {"icacls", path, "/remove:g", "*S-1-1-0"}},
        };
        const std::vector<std::string> ctl = {"C:\\Program Files\\vyx\\vyxctl.exe", "remove", path};
        lines.push_back({vyx::commandLine(ctl), ctl});
        for (const auto& [line, args] : lines) {
            EXPECT_EQ(vyxtest::argvOf(line), args) << line;
#ifdef _WIN32
            EXPECT_EQ(systemArgv(line), args) << line;
#endif
        }
        // No character of a path is left outside quotes for cmd to act on.
        grant.inherited = false;
        const std::string remove = vyx::icaclsFix(path, grant);
        if (path.find_first_of(" &;=,^()") != std::string::npos) {
            EXPECT_NE(remove.find("icacls \"" + path.substr(0, 2)), std::string::npos) << remove;
        }
    }
}

} // namespace

#ifndef _WIN32
// ---- who may change what the service trusts, against hand-built DACLs ----

namespace rights {

using host::AceSpec;

constexpr BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE kDeny = ACCESS_DENIED_ACE_TYPE;
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kBob = "S-1-5-21-1-2-3-1001";
constexpr const char* kLocalBob = "S-1-5-21-7-7-7-1001"; // the machine's own bob
constexpr DWORD kModify = 0x1301BF;
constexpr DWORD kReadExecute = 0x1200A9;
// What install gives the service's account on VYXService.dat.
constexpr DWORD kReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;

// A safe list: SYSTEM, Administrators and TrustedInstaller full control,
// Users read and execute, all inherited.
std::vector<AceSpec> safe() {
    return {{kAllow, INHERITED_ACE, FILE_ALL_ACCESS, "S-1-5-18"},
            {kAllow, INHERITED_ACE, FILE_ALL_ACCESS, "S-1-5-32-544"},
            {kAllow, 0, FILE_ALL_ACCESS, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
            {kAllow, INHERITED_ACE, kReadExecute, kUsers}};
}

std::vector<AceSpec> plus(std::vector<AceSpec> aces, const std::vector<AceSpec>& more) {
    aces.insert(aces.end(), more.begin(), more.end());
    return aces;
}

struct AclCase {
    const char* name;
    std::vector<AceSpec> dat; // VYXService.dat's DACL
    std::vector<std::string> problems;
    std::string owner = "S-1-5-32-544"; // VYXService.dat's owner
};

void PrintTo(const AclCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kDat = "L0 E {dir}VYXService.dat: ";
const std::string kEdit =
    "; whoever can edit it runs commands as LocalSystem; fix: icacls {dir}VYXService.dat ";

std::vector<AclCase> aclCases() {
    return {
        {"SafeListIsClean", safe(), {}},
        {"EveryoneMayWrite",
         plus(safe(), {{kAllow, 0, 0x1301FF, kEveryone}}),
         {kDat + "Everyone (S-1-1-0) may write it and delete it" + kEdit + "/remove:g *S-1-1-0"}},
        {"InheritedModifyForAuthenticatedUsers",
         plus(safe(), {{kAllow, INHERITED_ACE, kModify, "S-1-5-11"}}),
         {kDat + "Authenticated Users (S-1-5-11) may write it and delete it" + kEdit +
          "/inheritance:d && icacls {dir}VYXService.dat /remove:g *S-1-5-11"}},
        {"GenericWriteIsMapped",
         plus(safe(), {{kAllow, 0, GENERIC_WRITE, kUsers}}),
         {kDat + "Users (S-1-5-32-545) may write it" + kEdit + "/remove:g *S-1-5-32-545"}},
        {"GenericAllIsMapped",
         plus(safe(), {{kAllow, 0, GENERIC_ALL, "S-1-5-4"}}),
         {kDat + "INTERACTIVE (S-1-5-4) may write it, delete it and change its permissions*"}},
        {"ChangingThePermissionsAlone",
         plus(safe(), {{kAllow, 0, WRITE_DAC | READ_CONTROL, "S-1-5-32-546"}}),
         {kDat + "Guests (S-1-5-32-546) may change its permissions*"}},
        {"DeleteAlone",
         plus(safe(), {{kAllow, 0, DELETE, "S-1-5-7"}}),
         {kDat + "ANONYMOUS LOGON (S-1-5-7) may delete it*"}},
        {"DomainUsers",
         plus(safe(), {{kAllow, 0, FILE_APPEND_DATA, "S-1-5-21-1-2-3-513"}}),
         {kDat + "S-1-5-21-1-2-3-513 may write it*"}},
        {"WriteAttributesAndReadAreNoChange",
         plus(safe(), {{kAllow, 0, FILE_GENERIC_READ | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA, kEveryone}}),
         {}},
        {"InheritOnlyEntriesPassToChildrenOnly",
         plus(safe(), {{kAllow, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, FILE_ALL_ACCESS, kEveryone}}),
         {}},
        {"DeniedToEveryoneBeforeGranted",
         plus({{kDeny, 0, FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE, kEveryone}},
              plus(safe(), {{kAllow, 0, kModify, kUsers}})),
         {}},
        {"DeniedOnlyAfterGrantedIsGranted",
         plus(safe(), {{kAllow, 0, kModify, kUsers}, {kDeny, 0, kModify, kUsers}}),
         {kDat + "Users (S-1-5-32-545) may write it and delete it*"}},
        {"PartlyDenied",
         plus({{kDeny, 0, FILE_WRITE_DATA | FILE_APPEND_DATA, kUsers}},
              plus(safe(), {{kAllow, 0, kModify, kUsers}})),
         {kDat + "Users (S-1-5-32-545) may delete it*"}},
        {"AnAccountIsAWarning",
         plus(safe(), {{kAllow, 0, kModify, kBob}}),
         {"L0 W {dir}VYXService.dat: SHOP\\bob (S-1-5-21-1-2-3-1001) may write it and delete it; it is no "
          "administrator, nor the service's account: unless it is trusted as one, take the right away: "
          "icacls {dir}VYXService.dat /remove:g *S-1-5-21-1-2-3-1001"}},
        {"AnAccountWithoutANameByItsSid",
         plus(safe(), {{kAllow, 0, FILE_WRITE_DATA, "S-1-5-21-9-9-9-1234"}}),
         {"L0 W {dir}VYXService.dat: S-1-5-21-9-9-9-1234 may write it; it is no administrator*"}},
        {"ServiceAccountsOfTheSystemAreAccountsToo",
         plus(safe(), {{kAllow, 0, FILE_WRITE_DATA, "S-1-5-19"}}),
         {"L0 W {dir}VYXService.dat: LOCAL SERVICE (S-1-5-19) may write it*"}},
        {"DomainGuests",
         plus(safe(), {{kAllow, 0, DELETE, "S-1-5-21-1-2-3-514"}}),
         {kDat + "S-1-5-21-1-2-3-514 may delete it*"}},
        {"DomainComputers",
         plus(safe(), {{kAllow, 0, FILE_WRITE_DATA, "S-1-5-21-1-2-3-515"}}),
         {kDat + "S-1-5-21-1-2-3-515 may write it*"}},
        {"AnotherDomainRidIsAnAccount",
         plus(safe(), {{kAllow, 0, FILE_WRITE_DATA, "S-1-5-21-1-2-3-516"}}),
         {"L0 W {dir}VYXService.dat: S-1-5-21-1-2-3-516 may write it; it is no administrator*"}},
        // A conditional grant may hold for the trustee: it grants; a
        // conditional denial may not hold: it takes nothing away.
        {"ConditionalGrantGrants",
         plus(safe(), {{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, kModify, kEveryone}}),
         {kDat + "Everyone (S-1-1-0) may write it and delete it" + kEdit + "/remove:g *S-1-1-0"}},
        {"ConditionalDenialDeniesNothing",
         plus({{ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, kModify, kUsers}},
              plus(safe(), {{kAllow, 0, kModify, kUsers}})),
         {kDat + "Users (S-1-5-32-545) may write it and delete it*"}},
        // An explicit entry that grants no changing right leaves the
        // inherited grant inherited: it cannot be removed on its own.
        {"ExplicitReadBesideAnInheritedWrite",
         plus(safe(), {{kAllow, 0, kReadExecute, "S-1-5-11"}, {kAllow, INHERITED_ACE, kModify, "S-1-5-11"}}),
         {kDat + "Authenticated Users (S-1-5-11) may write it and delete it" + kEdit +
          "/inheritance:d && icacls {dir}VYXService.dat /remove:g *S-1-5-11"}},
        {"ExplicitWriteBesideAnInheritedDelete",
         plus(safe(),
              {{kAllow, 0, FILE_WRITE_DATA, "S-1-5-11"}, {kAllow, INHERITED_ACE, kModify, "S-1-5-11"}}),
         {kDat + "Authenticated Users (S-1-5-11) may write it and delete it" + kEdit +
          "/inheritance:d && icacls {dir}VYXService.dat /remove:g *S-1-5-11"}},
        // The owner may change the DACL whatever it says, unless an OWNER
        // RIGHTS entry limits it to what that entry grants.
        {"OwnedByABroadGroup",
         safe(),
         {kDat + "Users (S-1-5-32-545) owns it and may change its permissions" + kEdit +
          "/setowner *S-1-5-32-544"},
         kUsers},
        {"OwnedByAnAccount",
         safe(),
         {"L0 W {dir}VYXService.dat: SHOP\\bob (S-1-5-21-1-2-3-1001) owns it and may change its permissions; "
          "it is no administrator, nor the service's account: unless it is trusted as one, take the right "
          "away: "
          "icacls {dir}VYXService.dat /setowner *S-1-5-32-544"},
         kBob},
        {"OwnerRightsLimitTheOwner", plus(safe(), {{kAllow, 0, kReadExecute, "S-1-3-4"}}), {}, kUsers},
        {"OwnerRightsGrantTheOwner",
         plus(safe(), {{kAllow, 0, FILE_WRITE_DATA, "S-1-3-4"}}),
         {kDat + "Users (S-1-5-32-545) owns it and may write it" + kEdit + "/setowner *S-1-5-32-544"},
         kUsers},
        {"OwnedByTrustedInstaller",
         safe(),
         {},
         "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
    };
}

class Acls : public ProgramLookup, public ::testing::WithParamInterface<AclCase> {
  protected:
    void SetUp() override {
        ProgramLookup::SetUp();
        host::resetSecurity();
        host::addAccount(kBob, "SHOP", "bob", SidTypeUser);
    }
    void TearDown() override {
        host::resetSecurity();
        ProgramLookup::TearDown();
    }
};

TEST_P(Acls, EachGrantJudged) {
    writeFile(path("VYXService.dat"), kCommands);
    host::setDacl(path("VYXService.dat"), GetParam().dat);
    host::setOwner(path("VYXService.dat"), GetParam().owner);
    const std::size_t handles = host::openHandleCount();
    const CheckReport report = vyx::ctl::checkFolder(path(""));
    expectProblems(report, GetParam().problems);
    // Every descriptor, SID text and token handed out was given back.
    EXPECT_EQ(host::localAllocations(), 0u);
    EXPECT_EQ(host::openHandleCount(), handles);
}

INSTANTIATE_TEST_SUITE_P(Cases, Acls, ::testing::ValuesIn(aclCases()),
                         [](const ::testing::TestParamInfo<AclCase>& info) { return info.param.name; });

// An account's rights are trusted when it is an administrator: a member of
// the group, or the elevated caller; and when it is the service's own.
TEST_F(Acls, AdministratorsAndTheServiceAccountAreTrusted) {
    writeFile(path("VYXService.dat"), kCommands);
    host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kModify, kBob}}));
    const std::string warning = "L0 W {dir}VYXService.dat: SHOP\\bob (S-1-5-21-1-2-3-1001) may write it*";
    expectProblems(vyx::ctl::checkFolder(path("")), {warning});
    host::setGroupMembers("S-1-5-32-544", {kBob});
    expectProblems(vyx::ctl::checkFolder(path("")), {});
    // Wine's user, who owns the other files, stays an administrator by membership.
    host::setGroupMembers("S-1-5-32-544", {"S-1-5-21-0-0-0-1000"});
    host::setCaller(kBob, true);
    expectProblems(vyx::ctl::checkFolder(path("")), {});
    host::setCaller(kBob, false); // not elevated: no administrator now
    expectProblems(vyx::ctl::checkFolder(path("")), {warning});
    // The service's own account: read and write of the data, as install
    // gives it, is no problem; Modify (delete) is more than the service writes.
    const std::string beyond =
        "L0 W {dir}VYXService.dat: SHOP\\bob (S-1-5-21-1-2-3-1001) may write it and delete it; it is the "
        "service's account, which needs no more than vyxctl install gives it: take the right away (then give "
        "it what install prints): icacls {dir}VYXService.dat /remove:g *S-1-5-21-1-2-3-1001";
    for (const char* account : {"SHOP\\bob", "shop\\BOB", "bob"}) {
        SCOPED_TRACE(account);
        expectProblems(vyx::ctl::checkFolder(path(""), account), {beyond});
        host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kReadWrite, kBob}}));
        expectProblems(vyx::ctl::checkFolder(path(""), account), {});
        host::setOwner(path("VYXService.dat"), kBob); // it may own what it rewrites
        expectProblems(vyx::ctl::checkFolder(path(""), account), {});
        host::setOwner(path("VYXService.dat"), "S-1-5-32-544");
        host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kModify, kBob}}));
    }
    expectProblems(vyx::ctl::checkFolder(path(""), "OTHER\\bob"), {warning});
    // ".\\bob" is the machine's own bob (STANDIN\\bob), not a domain's.
    expectProblems(
        vyx::ctl::checkFolder(path(""), ".\\bob"),
        {"L0 W {dir}VYXService.dat: SHOP\\bob (S-1-5-21-1-2-3-1001) may write it and delete it; it is "
         "no administrator, nor the service's account*"});
    host::addAccount(kLocalBob, "STANDIN", "bob", SidTypeUser);
    host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kReadWrite, kLocalBob}}));
    expectProblems(vyx::ctl::checkFolder(path(""), ".\\bob"), {});
    expectProblems(vyx::ctl::checkFolder(path(""), "STANDIN\\bob"), {});
    expectProblems(vyx::ctl::checkFolder(path(""), "SHOP\\bob"),
                   {"L0 W {dir}VYXService.dat: STANDIN\\bob (" + std::string(kLocalBob) + ") may write it*"});
    // The service's virtual account, which LookupAccountSid names without its domain.
    host::addAccount("S-1-5-80-1-2-3-4-5", "NT SERVICE", "app1Service", SidTypeWellKnownGroup);
    host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kReadWrite, "S-1-5-80-1-2-3-4-5"}}));
    expectProblems(vyx::ctl::checkFolder(path(""), "NT SERVICE\\app1Service"), {});
    expectProblems(vyx::ctl::checkFolder(path(""), "app1Service"), {});
    expectProblems(vyx::ctl::checkFolder(path("")),
                   {"L0 W {dir}VYXService.dat: app1Service (S-1-5-80-1-2-3-4-5)*"});
    // Registered to run as it, the check forgets the warning of what it
    // writes, and says the rest is the service's account's.
    for (const auto& [registered, who, sid] :
         {std::tuple{"SHOP\\bob", "SHOP\\bob", kBob}, std::tuple{".\\bob", "STANDIN\\bob", kLocalBob}}) {
        SCOPED_TRACE(registered);
        const vyx::ctl::Registration reg{true, true, "\"" + path("VYXService.exe") + "\"", registered};
        host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kReadWrite, sid}}));
        CheckReport report = vyx::ctl::checkFolder(path(""));
        vyx::ctl::checkRegistration(reg, path(""), report);
        expectProblems(report, {});
        host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kModify, sid}}));
        report = vyx::ctl::checkFolder(path(""));
        vyx::ctl::checkRegistration(reg, path(""), report);
        expectProblems(report, {"L0 W {dir}VYXService.dat: " + std::string(who) + " (" + sid +
                                ") may write it and delete it; it is the service's account*"});
    }
    // A broad group stays an error whatever the account.
    host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kModify, kUsers}}));
    expectProblems(vyx::ctl::checkFolder(path(""), "Users"), {kDat + "Users (S-1-5-32-545) may write it*"});
    // A group other than the trusted ones is judged as an account is.
    host::addAccount("S-1-5-32-551", "BUILTIN", "Backup Operators", SidTypeAlias);
    host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kModify, "S-1-5-32-551"}}));
    expectProblems(
        vyx::ctl::checkFolder(path("")),
        {"L0 W {dir}VYXService.dat: Backup Operators (S-1-5-32-551) may write it and delete it; it is "
         "no administrator*"});
}

// The programs an administrator runs and their folder: any account but an
// administrator that may change them is an error, the service's own account
// included; a folder's delete-child right is a right to change it. The
// trace folder of its own is the account's to modify.
TEST_F(Acls, ProgramsAdministratorsRunAreTheirsAlone) {
    writeFile(path("VYXService.dat"), kCommands);
    place("vyxctl.exe");
    const std::string folder = folder_.string();
    struct Case {
        const char* what;
        std::vector<AceSpec> aces;
        std::string problem;
    };
    const Case cases[] = {
        {"vyxctl.exe", plus(safe(), {{kAllow, 0, FILE_APPEND_DATA, kBob}}),
         "L0 E {dir}vyxctl.exe: SHOP\\bob (S-1-5-21-1-2-3-1001) may write it; whoever can replace it runs "
         "programs as the administrator who runs vyxctl; no account but an administrator may, the service's "
         "own neither: take the right away: icacls {dir}vyxctl.exe /remove:g *S-1-5-21-1-2-3-1001"},
        {"VYXService.exe", plus(safe(), {{kAllow, 0, DELETE, kBob}}),
         "L0 E {dir}VYXService.exe: SHOP\\bob (S-1-5-21-1-2-3-1001) may delete it; whoever can replace it*"},
        {"", plus(safe(), {{kAllow, 0, FILE_DELETE_CHILD | FILE_READ_DATA, kBob}}),
         "L0 E " + folder +
             ": SHOP\\bob (S-1-5-21-1-2-3-1001) may delete files in it; whoever can put files "
             "in it runs programs as SHOP\\bob; no account but an administrator*"},
        {"", plus(safe(), {{kAllow, INHERITED_ACE, FILE_DELETE_CHILD, kEveryone}}),
         "L0 E " + folder + ": Everyone (S-1-1-0) may delete files in it; whoever can put files in it*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        host::setDacl(path(c.what), c.aces);
        expectProblems(vyx::ctl::checkFolder(path(""), "SHOP\\bob"), {c.problem});
        host::setDacl(path(c.what), safe());
    }
    // Owned by an account, the service's own too.
    host::setOwner(path("vyxctl.exe"), kBob);
    expectProblems(
        vyx::ctl::checkFolder(path(""), "SHOP\\bob"),
        {"L0 E {dir}vyxctl.exe: SHOP\\bob (S-1-5-21-1-2-3-1001) owns it and may change its "
         "permissions; whoever can replace it runs programs as the administrator who runs vyxctl; no "
         "account but an administrator may, the service's own neither: take the right away: icacls "
         "{dir}vyxctl.exe /setowner *S-1-5-32-544"});
    host::setOwner(path("vyxctl.exe"), "S-1-5-32-544");

    // The trace folder of its own, outside the service's folder, with the Modify install gives there.
    const std::string logs = folder + "-logs";
    std::filesystem::create_directories(logs);
    writeFile(path("VYXService.dat"), kCommands + "debuglog=" + logs + "/t.log\n");
    host::setDacl(logs, plus(safe(), {{kAllow, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, kModify, kBob}}));
    host::setOwner(logs, kBob);
    expectProblems(vyx::ctl::checkFolder(path(""), "SHOP\\bob"), {});
    // Changing its permissions is more than the trace needs.
    host::setDacl(logs, plus(safe(), {{kAllow, 0, FILE_ALL_ACCESS, kBob}}));
    expectProblems(vyx::ctl::checkFolder(path(""), "SHOP\\bob"),
                   {"L4 W " + logs +
                    ": SHOP\\bob (S-1-5-21-1-2-3-1001) may create files in it, delete files in it, "
                    "delete it and change its permissions; it is the service's account*"});
    std::filesystem::remove_all(logs);
}

// The group's members come from the system's netapi32, never from a
// netapi32.dll put beside vyxctl or in the folder it is started in, which
// a plain load would take first (and run its DllMain as the administrator).
TEST_F(Acls, AdministratorsAreListedByTheSystemsNetapi32Only) {
    writeFile(path("VYXService.dat"), kCommands);
    host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, kModify, kBob}}));
    host::setGroupMembers("S-1-5-32-544", {kBob});
    host::setModuleFileName(path("vyxctl.exe"));
    writeFile(path("NetApi32.dll"), "");
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    host::resetLibraries();
    const CheckReport report = vyx::ctl::checkFolder(path(""));
    std::filesystem::current_path(started);
    expectProblems(report, {}); // bob is a member
    EXPECT_EQ(host::plantedLoads(), std::vector<std::string>{});
}

// Each path the service trusts is audited: its folder and files, vyxctl.exe,
// the trace folder, and each command's program, its folder and its script.
TEST_F(Acls, EveryPathTheServiceTrusts) {
    std::filesystem::create_directories(folder_ / "bin");
    std::filesystem::create_directories(folder_ / "logs");
    place("bin/run.exe");
    place("bin/go.bat");
    place("system32/cmd.exe");
    place("vyxctl.exe");
    const std::vector<AceSpec> open = plus(safe(), {{kAllow, 0, kModify, kEveryone}});
    for (const char* each :
         {"", "VYXService.exe", "vyxctl.exe", "bin", "bin/run.exe", "logs", "bin/go.bat", "system32"}) {
        host::setDacl(path(each), open);
    }
    const CheckReport report =
        check("startcmd={dir}bin/run.exe\nstopcmd=cmd /c {dir}bin/go.bat\nkillcmd=killer\n"
              "debuglog={dir}logs/t.log\n");
    const std::string everyone = ": Everyone (S-1-1-0) may ";
    expectProblems(report, {"L0 E " + folder_.string() + everyone +
                                "create files in it and delete it; "
                                "whoever can put files in it runs programs as LocalSystem*",
                            "L0 E {dir}VYXService.exe" + everyone +
                                "write it and delete it; whoever can replace it "
                                "runs programs as LocalSystem*",
                            "L0 E {dir}vyxctl.exe" + everyone +
                                "write it and delete it; whoever can replace it runs "
                                "programs as the administrator who runs vyxctl*",
                            "L1 E {dir}bin/run.exe" + everyone + "write it and delete it*",
                            "L1 E {dir}bin" + everyone + "create files in it*",
                            "L2 E {dir}system32" + everyone + "create files in it*",
                            "L2 E {dir}bin/go.bat" + everyone +
                                "write it and delete it; whoever can edit it runs "
                                "commands as LocalSystem*",
                            "L4 E {dir}logs" + everyone +
                                "create files in it and delete it; "
                                "whoever can put files in it can make the service write "
                                "where they choose as LocalSystem*"});
    EXPECT_EQ(vyx::ctl::exitStatus(report), 2);
}

TEST_F(Acls, NoDaclAndUnreadableSecurity) {
    writeFile(path("VYXService.dat"), kCommands);
    host::setNullDacl(path("VYXService.dat"));
    expectProblems(vyx::ctl::checkFolder(path("")),
                   {kDat + "Everyone (S-1-1-0) may write it, delete it and change its permissions*"});
    host::failCall("GetNamedSecurityInfoA", ERROR_ACCESS_DENIED, 2); // the folder and VYXService.exe answer
    expectProblems(
        vyx::ctl::checkFolder(path("")),
        {"L0 W {dir}VYXService.dat: its security cannot be read (access is denied): who may change it "
         "is not checked"});
}

// Under Wine a DACL is the Unix mode: others' write bit is Everyone's write.
TEST_F(Acls, ModeDerivedDaclsAsWineGivesThem) {
    writeFile(path("VYXService.dat"), kCommands);
    expectProblems(vyx::ctl::checkFolder(path("")), {});
    std::filesystem::permissions(path("VYXService.dat"), std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    expectProblems(vyx::ctl::checkFolder(path("")),
                   {kDat + "Everyone (S-1-1-0) may write it and delete it*"});
}

// At every start the service audits its folder, its program and its
// properties file: one warning entry and a trace line, and it goes on.
TEST_F(Acls, TheServiceWarnsAtStart) {
    traceOn();
    writeFile(path("VYXService.dat"), "startcmd=" + path("server.exe") + "\n");
    const std::size_t before = host::scm::eventLog().size();
    vyx::derivePropFilePath(path("VYXService.exe").c_str());
    vyx::auditInstallation(path("VYXService.exe").c_str());
    EXPECT_EQ(host::scm::eventLog().size(), before); // nothing to say
    host::setDacl(folder_.string(), plus(safe(), {{kAllow, INHERITED_ACE, kModify, "S-1-5-11"}}));
    host::setDacl(path("VYXService.dat"), plus(safe(), {{kAllow, 0, GENERIC_WRITE, kEveryone}}));
    host::setDacl(path("VYXService.exe"), plus(safe(), {{kAllow, 0, kModify, kBob}})); // no broad group
    vyx::auditInstallation(path("VYXService.exe").c_str());
    const std::vector<host::scm::EventEntry> log = host::scm::eventLog();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().type, EVENTLOG_WARNING_TYPE);
    const std::string expected =
        "Any local user can change what the service runs: " + folder_.string() +
        ": Authenticated Users (S-1-5-11) may create files in it and delete it; whoever can "
        "put files in it runs programs as the service; " +
        path("VYXService.dat") +
        ": Everyone (S-1-1-0) may write it; whoever can edit it runs commands as the service (vyxctl check "
        "gives "
        "the icacls lines that fix it)";
    EXPECT_EQ(log.back().strings.back(), expected.substr(0, 511));
    EXPECT_NE(vyxtest::readFile(tracePath_).find("WARNING: " + expected), std::string::npos);

    // A command line whose full program path holds blanks unquoted: a
    // warning of its own; the line is run as written all the same.
    for (const char* each : {"", "VYXService.exe", "VYXService.dat"}) {
        host::setDacl(path(each), safe());
    }
    place("my big/run.exe");
    vyx::settings.stopfullPath = path("my big/run.exe") + " -x";
    vyx::settings.killProcessCmd = "\"" + path("my big/run.exe") + "\" -x";
    vyx::auditInstallation(path("VYXService.exe").c_str());
    const std::vector<host::scm::EventEntry> later = host::scm::eventLog();
    ASSERT_EQ(later.size(), log.size() + 1);
    EXPECT_EQ(later.back().type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(
        later.back().strings.back(),
        inFolder(
            "stopcmd: the program's path holds blanks and is not quoted: CreateProcessA tries {dir}my.exe "
            "before {dir}my big/run.exe, and whoever can create it runs it as the service; write instead: "
            "stopcmd=\"{dir}my big/run.exe\" -x"));
    EXPECT_EQ(vyx::settings.stopfullPath, path("my big/run.exe") + " -x");

    // An owner in a broad group may change the file's permissions whatever they say.
    vyx::settings.stopfullPath.clear();
    vyx::settings.killProcessCmd.clear();
    host::setOwner(path("VYXService.dat"), kUsers);
    vyx::auditInstallation(path("VYXService.exe").c_str());
    const std::vector<host::scm::EventEntry> owned = host::scm::eventLog();
    ASSERT_EQ(owned.size(), later.size() + 1);
    EXPECT_EQ(owned.back().strings.back(),
              "Any local user can change what the service runs: " + path("VYXService.dat") +
                  ": Users (S-1-5-32-545) owns it and may change its permissions; whoever can edit it runs "
                  "commands as the service (vyxctl check gives the icacls lines that fix it)");
}

// ---- the JSON form ----

// Every text reaches a program as valid JSON: quotes, backslashes and
// control characters escaped, UTF-8 kept.
TEST(Json, StringsAreEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\vyx\\", "\"C:\\\\vyx\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(vyx::ctl::jsonString(text), want) << ::testing::PrintToString(text);
    }
}

// Text that is not UTF-8 is the ANSI code page's, converted as a whole
// (cp1252's 0x80 is the euro sign, not U+0080); where that code page is
// UTF-8 itself, each byte that is not UTF-8 is written as its number.
TEST(Json, TextThatIsNotUtf8IsReadInTheAnsiCodePage) {
    // The text, its JSON where the ANSI code page is 1252, and where it is UTF-8.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"M\xFCller", "\"M\xC3\xBCller\"", "\"M\\u00fcller\""},
        {"\x80 5", "\"\xE2\x82\xAC 5\"", "\"\\u0080 5\""},
        {"\x81\x8D\x9D", "\"\xC2\x81\xC2\x8D\xC2\x9D\"", "\"\\u0081\\u008d\\u009d\""}, // undefined in cp1252
        {"\x93q\x94 \x9F", "\"\xE2\x80\x9Cq\xE2\x80\x9D \xC5\xB8\"", "\"\\u0093q\\u0094 \\u009f\""},
        {"\xC0\xAF", "\"\xC3\x80\xC2\xAF\"", "\"\\u00c0\\u00af\""},                        // an overlong "/"
        {"\xED\xA0\x80", "\"\xC3\xAD\xC2\xA0\xE2\x82\xAC\"", "\"\\u00ed\\u00a0\\u0080\""}, // a surrogate
        {"\xE2\x82", "\"\xC3\xA2\xE2\x80\x9A\"", "\"\\u00e2\\u0082\""}, // a sequence cut short
        {"\xC3", "\"\xC3\x83\"", "\"\\u00c3\""},                        // a lead byte at the end
        // One byte that is not UTF-8 makes the whole text the code page's.
        {"\xE9\xC3\xA9\x01", "\"\xC3\xA9\xC3\x83\xC2\xA9\\u0001\"", "\"\\u00e9\xC3\xA9\\u0001\""},
    };
    for (const UINT page : {1252u, CP_UTF8}) {
        host::setAnsiCodePage(page);
        for (const auto& [text, cp1252, utf8] : cases) {
            EXPECT_EQ(vyx::ctl::jsonString(text), page == CP_UTF8 ? utf8 : cp1252)
                << page << " " << ::testing::PrintToString(text);
        }
    }
    host::resetSecurity();
}

#ifndef _WIN32
// The same escaping end to end: a file's values with every kind of byte
// come out as JSON that a strict UTF-8 reader takes, with the values read back.
TEST_F(CheckTest, JsonOfValuesWithEveryKindOfByte) {
    CheckReport report =
        check(std::string("servername=a\"b\\c\x01\xE9\xC3\xA9\n") + kCommands + "port=\x7f\n");
    vyx::ctl::completeProblems(report);
    EXPECT_EQ(vyxtest::jsonFails(json(report), "vyxctl-check.schema.json", path("check.json"),
                                 {"properties.servername=\"a\\\"b\\\\c\\u0001\xC3\xA9\xC3\x83\xC2\xA9\"",
                                  "serviceName=\"a\\\"b\\\\c\\u0001\xC3\xA9\xC3\x83\xC2\xA9Service\"",
                                  "exitCode=2"}),
              "");
}

// The summary's values as JSON: each property holds the value alone, the
// trace file its path (the words "tracing on" or "off" are `tracing`'s).
TEST_F(CheckTest, JsonPropertiesHoldTheValuesAlone) {
    const std::tuple<const char*, std::string, std::string, const char*> cases[] = {
        {"tracing on", "debuglog=\"{dir}t.log\"\n", "{dir}t.log", "on"},
        {"a trace file kept, tracing off", "#debuglog={dir}old trace.log\n", "{dir}old trace.log", "off"},
        {"no trace file", "", "", "off"},
    };
    for (const auto& [what, line, traceFile, tracing] : cases) {
        const CheckReport report = check("servername=app1\n" + kCommands + "maxtimeout=7\n" + line);
        EXPECT_EQ(vyxtest::jsonFails(json(report), "vyxctl-check.schema.json", path("check.json"),
                                     {"properties.traceFile=" + vyx::ctl::jsonString(inFolder(traceFile)),
                                      std::string("properties.tracing=") + tracing,
                                      "properties.startcmd=server start", "properties.maxtimeout=7",
                                      "properties.serviceName=app1Service"}),
                  "")
            << what;
    }
}

// The fix of a registration is one command to run: of "remove ..., then
// install ..." the first, whole, though the folder's path holds blanks and
// parentheses; the text keeps both.
TEST_F(CheckTest, JsonFixOfARegistrationIsOneWholeCommand) {
    const std::filesystem::path spaced = folder_ / "Program Files (x86)" / "vyx";
    std::filesystem::create_directories(spaced);
    const std::string service = spaced.string();
    writeFile(service + "/VYXService.exe", "");
    writeFile(service + "/VYXService.dat", "servername=app1\n" + kCommands);
    writeFile(service + "/server.exe", "");
    writeFile(service + "/killer.exe", "");
    const std::string remove = vyx::ctl::ctlCommand("remove", service);
    const std::string install = vyx::ctl::ctlCommand("install", service);
    ASSERT_NE(remove.find('"'), std::string::npos) << "the folder is quoted: " << remove;
    const std::tuple<const char*, vyx::ctl::Registration, std::string, std::string> cases[] = {
        {"unquoted, with blanks",
         {true, true, service + "/VYXService.exe", ""},
         remove,
         "(register it again: " + remove + ", then " + install + ")"},
        {"not registered", {true, false, "", ""}, install, "(register it with: " + install + ")"},
    };
    for (const auto& [what, registration, fix, text] : cases) {
        CheckReport report = vyx::ctl::checkFolder(service);
        vyx::ctl::checkRegistration(registration, service, report);
        vyx::ctl::completeProblems(report);
        EXPECT_EQ(vyxtest::jsonFails(json(report), "vyxctl-check.schema.json", path("check.json"),
                                     {"problems.0.fix=" + vyx::ctl::jsonString(fix), "problems.0.key=null",
                                      "problems.0.line=null"}),
                  "")
            << what;
        ASSERT_FALSE(report.problems.empty()) << what;
        EXPECT_TRUE(report.problems[0].text.ends_with(text)) << what << ": " << report.problems[0].text;
    }
}

// Each problem names its key and, where its text gives one, the command or
// line that mends it; a byte-order mark is a note on line 1.
TEST_F(CheckTest, JsonProblemsNameTheirKeyAndFix) {
    CheckReport report = check("\xEF\xBB\xBF" + kCommands + "stratcmd=x\nmaxtimeout=abc\n");
    vyx::ctl::checkRegistration(vyx::ctl::Registration{true, false, "", ""}, path(""), report);
    vyx::ctl::completeProblems(report);
    EXPECT_EQ(
        vyxtest::jsonFails(
            json(report), "vyxctl-check.schema.json", path("check.json"),
            {"problems.0.severity=warning", "problems.0.line=null", "problems.0.key=null",
             // With an error install would refuse: the note advises no install.
             "problems.1.severity=note", "problems.1.fix=null",
             "problems.2.severity=note", "problems.2.line=1", "problems.3.key=stratcmd", "problems.3.line=4",
             "problems.3.fix=null", "problems.4.key=maxtimeout", "problems.4.severity=error", "exitCode=2"}),
        "");
}
#endif

} // namespace rights
#endif
