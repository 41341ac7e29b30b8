// Formats the service's event-log entries from VYXService.exe's message
// table, as Event Viewer does: the program loaded as a data file, the entry's
// event identifier looked up, and the entry's two strings (the service's
// name and the message) inserted.
//
//   vyx_message_table VYXService.exe
//
// Prints one line per check and exits with 0 when all of them hold.
#include "event_log.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

// The text of `id` with `first` and `second` inserted; empty with `error` set when there is none.
std::string format(HMODULE module, DWORD id, const char* first, const char* second, DWORD& error) {
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the inserts are an array of pointer-sized values.
    DWORD_PTR strings[2] = {reinterpret_cast<DWORD_PTR>(first), reinterpret_cast<DWORD_PTR>(second)};
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, module,
        id, 0, reinterpret_cast<LPSTR>(&text), 0, reinterpret_cast<va_list*>(strings));
    error = n == 0 ? GetLastError() : 0;
    std::string result = n == 0 ? "" : std::string(text, n);
    LocalFree(text);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vyx_message_table VYXService.exe\n");
        return 2;
    }
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    expect(module != nullptr, std::string("loads ") + argv[1] + " as a data file");
    if (module == nullptr) {
        return 1;
    }
    struct Case {
        const char* message;
        const char* expected;
    };
    // An error entry, an information entry, and a message whose "%" must stay as it is.
    const Case cases[] = {
        {"CreateProcess startcmd failed w/err 0x00000002",
         "app1Service: CreateProcess startcmd failed w/err 0x00000002"},
        {"Exit ServiceMain", "app1Service: Exit ServiceMain"},
        {"100% done %1", "app1Service: 100% done %1"},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        const std::string text = format(module, vyx::kServiceEventId, "app1Service", c.message, error);
        expect(text == c.expected,
               "event 0xC0020001 reads \"" + text + "\" (error " + std::to_string(error) + ")");
    }
    // The table holds that identifier alone: its neighbours are not found.
    for (DWORD other : {vyx::kServiceEventId - 1, vyx::kServiceEventId + 1, DWORD{1}}) {
        DWORD error = 0;
        const std::string text = format(module, other, "app1Service", "x", error);
        expect(text.empty() && error == ERROR_MR_MID_NOT_FOUND,
               "no text for another identifier (error " + std::to_string(error) + ")");
    }
    FreeLibrary(module);
    return failures == 0 ? 0 : 1;
}
