// Trace log: line layout, file handling per line, the 999-character cut and
// whole lines from concurrent threads.
#include "support.h"
#include "trace.h"

#include <cstring>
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

} // namespace
