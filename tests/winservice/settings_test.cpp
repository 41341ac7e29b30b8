// Properties file: where it lies, how lines are read into the settings, and
// the normalised CR LF rewrite, byte for byte.
#include "files.h"
#include "settings.h"
#include "support.h"

#include <algorithm>
#include <optional>

#ifdef _WIN32
#include "helpers/held_file.h"
#endif

namespace {

using vyx::settings;
using vyxtest::readFile;
using vyxtest::writeFile;

// A literal's bytes, NUL bytes in it included.
template <std::size_t N> std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

struct PathCase {
    const char* started;
    const char* expected; // null: "VYXService.dat" beside the program's own file
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '[' << c.started << ']';
}

class DerivePropFilePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DerivePropFilePath, ReplacesTheFirstProgramNameOrUsesTheProgramsFolder) {
    vyx::resetSettings();
    vyx::derivePropFilePath(GetParam().started);
    const char* expected = GetParam().expected;
    EXPECT_EQ(settings.propFilePath,
              expected != nullptr ? std::string(expected) : vyxtest::programFolder() + "VYXService.dat");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DerivePropFilePath,
    ::testing::Values(PathCase{"C:\\srv\\bin\\VYXService.exe", "C:\\srv\\bin\\VYXService.dat"},
                      PathCase{"VYXService.exe", "VYXService.dat"},
                      PathCase{"C:\\VYXService.exe\\VYXService.exe", "C:\\VYXService.dat\\VYXService.exe"},
                      PathCase{"..\\VYXService.exe.bak", "..\\VYXService.dat.bak"},
                      // Not started as VYXService.exe (renamed, or a path cut at a
                      // blank): the file beside the program, wherever argv[0] points.
                      PathCase{"/opt/srv/vyxservice.exe", nullptr}, PathCase{"./bin/VYXService", nullptr},
                      PathCase{"C:\\Program", nullptr}, PathCase{"server", nullptr}, PathCase{"", nullptr}));

class PropertiesTest : public vyxtest::WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        vyx::derivePropFilePath(path("VYXService.exe").c_str());
        propPath_ = path("VYXService.dat");
    }

    // Replaces "{dir}" by this test's folder, with its separator.
    std::string inFolder(std::string text) const {
        const std::string folder = path("");
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
            text.replace(at, 5, folder);
        }
        return text;
    }

    std::string propPath_;
};

TEST_F(PropertiesTest, WorkedExampleRewritesFileAndTracesEachKey) {
    const std::string log = tracePath_;
    writeFile(propPath_, "# settings of the service wrapper\n"
                         "ServerName=app1\n"
                         "startcmd=C:\\srv\\bin\\server.bat start app1\n"
                         "stopcmd=C:\\srv\\bin\\server.bat stop app1\n"
                         "killcmd=C:\\srv\\bin\\killserver.bat\n"
                         "maxtimeout=100\n"
                         "incrementval = 5\n"
                         "starttime=45\n"
                         "debuglog=\"" +
                             log + "\"\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    EXPECT_EQ(settings.SERVERNAME, "app1");
    EXPECT_EQ(settings.SERVICE_NAME, "app1Service");
    EXPECT_EQ(settings.incrementval, 10);
    EXPECT_TRUE(settings.debugEnabled);
    EXPECT_EQ(settings.presentKeyCount, 7);
    EXPECT_EQ(settings.presentKeys, (std::vector<std::string>{"servername", "startcmd", "stopcmd", "killcmd",
                                                              "maxtimeout", "starttime", "debuglog"}));

    ASSERT_EQ(vyx::writeProperties(), 0);
    auto fileWith = [&](const char* maxtimeout, const char* starttime) {
        return std::string("servername=app1\r\n"
                           "startcmd=C:\\srv\\bin\\server.bat start app1\r\n"
                           "stopcmd=C:\\srv\\bin\\server.bat stop app1\r\n"
                           "killcmd=C:\\srv\\bin\\killserver.bat\r\n"
                           "maxtimeout=") +
               maxtimeout + "\r\nstarttime=" + starttime + "\r\ndebuglog=\"" + log + "\"\r\n";
    };
    EXPECT_EQ(readFile(propPath_), fileWith("100", "45"));
    const std::vector<std::string> expectedTrace = {"",
                                                    "Entering vyxService::writeProperties",
                                                    "Updating prop file " + propPath_,
                                                    "Updating servername",
                                                    "SERVERNAME = app1",
                                                    "Updating startcmd",
                                                    "startfullPath = C:\\srv\\bin\\server.bat start app1",
                                                    "Updating stopcmd",
                                                    "stopfullPath = C:\\srv\\bin\\server.bat stop app1",
                                                    "Updating killcmd",
                                                    "killProcessCmd = C:\\srv\\bin\\killserver.bat",
                                                    "Updating maxtimeout",
                                                    "maxtimeout = 100",
                                                    "Updating starttime",
                                                    "starttime = 45",
                                                    "Updating debuglog",
                                                    "debugFileName = " + log,
                                                    "Exiting vyxService::writeProperties",
                                                    ""};
    EXPECT_EQ(traceLines(), expectedTrace);

    // The write at stop carries the learned values.
    settings.starttime = 38;
    settings.maxtimeout = 110;
    ASSERT_EQ(vyx::writeProperties(), 0);
    EXPECT_EQ(readFile(propPath_), fileWith("110", "38"));
    // The temporary file of each rewrite is gone.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()),
        2);
}

