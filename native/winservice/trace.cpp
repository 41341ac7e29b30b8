// Trace log. One lock makes formatting into traceLine and appending it one
// step, so lines from several threads reach the file whole and unmixed. The
// file is opened, written, flushed and closed for every line; on Windows it is
// a text-mode file (every "\n" stored as CR LF), on the host plain LF.
#include "trace.h"

#include "files.h"
#include "settings.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vyx {

char traceLine[kTraceLineSize];

namespace {

// Never destroyed, like the settings: threads trace until the process is gone.
std::mutex& traceLock = *new std::mutex;

// Appends one line; the caller holds traceLock.
void appendLine(const char* text) {
    if (!settings.debugEnabled) {
        return;
    }
    std::FILE* file = openFile(settings.debugFileName, FileUse::traceAppend);
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "%s\n", text);
    std::fflush(file);
    std::fclose(file);
}

} // namespace

void writeTrace(const char* text) {
    std::lock_guard<std::mutex> hold(traceLock);
    appendLine(text);
}

void traceFormat(const char* format, ...) {
    std::lock_guard<std::mutex> hold(traceLock);
    va_list args;
    va_start(args, format);
    std::vsnprintf(traceLine, kTraceLineSize, format, args);
    va_end(args);
    traceLine[kTraceLineSize - 1] = '\0'; // a runtime whose vsnprintf does not terminate on a cut
    appendLine(traceLine);
}

void traceEnter(const char* name) {
    traceFormat("\nEntering vyxService::%s", name);
}

void traceExit(const char* name) {
    traceFormat("Exiting vyxService::%s\n", name);
}

} // namespace vyx
