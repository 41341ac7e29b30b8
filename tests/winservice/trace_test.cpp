// Trace log: line layout, file handling per line, the 999-character cut,
// whole lines from concurrent threads, and the bound with its one older file.
#include "support.h"
#include "trace.h"

#include <cstring>
#include <fstream>
#include <thread>

namespace {

using vyxtest::readFile;

class TraceTest : public vyxtest::WrapperTest {};

TEST_F(TraceTest, TracingOffCreatesNoFile) {
    traceOn();
    vyx::settings.debugEnabled = false;
    vyx::traceEnter("main");
    vyx::writeTrace("fixed");
    vyx::traceFormat("n = %d", 1);
    EXPECT_FALSE(std::filesystem::exists(tracePath_));
}

TEST_F(TraceTest, EnterExitAndMessagesMakeExactLines) {
    traceOn();
    vyx::traceEnter("stopVYX");
    vyx::traceFormat("stopVYX seconds = %d\n", 3);
    vyx::traceExit("stopVYX");
    vyx::traceEnter("killProcess");
    vyx::writeTrace("fixed text");
    const std::string expected = "\nEntering vyxService::stopVYX\n"
                                 "stopVYX seconds = 3\n\n"
                                 "Exiting vyxService::stopVYX\n\n"
                                 "\nEntering vyxService::killProcess\n"
                                 "fixed text\n";
    EXPECT_EQ(traceText(), expected);
#ifdef _WIN32
    // Text mode: every line feed, also one inside a message, is stored as CR LF.
    std::string crlf;
    for (char c : expected) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(readFile(tracePath_), crlf);
#else
    EXPECT_EQ(readFile(tracePath_), expected);
#endif
}

TEST_F(TraceTest, FileRemovedBetweenLinesIsCreatedAnew) {
    traceOn();
    vyx::writeTrace("before");
    ASSERT_TRUE(std::filesystem::remove(tracePath_));
    vyx::writeTrace("after");
    EXPECT_EQ(traceText(), "after\n");
}

TEST_F(TraceTest, UnopenablePathDropsLinesQuietly) {
    const std::string unreachable = path("no-such-folder/trace.log");
    std::snprintf(vyx::settings.debugFileName, vyx::kDebugFileNameSize, "%s", unreachable.c_str());
    vyx::settings.debugEnabled = true;
    vyx::traceEnter("main");
    vyx::traceFormat("dropped %s", "too");
    EXPECT_FALSE(std::filesystem::exists(path("no-such-folder")));
    // The next line with a usable path goes through: nothing was latched.
    traceOn();
    vyx::writeTrace("kept");
    EXPECT_EQ(traceText(), "kept\n");
}

TEST_F(TraceTest, LongMessageIsCutTo999Characters) {
    traceOn();
    const std::string longText(5000, 'x');
    vyx::traceFormat("cmd %s", longText.c_str());
    EXPECT_EQ(std::strlen(vyx::traceLine), 999u);
    EXPECT_EQ(traceText(), "cmd " + std::string(995, 'x') + "\n");
}

TEST_F(TraceTest, ConcurrentLinesReachTheFileWholeAndInOrder) {
    traceOn();
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    const std::string payload(200, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLines; ++i) {
                vyx::traceFormat("thread %d line %d %s", t, i, payload.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> lines = traceLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    int next[kThreads] = {};
    for (const std::string& line : lines) {
        int t = -1;
        int i = -1;
        char rest[256] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %255s", &t, &i, rest), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << line;
        EXPECT_EQ(rest, payload) << line;
    }
}

// ---- the bound ----

// Lines of 99 characters: each takes kLine bytes in the file.
#ifdef _WIN32
constexpr std::uint64_t kLine = 101; // text mode: CR LF
#else
constexpr std::uint64_t kLine = 100;
#endif

std::string lineText(const std::string& tag, int i) {
    std::string text = tag + " " + std::to_string(i) + " ";
    return text + std::string(99 - text.size(), 'x');
}

// `count` lines tagged `tag`, as the trace log would write them.
std::string linesOf(const std::string& tag, int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) {
        text += lineText(tag, i) + "\n";
    }
    return text;
}

class TraceBound : public TraceTest {
  protected:
    void TearDown() override {
        vyx::setTraceBoundForTest(0);
        TraceTest::TearDown();
    }
    // What another program writes: in text mode, so its lines take kLine bytes too.
    void writeAsAnotherProgram(const std::string& file, const std::string& text) const {
        std::ofstream(file, std::ios::out | std::ios::trunc) << text;
    }
    void trace(const std::string& tag, int from, int count) const {
        for (int i = from; i < from + count; ++i) {
            vyx::writeTrace(lineText(tag, i).c_str());
        }
    }
    std::string oldPath() const { return tracePath_ + ".1"; }
    std::string oldText() const { return readFile(oldPath(), true); }
};

TEST_F(TraceBound, IsSixteenMebibytesWithOneOlderFile) {
    EXPECT_EQ(vyx::kTraceFileBound, 16u * 1024 * 1024);
    EXPECT_STREQ(vyx::kTraceOldSuffix, ".1");
}

// The file is renamed to ".1" (replacing an older one) at the first line
// that finds it larger than the bound, whoever wrote what it holds.
struct RollCase {
    const char* name;
    int before;  // lines the file holds when this process first writes to it
    int written; // lines this process then writes
    int inOld;   // lines the ".1" file then holds: the file as it was when it passed the bound
    friend void PrintTo(const RollCase& c, std::ostream* out) { *out << c.name; }
};

class TraceRollOver : public TraceBound, public ::testing::WithParamInterface<RollCase> {};

TEST_P(TraceRollOver, AtTheFirstLineThatFindsTheFileLargerThanTheBound) {
    const RollCase& c = GetParam();
    traceOn();
    writeAsAnotherProgram(oldPath(), "an older file\n");
    if (c.before > 0) {
        writeAsAnotherProgram(tracePath_, linesOf("before", 0, c.before));
    }
    vyx::setTraceBoundForTest(10 * kLine);
    trace("line", 0, c.written);
    const std::string all = linesOf("before", 0, c.before) + linesOf("line", 0, c.written);
    const std::size_t cut = static_cast<std::size_t>(c.inOld) * 100; // 100 characters a line in text mode
    EXPECT_EQ(oldText(), all.substr(0, cut));
    EXPECT_EQ(traceText(), all.substr(cut));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TraceRollOver,
    ::testing::Values(RollCase{"NewFile", 0, 15, 11}, // ten lines make the bound, the eleventh passes it
                      RollCase{"SizeLearnedOnce", 5, 15, 11}, // the count starts from the file's size
                      RollCase{"AlreadyLarger", 12, 3, 12}),  // the first line rolls it over
    [](const auto& info) { return std::string(info.param.name); });

// Many short lines: a line's end is as much of its size as its text (LF on
// the host, CR LF in Windows' text mode), so the count that decides when to
// look again holds them too, and the file is rolled over at the first line
// that finds it past the bound, not some lines later.
TEST_F(TraceBound, ManyShortLinesRollOverAtTheBound) {
#ifdef _WIN32
    constexpr std::uint64_t kShort = 3; // "x" CR LF
#else
    constexpr std::uint64_t kShort = 2; // "x" LF
#endif
    constexpr std::uint64_t kBound = 1000;
    constexpr int kLines = 600;
    traceOn();
    vyx::setTraceBoundForTest(kBound);
    for (int i = 0; i < kLines; ++i) {
        vyx::writeTrace("x");
    }
    const std::uint64_t passed = kBound / kShort + 1; // the lines that take the file past the bound
    ASSERT_TRUE(std::filesystem::exists(oldPath()));
    EXPECT_EQ(std::filesystem::file_size(oldPath()), passed * kShort);
    EXPECT_EQ(std::filesystem::file_size(tracePath_), (kLines - passed) * kShort);
}

// Replaced under the running service: a count that says the bound is passed
// makes it look, and a smaller file is not rolled over; a file grown past the
// bound by another program is rolled over within a sixteenth of the bound.
TEST_F(TraceBound, FileReplacedUnderItIsLookedAtBeforeItIsRolledOver) {
    traceOn();
    vyx::setTraceBoundForTest(160 * kLine);
    trace("first", 0, 150);
    writeAsAnotherProgram(tracePath_, "replaced\n");
    trace("line", 0, 20); // 170 lines counted, 21 in the file
    EXPECT_FALSE(std::filesystem::exists(oldPath()));
    EXPECT_EQ(traceText(), "replaced\n" + linesOf("line", 0, 20));

    const std::string large = linesOf("other", 0, 170);
    writeAsAnotherProgram(tracePath_, large); // past the bound, while this process counts 21 lines
    int lines = 0;
    while (!std::filesystem::exists(oldPath()) && lines < 12) {
        trace("after", lines++, 1);
    }
    ASSERT_TRUE(std::filesystem::exists(oldPath())) << "not rolled over after " << lines << " lines";
    EXPECT_EQ(oldText().substr(0, large.size()), large);
}

#ifndef _WIN32
// A line costs no look at the file: the size is counted, not asked for.
TEST_F(TraceBound, LinesAreCountedNotLookedUp) {
    traceOn();
    vyx::setTraceBoundForTest(160 * kLine);
    trace("line", 0, 100);
    EXPECT_LE(host::callCount("stat:trace"), 10);
    EXPECT_GE(host::callCount("stat:trace"), 1);
}

// A rename that fails is no reason to stop tracing: the lines go on to the
// file, and the rename is tried again at a later look, not at every line.
TEST_F(TraceBound, FailedRenameGoesOnAppending) {
    traceOn();
    vyx::setTraceBoundForTest(160 * kLine);
    trace("line", 0, 161);
    host::failCall("rename:trace", ERROR_ACCESS_DENIED, 0, -1);
    trace("line", 161, 30);
    EXPECT_FALSE(std::filesystem::exists(oldPath()));
    EXPECT_EQ(traceText(), linesOf("line", 0, 191));
    EXPECT_GE(host::callCount("rename:trace"), 1);
    EXPECT_LE(host::callCount("rename:trace"), 4);

    host::clearFaults();
    int lines = 0;
    while (!std::filesystem::exists(oldPath()) && lines < 12) {
        trace("line", 191 + lines++, 1);
    }
    EXPECT_EQ(oldText(), linesOf("line", 0, 190 + lines));
    EXPECT_EQ(traceText(), linesOf("line", 190 + lines, 1));
}
#endif

} // namespace