struct ReadCase {
    const char* name;
    std::string input;
    std::string written; // the file after the rewrite; {dir} stands for the test's folder
    bool debugEnabled = false;
    const char* serviceName = "vyxService";
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ReadCase> readCases() {
    const std::string x502(502, 'x');
    return {
        {"KeyCaseFolded", "StartTime=45\n", "starttime=45\r\n"},
        {"BlankBeforeSeparatorIsPartOfKey", "maxtimeout = 120\n", ""},
        {"LinesWithoutKeyOrValue", "startcmd=\nno separator\n\n===\n=\n", ""},
        {"ValueEndsAtNextSeparator", "startcmd=run.bat -Dmode=safe\n", "startcmd=run.bat -Dmode\r\n"},
        {"LeadingAndDoubledSeparators", "==starttime==40\n", "starttime=40\r\n"},
        {"NumbersByStrtolRules", "starttime=45s\nmaxtimeout=abc\nincrementval=-5\n",
         "starttime=45\r\nmaxtimeout=0\r\nincrementval=-5\r\n"},
        {"NumbersClampedTo32Bits", "starttime=99999999999\nmaxtimeout=-99999999999\nincrementval= \t+7\n",
         "starttime=2147483647\r\nmaxtimeout=-2147483648\r\nincrementval=7\r\n"},
        {"KeysOtherThanAtoZMustMatchExactly", "STARTCMD=a\nst\xC3\x84rttime=1\n", "startcmd=a\r\n"},
        {"DebuglogWithoutQuotesIsWrittenQuoted", "debuglog={dir}t.log\n", "debuglog=\"{dir}t.log\"\r\n",
         true},
        {"DebuglogQuotedComesBackUnchanged", "debuglog=\"\"{dir}t.log\"ignored\n",
         "debuglog=\"{dir}t.log\"\r\n", true},
        {"HashDebuglogKeepsQuotesAndLeavesTracingOff", "#debuglog=\"{dir}t.log\"\n",
         "#debuglog=\"{dir}t.log\"\r\n"},
        {"LaterDebugNameServesBothKeys", "debuglog={dir}a.log\n#debuglog={dir}b.log\n",
         "debuglog=\"{dir}b.log\"\r\n#debuglog={dir}b.log\r\n", true},
        {"DebuglogOfOnlyQuotesChangesNothing", "debuglog=\"\"\"\n", ""},
        {"DebuglogOfOnlyQuotesLeavesTheNameBefore", "#debuglog={dir}a.log\ndebuglog=\"\n",
         "#debuglog={dir}a.log\r\n"},
        {"DebuglogTooLongForQuotesIsWrittenWithout", "debuglog=" + x502 + "\n", "debuglog=" + x502 + "\r\n",
         true},
        {"RepeatedKeyWrittenAtEachPlaceWithLaterValue", "starttime=1\nmaxtimeout=5\nstarttime=3\n",
         "starttime=3\r\nmaxtimeout=5\r\nstarttime=3\r\n"},
        {"ServerNameGivesServiceName", "servername=a\nservername=app1\n",
         "servername=app1\r\nservername=app1\r\n", false, "app1Service"},
        {"LastLineWithoutLineFeed", "starttime=7", "starttime=7\r\n"},
        {"BareAndCarriageReturnLineEnds", "startcmd=a\r\nstopcmd=b\nstarttime=7\r\n",
         "startcmd=a\r\nstopcmd=b\r\nstarttime=7\r\n"},
        {"CarriageReturnElsewhereStays", "startcmd=a\rb\r\r\nstopcmd=c\r",
         "startcmd=a\rb\r\r\nstopcmd=c\r\r\n"},
        {"Utf8ByteOrderMarkIsSkipped", "\xEF\xBB\xBFstarttime=45\nmaxtimeout=7\n",
         "starttime=45\r\nmaxtimeout=7\r\n"},
        {"ByteOrderMarkPastTheStartSpoilsItsKey", "starttime=1\n\xEF\xBB\xBFmaxtimeout=7\n",
         "starttime=1\r\n"},
        {"OnlyOneUtf8MarkIsSkipped", "\xEF\xBB\xBF\xEF\xBB\xBFstarttime=4\nmaxtimeout=7\n",
         "maxtimeout=7\r\n"},
        // The bytes of something that only begins like a mark stay in the first key.
        {"TwoBytesOfAUtf8MarkStay", "\xEF\xBBstarttime=4\nmaxtimeout=7\n", "maxtimeout=7\r\n"},
        {"OneByteOfAUtf16MarkStays", "\xFFstarttime=4\n", ""},
        {"OtherHalfOfAUtf16MarkStays", "\xFEstarttime=4\n", ""},
        {"EveryRecognisedLineIsListedPastEight",
         "starttime=1\nmaxtimeout=2\nincrementval=3\nstopcmd=s\nkillcmd=k\nstartcmd=r\nservername=n\n"
         "#debuglog=d\nstarttime=4\nmaxtimeout=5\n",
         "starttime=4\r\nmaxtimeout=5\r\nincrementval=3\r\nstopcmd=s\r\nkillcmd=k\r\nstartcmd="
         "r\r\nservername=n\r\n"
         "#debuglog=d\r\nstarttime=4\r\nmaxtimeout=5\r\n",
         false, "nService"},
        {"LineOf511CharactersAppliedWhole", "startcmd=" + x502 + "\r\n", "startcmd=" + x502 + "\r\n"},
        {"LongerLineCutAndItsRestSkipped", "startcmd=" + x502 + "starttime=9\nmaxtimeout=5\n",
         "startcmd=" + x502 + "\r\nmaxtimeout=5\r\n"},
        // What a crash during a write leaves: the file's length reached the
        // disk, its last bytes did not. The text before the run is read.
        {"NulRunToTheEndEndsTheText", "servername=app1\nstarttime=45\n" + std::string(300, '\0'),
         "servername=app1\r\nstarttime=45\r\n", false, "app1Service"},
        {"NulRunEndsTheLastLine", "starttime=45\r\nmaxtimeout=1" + std::string(3, '\0'),
         "starttime=45\r\nmaxtimeout=1\r\n"},
        {"NulRunAfterACarriageReturn", "starttime=45\r" + std::string(1, '\0'), "starttime=45\r\n"},
        {"OneNulAtTheEnd", "\xEF\xBB\xBFstarttime=45\n" + std::string(1, '\0'), "starttime=45\r\n"},
        {"NulRunInTheSkippedRestOfALongLine", "startcmd=" + x502 + "xxx" + std::string(9, '\0'),
         "startcmd=" + x502 + "\r\n"},
        {"NothingButNulBytes", std::string(64, '\0'), ""},
    };
}

class ReadingCases : public PropertiesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadingCases, ReadAndRewrite) {
    const ReadCase& c = GetParam();
    writeFile(propPath_, inFolder(c.input));
    ASSERT_EQ(vyx::readProperties(), 0);
    EXPECT_EQ(settings.debugEnabled, c.debugEnabled);
    EXPECT_EQ(settings.SERVICE_NAME, c.serviceName);
    EXPECT_EQ(settings.presentKeyCount, static_cast<std::int32_t>(settings.presentKeys.size()));
    ASSERT_EQ(vyx::writeProperties(), 0);
    EXPECT_EQ(readFile(propPath_), inFolder(c.written));
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadingCases, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Files that are not 8-bit text: no setting is taken from them, and neither
// rewrite may replace them.
struct NotTextCase {
    const char* name;
    std::string bytes;
};

std::string utf16(std::string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

std::vector<NotTextCase> notTextCases() {
    return {
        {"Utf16LittleEndian", utf16("servername=app1\r\nstarttime=45\r\n", false)},
        {"Utf16BigEndian", utf16("servername=app1\r\nstarttime=45\r\n", true)},
        {"Utf16MarkAlone", "\xFF\xFE"},
        {"NulInTheLastLine", std::string("servername=app1\nstarttime=45\0\n", 30)},
        {"NulInTheSkippedRestOfALongLine",
         "servername=app1\nstartcmd=" + std::string(600, 'x') + std::string(1, '\0') + "\nstarttime=45\n"},
        {"NulAfterAUtf8Mark", std::string("\xEF\xBB\xBFservername=app1\0\n", 20)},
        // Only a run that lasts to the end is the end of the text.
        {"NulRunWithALineEndAfterIt", "servername=app1\nstarttime=45" + std::string(4, '\0') + "\r\n"},
        {"NulRunsWithTextBetween", "servername=app1" + std::string(2, '\0') + "x" + std::string(2, '\0')},
        {"Utf16MarkWithNulRun", "\xFF\xFE" + std::string(8, '\0')},
    };
}

class NotEightBitText : public PropertiesTest, public ::testing::WithParamInterface<NotTextCase> {};

TEST_P(NotEightBitText, GivesNoSettingAndMayNotBeRewritten) {
    writeFile(propPath_, GetParam().bytes);
    EXPECT_EQ(vyx::readProperties(), vyx::kPropertiesNotText);
    EXPECT_FALSE(vyx::propertiesRewritable());
    EXPECT_EQ(settings.SERVICE_NAME, "vyxService");
    EXPECT_EQ(settings.starttime.load(), 30);
    EXPECT_TRUE(settings.presentKeys.empty());
    EXPECT_EQ(readFile(propPath_), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, NotEightBitText, ::testing::ValuesIn(notTextCases()),
                         [](const ::testing::TestParamInfo<NotTextCase>& info) { return info.param.name; });

// What the administrator finds after the stop: the rewrite starts from the
// file as it is then, and the learned timings replace only the values that
// the file still holds as the service read them at its start.
struct StopCase {
    const char* name;
    std::optional<std::string> atStart; // none: there is no file
    std::optional<std::string> atStop;  // the file as the administrator left it; none: gone
    std::int32_t starttime, maxtimeout; // learned while the service ran
    std::string after;                  // the file after the stop's rewrite
    int result = 0;                     // of that rewrite
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kAtStart = "# app1\nServerName=app1\nstartcmd=run start\nstarttime=45\nmaxtimeout=100\n";
const std::string kWritten = "servername=app1\r\nstartcmd=run start\r\nstarttime=45\r\nmaxtimeout=100\r\n";

std::vector<StopCase> stopCases() {
    const std::string learned = "servername=app1\r\nstartcmd=run start\r\nstarttime=38\r\nmaxtimeout=110\r\n";
    return {
        {"UntouchedFileGetsTheLearnedValues", kAtStart, kWritten, 38, 110, learned},
        {"UnchangedValuesTakeTheLearnedOnesWhateverElseChanged", kAtStart,
         "servername=app1\nstartcmd=run start\n# note\nstarttime=45\r\nmaxtimeout=100", 38, 110, learned},
        {"EditedMaxtimeoutIsKept", kAtStart,
         "servername=app1\r\nstartcmd=run start\r\nstarttime=45\r\nmaxtimeout=300\r\n", 38, 110,
         "servername=app1\r\nstartcmd=run start\r\nstarttime=38\r\nmaxtimeout=300\r\n"},
        {"EditedStarttimeIsKept", kAtStart,
         "servername=app1\r\nstartcmd=run start\r\nstarttime=20\r\nmaxtimeout=100\r\n", 38, 110,
         "servername=app1\r\nstartcmd=run start\r\nstarttime=20\r\nmaxtimeout=110\r\n"},
        {"EditedCommandLineIsKept", kAtStart,
         "servername=app1\r\nstartcmd=cmd /c C:\\srv\\start.bat\r\nstarttime=45\r\nmaxtimeout=100\r\n", 38,
         110, "servername=app1\r\nstartcmd=cmd /c C:\\srv\\start.bat\r\nstarttime=38\r\nmaxtimeout=110\r\n"},
        {"AddedKeysStayAndAnAddedLearnedKeyKeepsItsValue", "startcmd=run start\n",
         "startcmd=run start\r\nkillcmd=kill app1\r\nstarttime=30\r\nincrementval=5\r\n", 38, 110,
         "startcmd=run start\r\nkillcmd=kill app1\r\nstarttime=30\r\nincrementval=5\r\n"},
        {"RemovedLinesStayRemoved", kAtStart, "servername=app1\r\nstarttime=45\r\n", 38, 110,
         "servername=app1\r\nstarttime=38\r\n"},
        {"ReorderedLinesAreWrittenInTheirNewOrder", kAtStart,
         "maxtimeout=100\r\nstarttime=45\r\nservername=app1\r\n", 38, 110,
         "maxtimeout=110\r\nstarttime=38\r\nservername=app1\r\n"},
        {"ChangedServerNameIsKept", kAtStart,
         "servername=app2\r\nstartcmd=run start\r\nstarttime=45\r\nmaxtimeout=100\r\n", 38, 110,
         "servername=app2\r\nstartcmd=run start\r\nstarttime=38\r\nmaxtimeout=110\r\n"},
        {"ByteOrderMarkAndBareLineFeedsAtTheStop", kAtStart,
         "\xEF\xBB\xBFservername=app1\nstartcmd=run start\nstarttime=45\nmaxtimeout=200\n", 38, 110,
         "servername=app1\r\nstartcmd=run start\r\nstarttime=38\r\nmaxtimeout=200\r\n"},
        {"NulRunAtTheEndIsDropped", kAtStart, kWritten + std::string(40, '\0'), 38, 110, learned},
        {"FileCreatedWhileRunningIsTheAdministrators", std::nullopt, "starttime=45\nmaxtimeout=100\n", 38,
         110, "starttime=45\r\nmaxtimeout=100\r\n"},
        {"GoneFileIsWrittenFromWhatTheServiceRead", kAtStart, std::nullopt, 38, 110, learned},
        {"Utf16FileIsLeftAlone", kAtStart, utf16("servername=app1\r\nstarttime=45\r\n", false), 38, 110,
         utf16("servername=app1\r\nstarttime=45\r\n", false), 1},
        {"FileWithANulByteIsLeftAlone", kAtStart, bytes("servername=app1\0\r\nstarttime=45\r\n"), 38, 110,
         bytes("servername=app1\0\r\nstarttime=45\r\n"), 1},
    };
}

class StopRewrite : public PropertiesTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRewrite, KeepsWhatTheAdministratorChanged) {
    const StopCase& c = GetParam();
    traceOn();
    if (c.atStart) {
        writeFile(propPath_, *c.atStart);
    }
    ASSERT_EQ(vyx::readProperties(), c.atStart ? 0 : 1);
    ASSERT_EQ(vyx::writeProperties(), 0);
    const std::string serviceName = settings.SERVICE_NAME;
    if (c.atStop) {
        writeFile(propPath_, *c.atStop);
    } else {
        std::filesystem::remove(propPath_);
    }
    settings.starttime = c.starttime;
    settings.maxtimeout = c.maxtimeout;
    EXPECT_EQ(vyx::writeProperties(), c.result);
    EXPECT_EQ(readFile(propPath_), c.after);
    EXPECT_EQ(settings.SERVICE_NAME, serviceName) << "the running service keeps its own settings";
    EXPECT_EQ(settings.starttime.load(), c.starttime);
    EXPECT_EQ(settings.maxtimeout.load(), c.maxtimeout);
    if (c.result != 0) {
        const std::string tail = "\nProp file " + propPath_ +
                                 " is not 8-bit text; not rewritten\nExiting vyxService::writeProperties\n\n";
        EXPECT_TRUE(traceText().ends_with(tail)) << traceText();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, StopRewrite, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A value the service wrote itself is its own: the next rewrite replaces it
// with what it learned since, as it replaces the value it read.
TEST_F(PropertiesTest, ValueTheServiceWroteIsReplacedByTheNextOne) {
    writeFile(propPath_, "starttime=45\nmaxtimeout=100\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    for (const std::int32_t learned : {38, 40, 45}) {
        settings.starttime = learned;
        ASSERT_EQ(vyx::writeProperties(), 0);
        EXPECT_EQ(readFile(propPath_), "starttime=" + std::to_string(learned) + "\r\nmaxtimeout=100\r\n");
    }
}

#ifndef _WIN32
// A file that is there but cannot be read at the rewrite is left as it is.
// (Only the host stand-in fails an open on demand.)
TEST_F(PropertiesTest, FileUnreadableAtTheRewriteIsLeftAlone) {
    traceOn();
    writeFile(propPath_, "starttime=45\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    host::failCall("fopen:properties-read", ERROR_ACCESS_DENIED);
    settings.starttime = 38;
    EXPECT_EQ(vyx::writeProperties(), 1);
    EXPECT_EQ(readFile(propPath_), "starttime=45\n");
    EXPECT_EQ(traceLines(),
              (std::vector<std::string>{"", "Entering vyxService::writeProperties",
                                        "Prop file " + propPath_ + " cannot be read; not rewritten",
                                        "Exiting vyxService::writeProperties", ""}));
}

// Both ways of the rewrite, from the file as it is, in a folder whose name
// holds a blank and a character beyond ASCII.
TEST_F(PropertiesTest, RewriteInAFolderWithABlankAndAnUmlaut) {
    const std::string folder = path("srv b\xC3\xA4");
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/VYXService.dat";
    for (const bool inPlace : {false, true}) {
        vyx::resetSettings();
        vyx::derivePropFilePath((folder + "/VYXService.exe").c_str());
        writeFile(file, "startcmd=run\nstarttime=45\n");
        ASSERT_EQ(vyx::readProperties(), 0);
        writeFile(file, "startcmd=run \xC3\xA4\nstarttime=45\n");
        if (inPlace) {
            host::failCall("fopen:properties-temporary", ERROR_ACCESS_DENIED);
        }
        settings.starttime = 38;
        ASSERT_EQ(vyx::writeProperties(), 0);
        EXPECT_EQ(readFile(file), "startcmd=run \xC3\xA4\r\nstarttime=38\r\n") << inPlace;
    }
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}
#endif

// The split that the service applies, line by line, as the check sees it.
TEST_F(PropertiesTest, ScanGivesEachLineAsTheServiceSplitsIt) {
    writeFile(propPath_, "\xEF\xBB\xBF# note\r\nStartCmd=run.bat -Dmode=safe\n==starttime==40\nstopcmd=\n" +
                             std::string(520, 'k') + "\nmaxtimeout = 5");
    std::FILE* file = std::fopen(propPath_.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<vyx::PropertyLine> lines;
    const vyx::PropertiesScan scan =
        vyx::scanProperties(file, [&lines](const vyx::PropertyLine& line) { lines.push_back(line); });
    std::fclose(file);
    EXPECT_EQ(scan.encoding, vyx::PropertiesEncoding::utf8Bom);
    EXPECT_EQ(scan.nulLine, 0);
    ASSERT_EQ(lines.size(), 6u);
    struct Want {
        std::string text, key, value;
        bool applies, cut, overlong;
    };
    const Want want[] = {
        {"# note", "", "", false, false, false},
        {"StartCmd=run.bat -Dmode=safe", "StartCmd", "run.bat -Dmode", true, true, false},
        {"==starttime==40", "starttime", "40", true, false, false},
        {"stopcmd=", "stopcmd", "", false, false, false},
        {std::string(511, 'k'), "", "", false, false, true},
        {"maxtimeout = 5", "maxtimeout ", " 5", true, false, false},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].number, static_cast<int>(i) + 1);
        EXPECT_EQ(lines[i].text, want[i].text);
        EXPECT_EQ(lines[i].key, want[i].key);
        EXPECT_EQ(lines[i].value, want[i].value);
        EXPECT_EQ(lines[i].applies, want[i].applies);
        EXPECT_EQ(lines[i].valueCut, want[i].cut);
        EXPECT_EQ(lines[i].overlong, want[i].overlong);
    }
    EXPECT_TRUE(vyx::isPropertyKey("StartCmd") && vyx::isPropertyKey("#DEBUGLOG"));
    EXPECT_FALSE(vyx::isPropertyKey("maxtimeout ") || vyx::isPropertyKey("st\xC3\x84rttime"));
}

// Only a whole mark is taken from the start; the bytes of one that is not
// whole stay the first bytes of the first line.
TEST_F(PropertiesTest, ScanTakesOnlyAWholeMarkFromTheStart) {
    struct Case {
        std::string bytes;
        vyx::PropertiesEncoding encoding;
        std::string firstLine;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFx=1", vyx::PropertiesEncoding::utf8Bom, "x=1"},
        {"\xEF\xBB\xBF", vyx::PropertiesEncoding::utf8Bom, ""},
        {"\xEF\xBBx=1", vyx::PropertiesEncoding::text, "\xEF\xBBx=1"},
        {"\xEF\xBB", vyx::PropertiesEncoding::text, "\xEF\xBB"},
        {"\xEFx=1", vyx::PropertiesEncoding::text, "\xEFx=1"},
        {"\xFF\xBB\xBF", vyx::PropertiesEncoding::text, "\xFF\xBB\xBF"},
        {"\xFEx", vyx::PropertiesEncoding::text, "\xFEx"},
        {"\xFE\xFF", vyx::PropertiesEncoding::utf16be, ""},
        {"x", vyx::PropertiesEncoding::text, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        writeFile(propPath_, c.bytes);
        std::FILE* file = std::fopen(propPath_.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<std::string> texts;
        const vyx::PropertiesScan scan = vyx::scanProperties(
            file, [&texts](const vyx::PropertyLine& line) { texts.push_back(line.text); });
        std::fclose(file);
        EXPECT_EQ(scan.encoding, c.encoding);
        EXPECT_EQ(texts.empty() ? "" : texts[0], c.firstLine);
    }
}

// Where the NUL bytes are: the first line that holds one with text after it,
// and the line in which a run of them to the end of the file begins.
TEST_F(PropertiesTest, ScanNamesTheFirstNulLineAndTheRunAtTheEnd) {
    struct Case {
        std::string bytes;
        int nulLine, trailingNulLine;
        std::size_t trailingNuls;
    };
    const Case cases[] = {
        {bytes("a=1\nb\0=2\nc=3\nd\0\0=4\n"), 2, 0, 0},
        {bytes("a=1\nb=2\0\0\r\n\0"), 2, 3, 1},
        {"a=1\nb=2" + std::string(5, '\0'), 0, 2, 5},
        {"a=1\n" + std::string(5, '\0'), 0, 2, 5},
        {std::string(3, '\0'), 0, 1, 3},
        {"a=1\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        writeFile(propPath_, c.bytes);
        std::FILE* file = std::fopen(propPath_.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        const vyx::PropertiesScan scan = vyx::scanProperties(file, [](const vyx::PropertyLine&) {});
        std::fclose(file);
        EXPECT_EQ(scan.nulLine, c.nulLine);
        EXPECT_EQ(scan.trailingNulLine, c.trailingNulLine);
        EXPECT_EQ(scan.trailingNuls, c.trailingNuls);
        EXPECT_EQ(scan.encoding,
                  c.nulLine > 0 ? vyx::PropertiesEncoding::nulBytes : vyx::PropertiesEncoding::text);
    }
}

TEST_F(PropertiesTest, MissingFileGivesDefaultsAndAnEmptyFile) {
    EXPECT_EQ(vyx::readProperties(), 1);
    EXPECT_FALSE(vyx::propFileExists());
    EXPECT_EQ(settings.starttime.load(), 30);
    EXPECT_EQ(settings.maxtimeout.load(), 100);
    EXPECT_EQ(settings.incrementval, 10);
    EXPECT_EQ(settings.SERVICE_NAME, "vyxService");
    EXPECT_TRUE(settings.startfullPath.empty() && settings.SERVERNAME.empty());
    EXPECT_FALSE(settings.debugEnabled);
    EXPECT_EQ(vyx::writeProperties(), 0);
    EXPECT_TRUE(vyx::propFileExists());
    EXPECT_EQ(readFile(propPath_), "");
}

TEST_F(PropertiesTest, LearnedValueWithoutItsKeyIsNotWritten) {
    writeFile(propPath_, "maxtimeout=100\n");
    ASSERT_EQ(vyx::readProperties(), 0);
    settings.starttime = 38;
    settings.maxtimeout = 110;
    ASSERT_EQ(vyx::writeProperties(), 0);
    EXPECT_EQ(readFile(propPath_), "maxtimeout=110\r\n");
}

TEST_F(PropertiesTest, UnwritableFolderLeavesOnlyTheEnteringLine) {
    traceOn();
    vyx::derivePropFilePath(path("missing/VYXService.exe").c_str());
    EXPECT_EQ(vyx::writeProperties(), 1);
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"", "Entering vyxService::writeProperties"}));
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

#ifdef _WIN32
// The rewrite against Windows' own file rules, which the host build only
// models: sharing modes and the read-only attribute.
class WindowsRewrite : public PropertiesTest {
  protected:
    void SetUp() override {
        PropertiesTest::SetUp();
        traceOn();
        writeFile(propPath_, "starttime=45\n");
        ASSERT_EQ(vyx::readProperties(), 0);
        vyx::settings.starttime = 38;
    }
    void TearDown() override {
        SetFileAttributesA(propPath_.c_str(), FILE_ATTRIBUTE_NORMAL); // so that the folder can go
        PropertiesTest::TearDown();
    }
    // The names in the test's folder.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            all.push_back(entry.path().filename().string());
        }
        std::sort(all.begin(), all.end());
        return all;
    }
};

// Another process holds the file open as Java's FileInputStream does: the
// replace step fails with a sharing violation, so the file is rewritten in
// place, and traced as a rewrite.
TEST_F(WindowsRewrite, FileHeldWithoutDeleteSharingIsRewrittenInPlace) {
    vyxtest::HeldFile holder(propPath_);
    ASSERT_TRUE(holder.held());
    writeFile(path("other"), "x");
    ASSERT_FALSE(vyx::replaceFile(path("other"), propPath_)) << "held, the file cannot be replaced";
    std::filesystem::remove(path("other"));

    EXPECT_EQ(vyx::writeProperties(), 0);
    EXPECT_EQ(readFile(propPath_), "starttime=38\r\n");
    holder.release();
    EXPECT_EQ(names(), (std::vector<std::string>{"VYXService.dat", "trace.log"})) << "no temporary file left";
    EXPECT_EQ(traceLines(),
              (std::vector<std::string>{"", "Entering vyxService::writeProperties",
                                        "Updating prop file " + propPath_, "Updating starttime",
                                        "starttime = 38", "Exiting vyxService::writeProperties", ""}));
}

// Held so, a file whose new content is shorter is written over and then
// cut to its new length.
TEST_F(WindowsRewrite, FileHeldWithoutDeleteSharingIsCutToItsNewLength) {
    writeFile(propPath_, "# a long comment that the rewrite drops\nstarttime=45\n");
    vyxtest::HeldFile holder(propPath_);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(vyx::writeProperties(), 0);
    EXPECT_EQ(readFile(propPath_), "starttime=38\r\n");
    holder.release();
    EXPECT_EQ(names(), (std::vector<std::string>{"VYXService.dat", "trace.log"}));
}

// A read-only file is left as it is, attribute and all, with the result and
// the trace of a file that cannot be opened for writing.
TEST_F(WindowsRewrite, ReadOnlyFileIsNotRewritten) {
    ASSERT_TRUE(SetFileAttributesA(propPath_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(vyx::writeProperties(), 1);
    EXPECT_EQ(readFile(propPath_), "starttime=45\n");
    EXPECT_NE(GetFileAttributesA(propPath_.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"VYXService.dat", "trace.log"}));
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"", "Entering vyxService::writeProperties"}));
}
#endif

} // namespace
