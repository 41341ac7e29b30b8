// Fuzz target: arbitrary bytes as the properties file of a service folder,
// judged by vyxctl's check.
//
// Holds that the check never crashes or overruns (the fuzz build runs under
// AddressSanitizer and UndefinedBehaviorSanitizer), that it leaves the file
// as it was, that its problems come in line order with line numbers inside
// the file, that a file the service takes no setting from is an error,
// that the exit status follows from the problems (notes leave it 0), and
// that the rights audit gives back every block the security calls handed out.
//
// The folder lives under /dev/shm, as the properties target's does; the
// system and Windows folders are empty folders inside it, so the programs a
// fuzzed command names are looked for on this machine but never run.
#include "check.h"
#include "win32host/control.h"
#include "scratch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// What a cache filled once may hold; a few blocks kept per run pass it within
// a few thousand runs.
constexpr long kBlocksKeptAtMost = 4096;

struct Folder : fuzzing::ScratchFolder {
    std::string dat;
    fuzzing::BlocksLeftBehind heap;
    Folder() : ScratchFolder("vyx-fuzz-check") {
        std::filesystem::create_directories(dir / "system32");
        std::filesystem::create_directories(dir / "windows");
        const std::uint8_t none = 0;
        fuzzing::writeAll((dir / "VYXService.exe").string(), &none, 0);
        dat = (dir / "VYXService.dat").string();
        host::setSystemFolders((dir / "system32").string(), (dir / "windows").string());
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

[[noreturn]] void fail(const char* what) {
    folder().abortRun(what);
}

void checkOne(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (!fuzzing::writeAll(folder().dat, data, size)) {
        fail("the properties file could not be written");
    }

    const vyx::ctl::CheckReport report = vyx::ctl::checkFolder(folder().dir.string());
    if (fuzzing::readAll(folder().dat) != input) {
        fail("the check changed the properties file");
    }
    const int lines = static_cast<int>(std::count(input.begin(), input.end(), '\n')) + 1;
    int previous = 0;
    bool anyError = false;
    bool anyWarning = false;
    for (const vyx::ctl::Problem& p : report.problems) {
        if (p.line < previous || p.line > lines || p.text.empty()) {
            fail("a problem out of line order, past the file's end, or without a text");
        }
        previous = p.line;
        anyError = anyError || p.severity == vyx::ctl::Severity::error;
        anyWarning = anyWarning || p.severity == vyx::ctl::Severity::warning;
    }
    const bool notText = input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF") ||
                         input.find('\0') != std::string::npos;
    if (notText && !anyError) {
        fail("a file that is not 8-bit text is no error");
    }
    const int expected = anyError ? 2 : anyWarning ? 1 : 0;
    if (vyx::ctl::exitStatus(report) != expected) {
        fail("the exit status does not follow from the problems");
    }
    if (host::localAllocations() != 0) {
        fail("a security descriptor or SID text of the rights audit was not freed");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stand-in records every call it is asked (for the tests that read
    // the order back); each run starts that record afresh, as a run of
    // vyxctl starts a process of its own, or the record grows without end.
    // Counted within the run: what the run before left there is freed here.
    folder().heap.runStarts();
    host::clearFaults();
    checkOne(data, size);
    if (folder().heap.afterRun() > kBlocksKeptAtMost) {
        fail("the runs keep allocating memory they never free");
    }
    return 0;
}
