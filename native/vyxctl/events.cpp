// The event log's read side (see events.h). ReadEventLogA gives whole
// EVENTLOGRECORDs only: a buffer too small for the next one reads nothing
// and names the size needed, and the end of the log is ERROR_HANDLE_EOF.
// A log holds the entries of every source written to it, so each record's
// source name is compared.
#include "events.h"

#include "check_paths.h"

#include <cstring>

namespace vyx::ctl {
namespace {

constexpr DWORD kFirstBufferBytes = 64 * 1024;
constexpr DWORD kMostBufferBytes = 0x7ffff; // the most ReadEventLogA takes
constexpr std::uint64_t kFileTimeAt1970 = 116444736000000000ULL;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000ULL;

// The NUL-ended text at `at` within [at, end), or false when it does not end there.
bool textAt(const BYTE* record, std::size_t at, std::size_t end, std::string& text) {
    if (at > end) {
        return false;
    }
    const void* zero = std::memchr(record + at, 0, end - at);
    if (zero == nullptr) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(record + at), static_cast<const BYTE*>(zero) - (record + at));
    return true;
}

// One record of `length` bytes; false when it is not laid out as documented.
bool parse(const BYTE* record, std::size_t length, LoggedEvent& event) {
    EVENTLOGRECORD head;
    if (length < sizeof(head)) {
        return false;
    }
    std::memcpy(&head, record, sizeof(head));
    event.recordNumber = head.RecordNumber;
    event.time = head.TimeGenerated;
    event.type = head.EventType;
    if (!textAt(record, sizeof(head), length, event.source)) {
        return false;
    }
    event.strings.clear();
    std::size_t at = head.StringOffset;
    for (WORD i = 0; i < head.NumStrings; ++i) {
        std::string text;
        if (!textAt(record, at, length, text)) {
            return false;
        }
        at += text.size() + 1;
        event.strings.push_back(std::move(text));
    }
    return true;
}

bool isSourceOf(const std::string& source, const std::vector<std::string>& sources) {
    for (const std::string& s : sources) {
        if (lowerCase(s) == lowerCase(source)) {
            return true;
        }
    }
    return false;
}

} // namespace

EventRead readEvents(const std::vector<std::string>& sources, DWORD since) {
    EventRead read;
    HANDLE log = OpenEventLogA(nullptr, "Application");
    if (log == nullptr) {
        read.error = GetLastError();
        return read;
    }
    std::vector<BYTE> buf(kFirstBufferBytes);
    for (bool older = false; !older;) {
        DWORD got = 0;
        DWORD needed = 0;
        if (!ReadEventLogA(log, EVENTLOG_BACKWARDS_READ | EVENTLOG_SEQUENTIAL_READ, 0, buf.data(),
                           static_cast<DWORD>(buf.size()), &got, &needed)) {
            const DWORD error = GetLastError();
            if (error == ERROR_INSUFFICIENT_BUFFER && needed > buf.size() && needed <= kMostBufferBytes) {
                buf.resize(needed);
                continue;
            }
            read.error = error == ERROR_HANDLE_EOF ? 0 : error;
            break;
        }
        if (got == 0) {
            break; // nothing read and no error: no further record to come
        }
        for (std::size_t at = 0; at < got && !older;) {
            DWORD length = 0;
            LoggedEvent event;
            if (got - at >= sizeof(DWORD)) {
                std::memcpy(&length, buf.data() + at, sizeof(length));
            }
            if (length < sizeof(EVENTLOGRECORD) || length > got - at ||
                !parse(buf.data() + at, length, event)) {
                read.error = ERROR_INVALID_DATA;
                older = true;
                break;
            }
            at += length;
            older = since != 0 && event.time < since;
            if (!older && isSourceOf(event.source, sources)) {
                read.entries.push_back(std::move(event));
            }
        }
    }
    CloseEventLog(log);
    return read;
}

DWORD processStarted(DWORD processId, DWORD& error) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        error = GetLastError();
        return 0;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    const BOOL known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    error = known ? 0 : GetLastError();
    CloseHandle(process);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    if (!known || ticks < kFileTimeAt1970) {
        error = known ? ERROR_INVALID_DATA : error;
        return 0;
    }
    return static_cast<DWORD>((ticks - kFileTimeAt1970) / kFileTimeTicksPerSecond);
}

} // namespace vyx::ctl
