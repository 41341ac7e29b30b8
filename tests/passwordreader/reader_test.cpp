// Unit tests of the password reader, built from the shipped source unit with a stand-in console, input
// and allocator (console_seam.h) and a stand-in JNIEnv (stand_in_jni.h).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "seam_control.h"
#include "stand_in_jni.h"

// The library's hook at the end of the process, called here as the system calls it.
#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);
void endOfProcess() {
    DllMain(nullptr, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
}
#else
extern "C" void loftmeterProcessEnd(void);
void endOfProcess() {
    loftmeterProcessEnd();
}
#endif

namespace {

const std::string unknownKey = "Zephrans_Config.unknownPasswordError";
const std::string scanfKey = "Zephrans_Config.scanf";
const std::string emptyKey = "Zephrans_Config.emptyPassword";
const std::string invalidKey = "Zephrans_Config.invalidPassword";
#ifdef _WIN32
const std::string readStateCall = "GetConsoleMode";
const std::string setStateCall = "SetConsoleMode";
const std::string readStateKey = "Zephrans_Config.GetConsoleMode";
const std::string setStateKey = "Zephrans_Config.SetConsoleMode";
const std::vector<std::string> openingCalls = {"GetStdHandle", "GetConsoleMode", "SetConsoleMode echo-off"};
const std::string waitCall = "getchar echo-off";
#else
const std::string readStateCall = "tcgetattr";
const std::string setStateCall = "tcsetattr";
const std::string readStateKey = "Zephrans_Config.tcgetattr";
const std::string setStateKey = "Zephrans_Config.tcsetattr";
const std::vector<std::string> openingCalls = {"tcgetattr", "tcsetattr echo-off"};
const std::string waitCall = "poll echo-off";
#endif

std::vector<std::string> withOpening(std::vector<std::string> rest) {
    std::vector<std::string> all = openingCalls;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

class Reader : public ::testing::Test {
  protected:
    void SetUp() override {
        seam::reset();
        seam::setConsole(true, true);
    }

    // One call of the Java method readPassword: the bytes of the Java string it made.
    std::string readPassword() {
        jstring s = Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword(jni.env(), nullptr);
        EXPECT_NE(s, nullptr);
        return s == nullptr ? "<null>" : jni.text(s);
    }
    std::string passwordError() {
        jstring s =
            Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError(jni.env(), nullptr);
        EXPECT_NE(s, nullptr);
        return s == nullptr ? "<null>" : jni.text(s);
    }
    // Records the key of a failed console read, one that none of the cases below expect.
    void recordOtherKey() {
        seam::failCall(readStateCall);
        EXPECT_EQ(readPassword(), "");
        EXPECT_EQ(passwordError(), readStateKey);
        seam::reset();
    }

    StandInJni jni;
};

// Runs first: nothing in this process has failed yet.
TEST_F(Reader, PasswordErrorBeforeAnyFailureIsTheUnknownKey) {
    EXPECT_EQ(passwordError(), unknownKey);
    EXPECT_EQ(passwordError(), unknownKey);
}

struct ReadCase {
    const char* name;
    std::string input;
    std::string password; // "" for a failure
    std::string key;      // "" when the key recorded before must stay
    std::string unread;
};

const std::string sixteen = "abcdefghijklmnop";

const ReadCase readCases[] = {
    {"Word", "secret\n", "secret", "", ""},
    {"BlankLinesBeforeTheWord", " \t\n\n   secret\nnext\n", "secret", "", "next\n"},
    {"TwoWordsYieldTheFirstAndDropTheLine", "first second\nnext\n", "first", "", "next\n"},
    {"SixteenCharacters", sixteen + "\nnext\n", sixteen, "", "next\n"},
    {"EndOfInputEndsTheDiscardingAndTheWordCounts", "secret  rest", "secret", "", ""},
    {"EndOfInputBeforeAnyWord", "", "", scanfKey, ""},
    {"OnlyBlanksThenEndOfInput", " \n\t\n", "", scanfKey, ""},
    {"WordStartingWithNulIsEmpty", std::string("\0abc def\nnext\n", 14), "", emptyKey, "next\n"},
#ifdef _WIN32
    {"SeventeenCharactersAreRefused", sixteen + "q\nnext\n", "", invalidKey, "next\n"},
    {"TwentyCharactersAreRefusedAndTheLineDropped", sixteen + "qrst\nnext\n", "", invalidKey, "next\n"},
#else
    {"SeventeenCharactersReturnWhole", sixteen + "q\nnext\n", sixteen + "q", "", "next\n"},
    {"TwentyCharactersAreCutToSeventeen", sixteen + "qrst\nnext\n", sixteen + "q", "", "next\n"},
#endif
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadTable : public Reader, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTable, ReturnsTheWordOrRecordsTheKey) {
    const ReadCase& c = GetParam();
    recordOtherKey();
    seam::setInput(c.input);
    EXPECT_EQ(readPassword(), c.password);
    EXPECT_EQ(passwordError(), c.key.empty() ? readStateKey : c.key);
    EXPECT_EQ(seam::unreadInput(), c.unread);
    EXPECT_EQ(seam::waitsInTheWrongPlace(), 0);
    EXPECT_TRUE(seam::consoleAsSet());
    // Only the recorded key stays on the heap.
    EXPECT_EQ(seam::liveBlocks(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReadTable, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(Reader, ReadsWithTheEchoOffAndPutsTheStateBack) {
#ifdef _WIN32
    const std::vector<std::string> reading = {waitCall};
#else
    const std::vector<std::string> reading = {waitCall, "getchar"};
#endif
    std::vector<std::string> calls = reading;
    calls.push_back(setStateCall + " restore");
    for (const char* input : {"secret word\n", ""}) {
        seam::reset();
        seam::setInput(input);
        EXPECT_EQ(readPassword(), *input == '\0' ? "" : "secret");
        EXPECT_EQ(seam::calls(), withOpening(calls)) << "input '" << input << "'";
        EXPECT_TRUE(seam::consoleAsSet());
    }
}

#ifndef _WIN32
// A read waits for the keyboard in poll alone, never inside getchar, which holds standard input's lock
// while it waits (an ending process takes that lock, so it would wait for a line to be typed), and it
// takes the bytes the stream already holds without waiting: for every way the terminal hands them over,
// empty lines, a word split across several of the terminal's reads, a line left over from a read before,
// and a poll that a signal cut short.
TEST_F(Reader, WaitsForTheKeyboardOnlyOutsideTheStream) {
    struct Terminal {
        bool lineInput;
        std::size_t readSize; // without line input: the most bytes one read of the terminal hands over
    };
    for (Terminal t : {Terminal{true, 0}, Terminal{false, 1}, Terminal{false, 4}, Terminal{false, 100}}) {
        seam::reset();
        seam::setConsole(false, t.lineInput);
        seam::setReadSize(t.readSize);
        seam::setInput("\n\n  first\n" + sixteen + "qrst more\nthird  \nlast");
        seam::failCall("poll", 2);
        for (const std::string& want : std::vector<std::string>{"first", sixteen + "q", "third", "last"})
            EXPECT_EQ(readPassword(), want) << "line input " << t.lineInput << ", read size " << t.readSize;
        EXPECT_EQ(readPassword(), "");
        EXPECT_EQ(passwordError(), scanfKey);
        EXPECT_EQ(seam::waitsInTheWrongPlace(), 0)
            << "line input " << t.lineInput << ", read size " << t.readSize;
        EXPECT_TRUE(seam::consoleAsSet());
    }
}
#endif

struct StartingState {
    bool echo;
    bool lineInput;
};

void PrintTo(const StartingState& s, std::ostream* os) {
    *os << "echo " << s.echo << " line " << s.lineInput;
}

class FromEveryState : public Reader, public ::testing::WithParamInterface<StartingState> {
  protected:
    void SetUp() override {
        Reader::SetUp();
        seam::setConsole(GetParam().echo, GetParam().lineInput);
    }
};

TEST_P(FromEveryState, EveryAttemptLeavesTheConsoleAsFound) {
    for (const char* input : {"secret\n", "", "\n\n"}) {
        seam::setInput(input);
        readPassword();
        EXPECT_TRUE(seam::consoleAsSet()) << "input '" << input << "'";
        EXPECT_FALSE(seam::calls().empty());
        seam::reset();
    }
}

TEST_P(FromEveryState, FailingToReadTheStateTouchesNothing) {
    seam::setInput("secret\n");
    seam::failCall(readStateCall);
    EXPECT_EQ(readPassword(), "");
    EXPECT_EQ(passwordError(), readStateKey);
    EXPECT_EQ(seam::calls().back(), readStateCall);
    EXPECT_EQ(seam::unreadInput(), "secret\n");
    EXPECT_TRUE(seam::consoleAsSet());
}

TEST_P(FromEveryState, FailingToSwitchTheEchoOffReadsNothing) {
    seam::setInput("secret\n");
    seam::failCall(setStateCall);
    EXPECT_EQ(readPassword(), "");
    EXPECT_EQ(passwordError(), setStateKey);
    EXPECT_EQ(seam::calls(), openingCalls);
    EXPECT_EQ(seam::unreadInput(), "secret\n");
    EXPECT_TRUE(seam::consoleAsSet());
}

INSTANTIATE_TEST_SUITE_P(Reader, FromEveryState,
                         ::testing::Values(StartingState{true, true}, StartingState{false, true},
                                           StartingState{false, false}),
                         [](const ::testing::TestParamInfo<StartingState>& info) {
                             return std::string(info.param.echo ? "EchoOn" : "EchoOff") +
                                    (info.param.lineInput ? "LineInput" : "CharacterInput");
                         });

TEST_F(Reader, PasswordErrorKeepsTheLastFailure) {
    seam::setInput("");
    readPassword();
    seam::setInput("secret\n");
    EXPECT_EQ(readPassword(), "secret");
    EXPECT_EQ(passwordError(), scanfKey);

    seam::setInput(std::string("\0\n", 2));
    readPassword();
    EXPECT_EQ(passwordError(), emptyKey);
    EXPECT_EQ(passwordError(), emptyKey);
}

TEST_F(Reader, FailedKeyCopyLeavesNoKeyRecorded) {
    recordOtherKey();
    seam::setInput("");
    seam::failAllocation(1); // the copy of the key
    EXPECT_EQ(readPassword(), "");
    EXPECT_EQ(passwordError(), unknownKey);
    EXPECT_EQ(seam::liveBlocks(), 0u);
}

TEST_F(Reader, FailedResultAllocationGivesTheEmptyString) {
    recordOtherKey();
    seam::setInput("secret\n");
    seam::failAllocation(1); // the copy of the word
    EXPECT_EQ(readPassword(), "");
    EXPECT_EQ(passwordError(), readStateKey);

    seam::setInput("");
    seam::failAllocation(2); // the empty result, after the copy of the key
    EXPECT_EQ(readPassword(), "");
    EXPECT_EQ(passwordError(), scanfKey);
    EXPECT_EQ(seam::liveBlocks(), 1u);
}

TEST_F(Reader, FailedJavaStringIsReturnedAsNullAndTheResultReleased) {
    seam::setInput("secret\n");
    std::size_t blocks = seam::liveBlocks();
    jni.failNext();
    EXPECT_EQ(Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword(jni.env(), nullptr),
              nullptr);
    EXPECT_EQ(seam::liveBlocks(), blocks);
    jni.failNext();
    EXPECT_EQ(Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError(jni.env(), nullptr),
              nullptr);
    EXPECT_TRUE(jni.made().empty());
}

// A successful read frees nothing but copies of the password, so every byte of every block it frees must
// have been wiped, the first and the last one included.
TEST_F(Reader, NoHeapCopyOfThePasswordIsFreedInTheClear) {
    for (const std::string word : {"Wipe5ecret", "x", "p\xC3\xA4ssw\xC3\xB6rd123"}) {
        seam::reset();
        seam::setInput(word + " rest\n");
        std::size_t blocks = seam::liveBlocks();
        EXPECT_EQ(readPassword(), word);
        EXPECT_EQ(seam::liveBlocks(), blocks);
        std::vector<std::string> freed = seam::freedBlocks();
        EXPECT_FALSE(freed.empty()) << word;
        for (const std::string& block : freed)
            EXPECT_EQ(block, std::string(block.size(), '\0')) << word;
    }
}

struct EncodingCase {
    const char* name;
    unsigned codePage; // Windows only: the console input code page
    std::string typed;
    std::string modifiedUtf8; // "" when refused
};

const EncodingCase encodingCases[] = {
    {"Ascii", 65001, "plain", "plain"},
    {"TwoByteCharacters", 65001, "p\xC3\xA4ss\xC3\xB6rd", "p\xC3\xA4ss\xC3\xB6rd"},
    {"ThreeByteCharacter", 65001,
     "\xE2\x82\xAC"
     "1",
     "\xE2\x82\xAC"
     "1"},
    {"BeyondU+FFFFBecomesASurrogatePair", 65001, "a\xF0\x9F\x98\x80", "a\xED\xA0\xBD\xED\xB8\x80"},
    {"LastCharacter", 65001, "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
    // The lowest character of each length, and the same value one byte longer (an overlong form; the one
    // of U+0000 would end the string at the JVM and cut the password short).
    {"LowestTwoByteCharacter", 65001, "a\xC2\x80", "a\xC2\x80"},
    {"LowestThreeByteCharacter", 65001, "a\xE0\xA0\x80", "a\xE0\xA0\x80"},
    {"LowestFourByteCharacter", 65001, "a\xF0\x90\x80\x80", "a\xED\xA0\x80\xED\xB0\x80"},
    {"LoneContinuationByte", 65001,
     "\x80"
     "abc",
     ""},
    {"OverlongForm", 65001, "\xC0\xAF", ""},
    {"OverlongThreeByteNul", 65001, "ab\xE0\x80\x80zz", ""},
    {"OverlongThreeByteForm", 65001, "\xE0\x9F\xBF", ""},
    {"OverlongFourByteNul", 65001, "ab\xF0\x80\x80\x80zz", ""},
    {"OverlongFourByteForm", 65001, "\xF0\x8F\xBF\xBF", ""},
    {"EncodedSurrogate", 65001, "\xED\xA0\x80", ""},
    {"AboveU+10FFFF", 65001, "\xF4\x90\x80\x80", ""},
    {"CutShort", 65001, "ab\xE2\x82", ""},
#ifdef _WIN32
    {"WesternCodePage", 1252, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
    {"OemCodePage", 437,
     "\x81"
     "ber",
     "\xC3\xBC"
     "ber"},
    // Sixteen characters typed, one byte each in the code page: the limit counts those, not the 18 bytes
    // that Java is handed.
    {"SixteenOemCharacters", 437, "p\x84ssw\x94rd12345678", "p\xC3\xA4ssw\xC3\xB6rd12345678"},
    {"SeventeenOemCharacters", 437, "p\x84ssw\x94rd123456789", ""},
#else
    {"SeventeenthByteSplitsACharacter", 0, sixteen + "\xC3\xA4", ""},
#endif
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodingTable : public Reader, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodingTable, JavaGetsModifiedUtf8OrTheWordIsRefused) {
    const EncodingCase& c = GetParam();
    recordOtherKey();
    seam::setCodePage(c.codePage);
    seam::setInput(c.typed + "\n");
    EXPECT_EQ(readPassword(), c.modifiedUtf8);
    EXPECT_EQ(passwordError(), c.modifiedUtf8.empty() ? invalidKey : readStateKey);
    EXPECT_TRUE(seam::consoleAsSet());
}

INSTANTIATE_TEST_SUITE_P(Reader, EncodingTable, ::testing::ValuesIn(encodingCases),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '+', '_');
                             return name;
                         });

// The process ends (Ctrl+C in a JVM, System.exit on another thread) during a read, at each moment of it:
// once the read has published the state it found but before the echo goes off, just after the echo went off,
// while the read waits for input, just before the read puts the state back. The read's thread is held there
// in the stand-in while the end runs on a thread of its own (as the JVM's exit does on Linux), and goes on
// once the end is over or gives way to it. The process may be gone as soon as the end is over, so the
// console must be as the read found it then, and every change after it must be a restore; the read that
// finds the end begun before it waits puts the state back itself and takes no input, and a read that
// starts afterwards leaves the echo alone. On Windows the system stops every other thread before the detach,
// so there the read never goes on after the end; here it does, and must still leave the console as found. The
// end of the process is final, so each case runs in a process of its own.
class EndDuringRead : public Reader, public ::testing::WithParamInterface<std::string> {};

TEST_P(EndDuringRead, LeavesTheStateTheReadFoundAsTheLastChange) {
    const std::string input = "secret\nlater\n";
    const bool beforeTheWait = GetParam().find(setStateCall + " echo-off") != std::string::npos;
    EXPECT_EXIT(
        {
            seam::setInput(input);
            seam::holdAt(GetParam());
            std::thread reader([this] { readPassword(); });
            seam::waitUntilHeld(GetParam());
            seam::holdAt("sched_yield");
            std::atomic<bool> ended{false};
            bool asFound = false;
            std::size_t changesAtEnd = 0;
            std::thread end([&] {
                endOfProcess();
                asFound = seam::consoleAsSet();
                changesAtEnd = seam::changes().size();
                ended = true;
            });
            seam::waitUntilHeld("sched_yield", [&] { return ended.load(); });
            seam::releaseHold(GetParam());
            reader.join();
            // The end may give up waiting for a switch that does not settle, so the read that settles it
            // after the end began must not count on the end's restore: the console is as found before the
            // end goes on.
            bool asFoundByTheRead = seam::consoleAsSet();
            seam::releaseHold("sched_yield");
            end.join();
            std::vector<std::string> changes = seam::changes();
#ifdef _WIN32
            // The stopped reading thread makes no change after the detach; here it goes on.
            bool onlyRestores = true;
            (void)changesAtEnd;
#else
            bool onlyRestores =
                std::all_of(changes.begin() + changesAtEnd, changes.end(),
                            [](const std::string& c) { return c == setStateCall + " restore"; });
#endif
            bool tookNothing = !beforeTheWait || seam::unreadInput() == input;
            bool later = readPassword().empty() && passwordError() == setStateKey && seam::consoleAsSet();
            std::fprintf(
                stderr,
                "as found after the read %d, as found at the end %d, later changes restores %d, as found %d, "
                "input untouched %d, later read left the echo alone %d\n",
                asFoundByTheRead, asFound, onlyRestores, seam::consoleAsSet(), tookNothing, later);
            std::exit(asFoundByTheRead && asFound && onlyRestores && tookNothing && later ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "as found after the read 1, as found at the end 1, later changes restores 1, as found 1, input "
        "untouched 1, later read left the echo alone 1");
}

std::string momentName(const ::testing::TestParamInfo<std::string>& info) {
    static const char* const names[] = {"BeforeTheEchoGoesOff", "AfterTheEchoWentOff", "WhileTheReadWaits",
                                        "BeforeTheRestore"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Reader, EndDuringRead,
                         ::testing::Values("before " + setStateCall + " echo-off", setStateCall + " echo-off",
                                           waitCall, setStateCall + " restore"),
                         momentName);

// Once a read has put its state back, the end of the process touches nothing: the program may have changed
// the terminal since.
TEST_F(Reader, TheEndOfTheProcessAfterAReadTouchesNothing) {
    EXPECT_EXIT(
        {
            seam::setInput("secret\n");
            readPassword();
            seam::reset();
            seam::setConsole(false, false);
            endOfProcess();
            std::fprintf(stderr, "calls %zu, as set %d\n", seam::calls().size(), seam::consoleAsSet());
            std::exit(seam::calls().empty() && seam::consoleAsSet() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "calls 0, as set 1");
}

// The Java virtual machine may enter from any thread: each read takes exactly one line, and
// passwordError always sees a whole key.
TEST_F(Reader, ConcurrentCallsAreSerialised) {
    constexpr int threads = 4, readsEach = 25;
    std::string input;
    std::set<std::string> words;
    for (int i = 0; i < threads * readsEach; ++i) {
        std::string word(1, 'w');
        word += std::to_string(i);
        if (i % 10 == 0)
            word[0] = '\0';
        else
            words.insert(word);
        input += word + " tail\n";
    }
    seam::setInput(std::string("\0\n", 2));
    readPassword();
    seam::setInput(input);
    std::vector<std::vector<std::string>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < readsEach; ++i) {
                got[t].push_back(readPassword());
                std::string key = passwordError();
                EXPECT_EQ(key, emptyKey);
            }
        });
    for (std::thread& t : pool)
        t.join();
    std::multiset<std::string> all;
    for (const auto& g : got)
        all.insert(g.begin(), g.end());
    EXPECT_EQ(all.count(""), static_cast<std::size_t>(threads * readsEach / 10));
    all.erase("");
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), words);
    EXPECT_EQ(all.size(), words.size());
}

} // namespace
