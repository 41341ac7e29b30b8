// How fast the trace log appends lines, beside the floor that its design sets:
// every trace line is one open for appending, one write, one flush and one
// close of the trace file, so a bare loop doing exactly that is the reference.
// Measured for a fixed text (writeTrace) and for a formatted progress line
// (traceFormat, which also formats into traceLine under the trace lock), and
// the cost of a trace call while tracing is off. A traced line also keeps the
// count that bounds the file (no system call of its own: the file is looked
// at once a megabyte), so the ratio to the bare loop shows what the bound costs.
//
// The file lies beside the benchmark (on the host and under Wine alike) and is
// removed before every round and at the end.
//
//   vyx_trace_bench [LINES] [ROUNDS]     (default 20000 lines, 5 rounds; the median round counts)
//
// A trace line and its reference line take their rounds in turn.
#include "platform_name.h"
#include "helpers/self_path.h"
#include "settings.h"
#include "trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The mode the trace log opens its file with: appending, text mode on Windows.
#ifdef _WIN32
constexpr const char* kAppendMode = "a+t";
#else
constexpr const char* kAppendMode = "a+";
#endif

constexpr const char* kFixedText = "Process ID 4242 still active: seconds [17] procStatus [259]";
constexpr const char* kProgressFormat = "Process ID %d still active: seconds [%d]";

std::string traceFile;

// Microseconds per line of `lines` calls of `line(i)`, in a fresh file.
template <typename Line> double oneRound(int lines, Line line) {
    std::remove(traceFile.c_str());
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i) {
        line(i);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / lines;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Pair {
    double measured, reference;
};

// Median microseconds per line of `measured` and of `reference`, their rounds
// taken in turn so that a machine getting slower or faster weighs on both.
template <typename Measured, typename Reference>
Pair inTurn(int lines, int rounds, Measured measured, Reference reference) {
    std::vector<double> m, r;
    for (int i = 0; i < rounds; ++i) {
        m.push_back(oneRound(lines, measured));
        r.push_back(oneRound(lines, reference));
    }
    return {median(m), median(r)};
}

// The reference: open, write, flush, close, nothing else.
template <typename... Args> void bareLine(const char* format, Args... args) {
    std::FILE* f = std::fopen(traceFile.c_str(), kAppendMode);
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", traceFile.c_str());
        std::exit(1);
    }
    std::fprintf(f, format, args...);
    std::fflush(f);
    std::fclose(f);
}

long fileLines() {
    std::FILE* f = std::fopen(traceFile.c_str(), "rb");
    long n = 0;
    for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) {
        n += c == '\n';
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return n;
}

void row(const char* measure, double us) {
    std::printf("| %-44s | %10.0f | %8.2f |\n", measure, 1e6 / us, us);
}

} // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    traceFile = vyxtest::programFolder() + "vyx_trace_bench.log";

    vyx::resetSettings();
    std::snprintf(vyx::settings.debugFileName, vyx::kDebugFileNameSize, "%s", traceFile.c_str());
    vyx::settings.debugEnabled = true;

    // A warm-up round that also makes sure the trace log really writes every line.
    oneRound(lines, [](int) { vyx::writeTrace(kFixedText); });
    if (fileLines() != lines) {
        std::fprintf(stderr, "the trace file holds %ld lines, not %d\n", fileLines(), lines);
        return 1;
    }
    const Pair fixed = inTurn(
        lines, rounds, [](int) { vyx::writeTrace(kFixedText); }, [](int) { bareLine("%s\n", kFixedText); });
    const Pair formatted = inTurn(
        lines, rounds, [](int i) { vyx::traceFormat(kProgressFormat, 4242, i); },
        [](int i) { bareLine("Process ID %d still active: seconds [%d]\n", 4242, i); });
    vyx::settings.debugEnabled = false;
    std::vector<double> offRounds;
    for (int i = 0; i < rounds; ++i) {
        offRounds.push_back(oneRound(lines * 50, [](int) { vyx::writeTrace(kFixedText); }));
    }
    const double off = median(offRounds);
    std::remove(traceFile.c_str());

    const char* platform = benchPlatformName();
    std::printf("trace benchmark, %s, %d lines a round, median of %d rounds\n", platform, lines, rounds);
    std::printf("| %-44s | %10s | %8s |\n", "measure", "lines/s", "us/line");
    std::printf("|----------------------------------------------|------------|----------|\n");
    row("writeTrace, fixed text, tracing on", fixed.measured);
    row("bare open/write/flush/close, same text", fixed.reference);
    row("traceFormat, progress line, tracing on", formatted.measured);
    row("bare open/format/flush/close, same line", formatted.reference);
    row("writeTrace, tracing off", off);
    std::printf("time per line, trace log over bare loop: %.2f (fixed text), %.2f (formatted)\n",
                fixed.measured / fixed.reference, formatted.measured / formatted.reference);
    return 0;
}
