// Fuzz target: arbitrary bytes as the properties file, read into the settings
// and written back, twice (three times in the one case described below).
//
// Holds that reading and rewriting never crash or overrun (the fuzz build runs
// under AddressSanitizer and UndefinedBehaviorSanitizer), that the rewrite is
// a fixed point (reading the written file and writing it again gives the very
// same bytes), that reading the written file gives back every setting it was
// written from (tracing included, so the next run behaves as this one), and
// that the written file holds nothing but recognised keys in the written
// form: "key=value" lines ending in CR LF. A UTF-8 byte-order mark at the
// start changes nothing that is read, nor does a run of NUL bytes at the end;
// a file that starts with a UTF-16 mark or holds a NUL byte before that run
// gives no setting at all and may not be rewritten. Inputs of odd length are
// rewritten in place the first time (as when no temporary file can be made),
// so that rewrite, written over the input's bytes and cut, must give the
// same bytes as the rewrite through a temporary file.
//
// The files live in a folder of this process's own under /dev/shm, so a run
// costs memory traffic, not disk I/O. Every trace file open is failed through
// the host's fault hook: a fuzzed debuglog line names an arbitrary path, and
// the fuzzer must not create files there. The trace messages are still
// formatted, as they are with tracing on.
#include "win32host/control.h"
#include "scratch.h"
#include "settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const char* const kKeys[] = {"starttime", "maxtimeout", "incrementval", "stopcmd",  "killcmd",
                             "startcmd",  "servername", "debuglog",     "#debuglog"};

struct Folder : fuzzing::ScratchFolder {
    std::string exe, dat;
    Folder() : ScratchFolder("vyx-fuzz-properties") {
        exe = (dir / "VYXService.exe").string();
        dat = (dir / "VYXService.dat").string();
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

[[noreturn]] void abortRun() {
    folder().abortRun();
}

void writeAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
    if (!fuzzing::writeAll(path, data, size)) {
        abortRun();
    }
}

// Every setting the properties file can change.
struct Snapshot {
    std::int32_t starttime, maxtimeout, incrementval, presentKeyCount;
    std::string serviceName, start, stop, kill, serverName, debugFileName;
    bool debugEnabled;
    std::vector<std::string> presentKeys;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    const vyx::ServiceSettings& s = vyx::settings;
    return {s.starttime.load(), s.maxtimeout.load(), s.incrementval, s.presentKeyCount,
            s.SERVICE_NAME,     s.startfullPath,     s.stopfullPath, s.killProcessCmd,
            s.SERVERNAME,       s.debugFileName,     s.debugEnabled, s.presentKeys};
}

// One life's start-up: fresh settings, read the file, write it back (in
// place when asked). Gives the bytes written and the settings they were
// written from.
std::pair<std::string, Snapshot> readAndRewrite(bool inPlace = false) {
    vyx::resetSettings();
    vyx::derivePropFilePath(folder().exe.c_str());
    if (inPlace) {
        host::failCall("fopen:properties-temporary", ERROR_ACCESS_DENIED);
    }
    if (vyx::readProperties() != 0 || vyx::writeProperties() != 0) {
        std::fprintf(stderr, "the properties file could not be read or written\n");
        abortRun();
    }
    return {fuzzing::readAll(folder().dat), snapshot()};
}

// Whether the settings hold a debuglog line whose name is nothing but double quotes.
bool writtenNameIsDropped(const Snapshot& s) {
    const bool onlyQuotes = s.debugFileName.find_first_not_of('"') == std::string::npos;
    return onlyQuotes &&
           std::find(s.presentKeys.begin(), s.presentKeys.end(), "debuglog") != s.presentKeys.end();
}

// Every line "key=value" with a recognised lower-case key and CR LF at its end.
bool inWrittenForm(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view line = text.substr(0, end);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || line.find('\n') != std::string_view::npos) {
            return false;
        }
        bool known = false;
        for (const char* key : kKeys) {
            known = known || line.substr(0, equals) == key;
        }
        if (!known || line.find('=', equals + 1) != std::string_view::npos) {
            return false;
        }
        text.remove_prefix(end + 2);
    }
    return true;
}

