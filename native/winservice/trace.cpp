// Trace log. One lock makes formatting into traceLine and appending it one
// step, so lines from several threads reach the file whole and unmixed. The
// file is opened, written, flushed and closed for every line; on Windows it is
// a text-mode file (every "\n" stored as CR LF), on the host plain LF.
#include "trace.h"

#include "files.h"
#include "lock.h"
#include "print.h"
#include "settings.h"

#include <cstdarg>
#include <cstdio>

namespace vyx {

char traceLine[kTraceLineSize];

namespace {

// Threads trace until the process is gone; an SRW lock needs no destruction.
SRWLOCK traceLock = SRWLOCK_INIT;

// Appends one line; the caller holds traceLock.
void appendLine(const char* text) {
    if (!settings.debugEnabled) {
        return;
    }
    std::FILE* file = openFile(settings.debugFileName, FileUse::traceAppend);
    if (file == nullptr) {
        return;
    }
    std::fputs(text, file);
    std::fputc('\n', file);
    std::fflush(file);
    std::fclose(file);
}

} // namespace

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
