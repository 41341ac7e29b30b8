// The event-log channel: one entry per call under SERVICE_NAME, always with
// the event identifier kServiceEventId and two strings, the service's name
// and the message. The message table in VYXService.exe shows both.
#pragma once

#include "win32.h"

namespace vyx {

// dwEventID of every event-log entry (Event Viewer shows its low word, 1).
inline constexpr DWORD kServiceEventId = 0xC0020001;

// One event-log entry under SERVICE_NAME: an information entry with `text`
// when `error` is 0, else an error entry "<text> failed w/err 0x<error>".
void SvcReportEvent(const char* text, DWORD error);

// One event-log entry under SERVICE_NAME of the given type
// (EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE or EVENTLOG_INFORMATION_TYPE)
// whose message is `text` as it is, cut to 511 characters: what the service
// found wrong with a command's outcome or with its own installation.
void SvcReportText(WORD type, const char* text);

} // namespace vyx