// The bytes without the run of NUL bytes at their end.
std::string_view withoutNulRun(std::string_view bytes) {
    const std::size_t end = bytes.find_last_not_of('\0');
    return bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// Whether the file is one the service takes no setting from.
bool notEightBitText(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
           withoutNulRun(bytes).find('\0') != std::string_view::npos;
}

void fail(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr,
                 "%s\n--- first rewrite (%zu bytes) ---\n%s\n--- second rewrite (%zu bytes) ---\n%s\n", what,
                 first.size(), first.c_str(), second.size(), second.c_str());
    abortRun();
}

// Every trace file open fails; the file steps that the host's calls note
// for the tests (what the file held at each sync and write) are forgotten,
// so a long run does not keep them all.
void armFaults() {
    host::clearFaults();
    host::failCall("fopen:trace", ERROR_ACCESS_DENIED, 0, -1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    armFaults();
    folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    armFaults();
    const std::string input(reinterpret_cast<const char*>(data), size);
    writeAll(folder().dat, data, size);
    if (notEightBitText(input)) {
        vyx::resetSettings();
        vyx::derivePropFilePath(folder().exe.c_str());
        const Snapshot defaults = snapshot();
        if (vyx::readProperties() != vyx::kPropertiesNotText || vyx::propertiesRewritable() ||
            !(snapshot() == defaults)) {
            fail("a file that is not 8-bit text gave settings or may be rewritten", input, "");
        }
        return 0;
    }
    const auto [first, read] = readAndRewrite(size % 2 == 1);
    // (Unless what follows the mark would start with a mark of its own: only
    // one is skipped, and a UTF-16 one makes the rest no text.)
    const std::string_view afterMark = std::string_view(input).substr(std::min<std::size_t>(3, size));
    if (input.starts_with("\xEF\xBB\xBF") && !afterMark.starts_with("\xEF\xBB\xBF") &&
        !notEightBitText(afterMark)) {
        writeAll(folder().dat, data + 3, size - 3);
        const auto [unmarked, readUnmarked] = readAndRewrite();
        if (unmarked != first || !(readUnmarked == read)) {
            fail("the file reads otherwise without its UTF-8 byte-order mark", first, unmarked);
        }
    }
    const std::string_view text = withoutNulRun(input);
    if (text.size() < size) {
        writeAll(folder().dat, data, text.size());
        const auto [cut, readCut] = readAndRewrite();
        if (cut != first || !(readCut == read)) {
            fail("the file reads otherwise without the NUL bytes at its end", first, cut);
        }
    }
    if (!inWrittenForm(first)) {
        fail("the rewrite is not in the written form", first, "");
    }
    const auto [second, readBack] = readAndRewrite();
    if (writtenNameIsDropped(read)) {
        // The one written line that does not read back: a debuglog line whose
        // name is nothing but double quotes (only a #debuglog line after it can
        // give it that name). Reading drops a debuglog value of nothing but
        // quotes, so the next file lacks those lines; no Windows file name is
        // made of quotes alone, so no trace was written either way. From there
        // on the file is a fixed point.
        Snapshot expected = read;
        std::erase(expected.presentKeys, std::string("debuglog"));
        expected.presentKeyCount = static_cast<std::int32_t>(expected.presentKeys.size());
        expected.debugEnabled = false;
        if (!(readBack == expected)) {
            fail("the rewrite does not read back as the settings without their debuglog lines", first,
                 second);
        }
        const auto [third, again] = readAndRewrite();
        if (third != second || !(again == readBack)) {
            fail("the rewrite of the rewrite is not a fixed point", second, third);
        }
        return 0;
    }
    if (second != first) {
        fail("the rewrite is not a fixed point", first, second);
    }
    if (!(readBack == read)) {
        fail("the rewrite does not read back as the settings it was written from", first, second);
    }
    return 0;
}
