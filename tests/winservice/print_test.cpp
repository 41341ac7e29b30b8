// The system C runtime's printf as the programs use it (print.h): every
// format the trace, the event log, the files and vyxctl use prints the bytes
// the C library's own printf prints, a cut line is terminated, and the
// seconds to a tenth read as "%.1f" reads them. Cross-built this runs against
// msvcrt itself under Wine; on the host against the stand-in, which cuts as
// msvcrt does.
#include "print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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

// The raw call keeps the C runtime's contract, which print.h relies on.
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
        char buffer[12];
        std::memset(buffer, 'x', sizeof buffer);
        const int result = raw(buffer, 8, "%s", c.line);
        EXPECT_EQ(result, c.result) << c.line;
        const std::size_t stored = std::min<std::size_t>(std::strlen(c.line), 8);
        EXPECT_EQ(std::string(buffer, stored), std::string(c.line, stored)) << c.line;
        EXPECT_EQ(buffer[stored] == '\0', c.terminated) << c.line;
        EXPECT_EQ(buffer[9], 'x') << c.line;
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
