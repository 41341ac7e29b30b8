// Times as status shows them (see local_time.h).
#include "local_time.h"

#include "print.h"

#include <cstdint>
#include <ctime>

namespace vyx::ctl {
namespace {

// The local time of `time` (seconds since 1970). glibc's localtime looks at
// the time zone's file anew at every call, localtime_r once: a report of many
// times takes the second.
bool localTime(DWORD time, std::tm& local) {
    const std::time_t t = time;
#ifdef _WIN32
    const std::tm* converted = std::localtime(&t);
    if (converted != nullptr) {
        local = *converted;
    }
    return converted != nullptr;
#else
    return localtime_r(&t, &local) != nullptr;
#endif
}

} // namespace

std::string whenText(DWORD time) {
    if (time == 0) {
        return "in this run";
    }
    std::tm local{};
    char text[32] = "?";
    if (localTime(time, local)) {
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    }
    return text;
}

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

std::optional<std::string> isoTime(DWORD time) {
    if (time == 0) {
        return std::nullopt;
    }
    std::tm l{};
    if (!localTime(time, l)) {
        return std::nullopt;
    }
    const std::int64_t asUtc = daysFromCivil(l.tm_year + 1900, static_cast<unsigned>(l.tm_mon + 1),
                                             static_cast<unsigned>(l.tm_mday)) *
                                   86400 +
                               l.tm_hour * 3600 + l.tm_min * 60 + l.tm_sec;
    const std::int64_t offset = (asUtc - static_cast<std::int64_t>(time)) / 60;
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    char text[40];
    formatText(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", l.tm_year + 1900, l.tm_mon + 1,
               l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, offset < 0 ? '-' : '+',
               static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    return text;
}

} // namespace vyx::ctl
