// Properties file: where it lies, how lines are read into the settings, and
// the normalised CR LF rewrite, byte for byte.
#include "settings.h"
#include "support.h"

namespace {

using vyx::settings;
using vyxtest::readFile;
using vyxtest::writeFile;

struct PathCase {
    const char* started;
    const char* expected;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '[' << c.started << ']';
}

class DerivePropFilePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DerivePropFilePath, ReplacesTheFirstProgramNameOrUsesTheFolder) {
    vyx::resetSettings();
    vyx::derivePropFilePath(GetParam().started);
    EXPECT_EQ(settings.propFilePath, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DerivePropFilePath,
    ::testing::Values(PathCase{"C:\\srv\\bin\\VYXService.exe", "C:\\srv\\bin\\VYXService.dat"},
                      PathCase{"VYXService.exe", "VYXService.dat"},
                      PathCase{"C:\\VYXService.exe\\VYXService.exe", "C:\\VYXService.dat\\VYXService.exe"},
                      PathCase{"..\\VYXService.exe.bak", "..\\VYXService.dat.bak"},
                      // Not started as VYXService.exe: the file beside the program.
                      PathCase{"/opt/srv/vyxservice.exe", "/opt/srv/VYXService.dat"},
                      PathCase{"./bin/VYXService", "./bin/VYXService.dat"},
                      PathCase{"server", "VYXService.dat"}, PathCase{"", "VYXService.dat"}));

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

} // namespace
