// The system C runtime's printf as the programs use it (print.h): every
// format the trace, the event log, the files and vyxctl use prints the bytes
// the C library's own printf prints, a cut line is terminated, and the
// seconds to a tenth read as "%.1f" reads them. Cross-built this runs against
// msvcrt itself under Wine; on the host against the stand-in, which cuts as
// msvcrt does.
#include "print.h"
#include "small_printf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// The C99 lengths (%zu, %hhd) are unknown to the msvcrt format checks of mingw-w64's GCC; its GNU
// format checks know them, and clang's printf checks do.
#ifdef __clang__
#define VYX_GNU_PRINTF printf
#else
#define VYX_GNU_PRINTF gnu_printf
#endif

namespace {

__attribute__((format(printf, 1, 2))) std::string text(const char* format, ...) {
    char buffer[128];
    std::va_list args;
    va_start(args, format);
    vyx::formatTextV(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

TEST(SystemPrintf, EveryFormatInUsePrintsTheSameBytes) {
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {text("%d", 0), "0"},
        {text("%d", INT_MIN), "-2147483648"},
        {text("Process ID %d still active: seconds [%d]", 4242, 7),
         "Process ID 4242 still active: seconds [7]"},
        {text("%lu", 4294967295ul), "4294967295"},
        {text("0x%08lx", 5ul), "0x00000005"},
        {text("0x%08lx", 0xc0000005ul), "0xc0000005"},
        {text("%llu", 18446744073709551615ull), "18446744073709551615"},
        {text("%s", ""), ""},
        {text("%s|%s", "C:\\Program Files\\a b", "100% \xc3\xa9\t"),
         "C:\\Program Files\\a b|100% \xc3\xa9\t"},
        {text("%.*s", 3, "abcdef"), "abc"},
        {text("%.*s", 0, "abc"), ""},
        {text("\nEntering vyxService::%s", "ServiceMain"), "\nEntering vyxService::ServiceMain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(SystemPrintf, CutIsTerminatedAtSizeLessOne) {
    for (const char* line : {"0123456", "01234567", "0123456789"}) {
        char buffer[9];
        std::memset(buffer, 'x', sizeof buffer);
        vyx::formatText(buffer, 8, "%s", line);
        EXPECT_EQ(std::string(buffer), std::string(line).substr(0, 7)) << line;
        EXPECT_EQ(buffer[8], 'x') << "wrote past the size it was given";
    }
}

__attribute__((format(printf, 3, 4))) int raw(char* buffer, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int result = vyx::crtVsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

__attribute__((format(VYX_GNU_PRINTF, 3, 4))) int small(char* buffer, std::size_t size, const char* format,
                                                        ...) {
    std::va_list args;
    va_start(args, format);
    const int result = vyx::smallVsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

// The printf of our own (the Windows on Arm programs print through it) prints what the C library's
// own prints, every conversion, flag, width, precision and length it knows, at their edges; it
// refuses one it does not know.
__attribute__((format(VYX_GNU_PRINTF, 1, 2))) std::string libraryText(const char* format, ...) {
    char buffer[160];
    std::va_list args;
    va_start(args, format);
#ifdef _WIN32
    ::__mingw_vsnprintf(buffer, sizeof buffer, format, args); // the C99 printf linked in, not a DLL's
#else
    std::vsnprintf(buffer, sizeof buffer, format, args);
#endif
    va_end(args);
    return buffer;
}
#define VYX_BOTH(...)                                                                                        \
    { libraryText(__VA_ARGS__), smallText(__VA_ARGS__), #__VA_ARGS__ }

__attribute__((format(VYX_GNU_PRINTF, 1, 2))) std::string smallText(const char* format, ...) {
    char buffer[160];
    std::va_list args;
    va_start(args, format);
    const int length = vyx::smallVsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return length < 0 ? "(refused)" : std::string(buffer, static_cast<std::size_t>(length));
}

TEST(SmallPrintf, PrintsWhatTheCLibraryPrints) {
    const struct {
        std::string want, got;
        const char* call;
    } cases[] = {
        VYX_BOTH("%d|%i|%d", 0, INT_MIN, INT_MAX),
        VYX_BOTH("%u|%x|%X", UINT_MAX, 0xdeadbeefu, 0xdeadbeefu),
        VYX_BOTH("%lu|%08lx|%08lx", 4294967295ul, 5ul, 0xc0000005ul),
        VYX_BOTH("%llu|%lld|%llx", 18446744073709551615ull, LLONG_MIN, 0x123456789abcdefull),
        VYX_BOTH("%zu|%hd|%hu|%hhd|%hhu", sizeof(long long), 70000, 70000, 200, 300),
        VYX_BOTH("[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42),
        VYX_BOTH("[%.3d][%.0d][%.0d][%6.3d][%-6.3d]", 7, 0, 5, -7, 7),
        VYX_BOTH("%02d:%02d:%04d%c%02d", 5, 59, 2026, '+', 0),
        VYX_BOTH("[%*d][%*d][%.*s][%.*s]", 4, 1, -4, 1, 2, "abc", -1, "abc"),
        VYX_BOTH("[%s][%17s][%-4s][%.2s][%.0s]", "", "word", "ab", "abc", "abc"),
        VYX_BOTH("%s|%s", "C:\\Program Files\\a b", "100% \xc3\xa9\t"),
        VYX_BOTH("100%% [%c]", 'x'),
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.call;
    }
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(small(buffer, sizeof buffer, "ab%sd", "c"), 4);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(small(buffer, sizeof buffer, "ab%.1f", 1.0), -1) << "a conversion it does not know";
    EXPECT_STREQ(buffer, "ab");
}
#undef VYX_BOTH

// The raw call keeps the C runtime's contract, which print.h relies on; so does the printf of our
// own, which the Windows on Arm programs take in its place.
TEST(SystemPrintf, RawCallCutsAsMsvcrtDocumentsIt) {
    const struct {
        const char* line;
        int result;
        bool terminated;
    } cases[] = {
        {"abc", 3, true},
        {"abcdefgh", 8, false},    // exactly the size: no room for the zero
        {"abcdefghij", -1, false}, // longer: cut, unterminated, -1
    };
    for (const auto& c : cases) {
        for (const auto call : {raw, small}) {
            char buffer[12];
            std::memset(buffer, 'x', sizeof buffer);
            const int result = call(buffer, 8, "%s", c.line);
            EXPECT_EQ(result, c.result) << c.line;
            const std::size_t stored = std::min<std::size_t>(std::strlen(c.line), 8);
            EXPECT_EQ(std::string(buffer, stored), std::string(c.line, stored)) << c.line;
            EXPECT_EQ(buffer[stored] == '\0', c.terminated) << c.line;
            EXPECT_EQ(buffer[9], 'x') << c.line;
        }
    }
}

TEST(SystemPrintf, SecondsToATenthReadAsPercentPointOneF) {
    const auto expected = [](DWORD ms) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", ms / 1000.0);
        return std::string(buffer);
    };
    // Ties in the double itself (1.25, 0.75) go to even; near ties by the double's side.
    EXPECT_EQ(vyx::secondsToTenth(1250), "1.2");
    EXPECT_EQ(vyx::secondsToTenth(750), "0.8");
    for (DWORD ms = 0; ms < 200000; ++ms) {
        ASSERT_EQ(vyx::secondsToTenth(ms), expected(ms)) << ms;
    }
    for (DWORD ms = 4294967295u; ms > 4294967295u - 20000; --ms) {
        ASSERT_EQ(vyx::secondsToTenth(ms), expected(ms)) << ms;
    }
}

} // namespace
