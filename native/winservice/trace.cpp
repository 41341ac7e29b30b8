// Trace log. One lock makes formatting into traceLine and appending it one
// step, so lines from several threads reach the file whole and unmixed. The
// file is opened, written, flushed and closed for every line; on Windows it is
// a text-mode file (every "\n" stored as CR LF), on the host plain LF.
//
// The bound: the size is learned once (one stat) and then counted from what
// this process appends, so a line costs no extra system call. The file is
// looked at again only when the count says it has passed the bound, or after
// every sixteenth of the bound appended since the last look (another process,
// or an administrator, may have replaced or grown it meanwhile). A look that
// finds it past the bound renames it to "<name>.1", replacing an older one; a
// rename that fails leaves the file as it is and the lines go on to it until
// the next look tries again.
#include "trace.h"

#include "files.h"
#include "lock.h"
#include "print.h"
#include "settings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "win32host/control.h"
#endif

namespace vyx {

char traceLine[kTraceLineSize];

namespace {

// Never destroyed, like the settings: threads trace until the process is gone.
SRWLOCK traceLock = SRWLOCK_INIT; // needs no destruction: threads hold it until the process is gone

// What this process knows of the trace file; guarded by traceLock.
struct TraceFile {
    std::string name;            // the file the counts are for
    bool known = false;          // false: look before the next line
    std::uint64_t size = 0;      // bytes the file holds, as counted
    std::uint64_t untilLook = 0; // bytes to append before the next look
    std::uint64_t bound = kTraceFileBound;
};
TraceFile& current = *new TraceFile;

// The file's size on disk, 0 when it is not there (the next open makes it).
std::uint64_t sizeOnDisk(const char* name) {
#ifdef _WIN32
    struct _stat64 info {};
    return _stat64(name, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
#else
    (void)host::shouldFail("stat:trace"); // counts the looks for the tests
    struct stat info {};
    return ::stat(name, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
#endif
}

// Renames the file to "<name>.1", replacing an older one; false when it failed.
bool rollOver(const std::string& name) {
    const std::string old = name + kTraceOldSuffix;
#ifdef _WIN32
    return MoveFileExA(name.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    if (host::shouldFail("rename:trace")) {
        return false;
    }
    return std::rename(name.c_str(), old.c_str()) == 0;
#endif
}

// Learns the file's size, and rolls it over when it is past the bound.
void look(TraceFile& file) {
    file.size = sizeOnDisk(file.name.c_str());
    if (file.size > file.bound && rollOver(file.name)) {
        file.size = 0;
    }
    const std::uint64_t every = file.bound / 16 + 1;
    // Past the bound still (a failed rename): try again after `every` bytes.
    file.untilLook = file.size > file.bound ? every : std::min(every, file.bound - file.size + 1);
    file.known = true;
}

// The bytes one line takes in the file.
std::uint64_t bytesOf([[maybe_unused]] const char* text, std::size_t length) {
    std::uint64_t bytes = length + 1;
#ifdef _WIN32
    // Text mode stores every line feed as CR LF.
    for (std::size_t i = 0; i < length; ++i) {
        bytes += text[i] == '\n' ? 1 : 0;
    }
    bytes += 1;
#endif
    return bytes;
}

// Appends one line; the caller holds traceLock.
void appendLine(const char* text) {
    if (!settings.debugEnabled) {
        return;
    }
    if (!current.known || current.name != settings.debugFileName) {
        current.name = settings.debugFileName;
        look(current);
    } else if (current.untilLook == 0) {
        look(current);
    }
    std::FILE* file = openFile(settings.debugFileName, FileUse::traceAppend);
    if (file == nullptr) {
        return;
    }
    // Written as it stands: the line is already formatted (traceFormat), and
    // a second pass through printf only to copy it would cost more than the
    // bare open/write/close loop that bounds a trace line.
    const std::size_t length = std::strlen(text);
    std::fwrite(text, 1, length, file);
    std::fputc('\n', file);
    std::fflush(file);
    std::fclose(file);
    const std::uint64_t bytes = bytesOf(text, length);
    current.size += bytes;
    current.untilLook -= std::min(current.untilLook, bytes);
}

} // namespace

void setTraceBoundForTest(std::uint64_t bytes) {
    LockHold hold(traceLock);
    current.bound = bytes == 0 ? kTraceFileBound : bytes;
    current.known = false;
}

void writeTrace(const char* text) {
    LockHold hold(traceLock);
    appendLine(text);
}

void traceFormat(const char* format, ...) {
    LockHold hold(traceLock);
    va_list args;
    va_start(args, format);
    formatTextV(traceLine, kTraceLineSize, format, args);
    va_end(args);
    appendLine(traceLine);
}

void traceEnter(const char* name) {
    traceFormat("\nEntering vyxService::%s", name);
}

void traceExit(const char* name) {
    traceFormat("Exiting vyxService::%s\n", name);
}

} // namespace vyx
