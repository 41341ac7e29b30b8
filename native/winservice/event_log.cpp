// The event-log channel (see event_log.h). The message is cut to 79
// characters; a "%" in an information text stays a "%".
#include "event_log.h"

#include "settings.h"
#include "trace.h"

#include "print.h"

namespace vyx {
namespace {

constexpr std::size_t kEventMessageSize = 80; // 79 characters and the terminating zero
constexpr std::size_t kTextMessageSize = 512; // 511 characters and the terminating zero

// Writes one entry of `type` with the service's name and `message`; false
// when the event source cannot be registered (nothing is written then).
bool report(WORD type, const char* message) {
    HANDLE source = RegisterEventSourceA(nullptr, settings.SERVICE_NAME.c_str());
    if (source == nullptr) {
        return false;
    }
    LPCSTR strings[2] = {settings.SERVICE_NAME.c_str(), message};
    ReportEventA(source, type, 0, kServiceEventId, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(source);
    return true;
}

} // namespace

void SvcReportEvent(const char* text, DWORD error) {
    traceEnter("SvcReportEvent");
    char message[kEventMessageSize];
    WORD type = EVENTLOG_INFORMATION_TYPE;
    if (error != 0) {
        formatText(message, sizeof message, "%s failed w/err 0x%08lx", text,
                   static_cast<unsigned long>(error));
        type = EVENTLOG_ERROR_TYPE;
    } else {
        formatText(message, sizeof message, "%s", text);
    }
    if (!report(type, message)) {
        return;
    }
    traceExit("SvcReportEvent");
}

void SvcReportText(WORD type, const char* text) {
    char message[kTextMessageSize];
    formatText(message, sizeof message, "%s", text);
    (void)report(type, message);
}

} // namespace vyx
