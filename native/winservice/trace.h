// Trace log: the wrapper's record of its own steps, appended line by line to
// the optional trace file named by the settings.
//
// Every message is formatted into the one process-wide `traceLine` and
// appended from it; the file is opened, appended to, flushed and closed for
// each line. Several threads trace, so formatting and appending are one step
// under one lock: use traceFormat (or the fixed-text writeTrace), never a
// separate snprintf into traceLine followed by writeTrace.
//
// The file is bounded: when it is larger than kTraceFileBound at the moment
// a line is to be written, it is renamed to the same name with ".1" appended
// (replacing an older one) and the line goes to a new file. A rename that
// fails is no reason to stop tracing: the lines go on to the old file.
//
// Line ends: on Windows the file is opened in text mode, so every "\n" (also
// one inside a message) is stored as CR LF; the host build writes plain LF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyx {

inline constexpr std::size_t kTraceLineSize = 1000;                 // 999 characters and the terminating zero
inline constexpr std::uint64_t kTraceFileBound = 16u * 1024 * 1024; // 16 MiB
inline constexpr const char* kTraceOldSuffix = ".1";                // the one older file

// The latest message; only the trace log reads it.
extern char traceLine[kTraceLineSize];

// Appends `text` and a line feed to the trace file while tracing is on.
void writeTrace(const char* text);
// "\nEntering vyxService::<name>"
void traceEnter(const char* name);
// "Exiting vyxService::<name>\n"
void traceExit(const char* name);
// Formats printf-style into traceLine (cut to 999 characters) and appends it.
void traceFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests only: the bound in bytes in place of kTraceFileBound (0: that one
// again); the file's size is learned anew at the next line.
void setTraceBoundForTest(std::uint64_t bytes);

} // namespace vyx
