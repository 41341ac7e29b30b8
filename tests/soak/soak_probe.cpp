// vyx_soak_probe: the sample server's start and stop commands in the soak
// run, which also count what the process that launched them, the service,
// holds at that moment.
//
//   vyx_soak_probe LOG TAG MS[,MS...]
//       appends "TAG pid P handles H threads T files F processes X threadhandles Y"
//       for its parent process to LOG (F: its handles on the properties file or
//       the trace file; X, Y: its handles on processes and on threads),
//       then sleeps and exits 0. The k-th run with this TAG (k = the TAG lines
//       LOG held before) sleeps the k-th MS of the list, taken round, so one
//       command line in the properties file gives each cycle its own duration.
//   vyx_soak_probe calibrate
//       opens 8 events, a file trace.log in the temporary folder and starts 2
//       threads in itself, prints "handles +H threads +T files +F" as the
//       counters saw it: +11, +2 and +1 when they can see a leak.
//   vyx_soak_probe control NAME N
//       sends N interrogate controls to service NAME; exit 1 when one is refused.
//
// Handles: Wine reports no handle count (GetProcessHandleCount gives 0, the
// process list a fixed number), so the probe counts the handles that the
// parent's table really holds by duplicating every handle value in turn.
// Files: among those handles, the ones on a file named VYXService.dat or
// trace.log. Threads: the parent's entry in the system's process list. A
// reading is the lowest of three taken a little apart, so a file the service
// holds open for a moment (its trace file, for one line) does not count,
// while a handle that stays open does.
#include <windows.h>

#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Handle values are multiples of 4; the service holds a few dozen, so a leak
// shows long before its handles climb past this bound.
constexpr ULONG_PTR kHighestHandleValue = 0x4000;

struct ProcessEntry {
    DWORD parent = 0;
    ULONG threads = 0;
    bool found = false;
};

ProcessEntry entryOf(DWORD pid) {
    std::vector<unsigned char> buffer(1 << 20);
    ULONG needed = 0;
    NTSTATUS status;
    while ((status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &needed)) ==
           static_cast<NTSTATUS>(0xC0000004L)) { // STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 2);
    }
    ProcessEntry result;
    for (std::size_t offset = 0; status >= 0;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        if (reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId) == pid) {
            result.parent =
                static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->InheritedFromUniqueProcessId));
            result.threads = entry->NumberOfThreads;
            result.found = true;
            break;
        }
        if (entry->NextEntryOffset == 0) {
            break;
        }
        offset += entry->NextEntryOffset;
    }
    return result;
}

bool endsWith(const std::wstring& text, const wchar_t* tail) {
    const std::size_t n = std::wcslen(tail);
    return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, tail) == 0;
}

bool isOfType(HANDLE handle, const wchar_t* type) {
    alignas(PUBLIC_OBJECT_TYPE_INFORMATION) unsigned char info[1024];
    ULONG length = 0;
    if (NtQueryObject(handle, ObjectTypeInformation, info, sizeof info, &length) < 0) {
        return false;
    }
    const UNICODE_STRING& name = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(info)->TypeName;
    return name.Buffer != nullptr && std::wstring(name.Buffer, name.Length / sizeof(wchar_t)) == type;
}

// Whether `handle` is one of the service's own files.
bool namesServiceFile(HANDLE handle) {
    alignas(OBJECT_NAME_INFORMATION) unsigned char info[2048];
    ULONG length = 0;
    if (NtQueryObject(handle, ObjectNameInformation, info, sizeof info, &length) < 0) {
        return false;
    }
    const UNICODE_STRING& name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(info)->Name;
    if (name.Buffer == nullptr) {
        return false;
    }
    const std::wstring text(name.Buffer, name.Length / sizeof(wchar_t));
    return endsWith(text, L"\\VYXService.dat") || endsWith(text, L"\\trace.log");
}

struct Counts {
    ULONG handles = 0;
    ULONG threads = 0;
    ULONG files = 0;
    ULONG processHandles = 0;
    ULONG threadHandles = 0;
    bool found = false;
};

// The handles open in `process` (opened with PROCESS_DUP_HANDLE), and how many of them are its files.
void countHandles(HANDLE process, Counts& counts) {
    counts.handles = counts.files = counts.processHandles = counts.threadHandles = 0;
    for (ULONG_PTR value = 4; value < kHighestHandleValue; value += 4) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            ++counts.handles;
            counts.files += namesServiceFile(copy) ? 1 : 0;
            counts.processHandles += isOfType(copy, L"Process") ? 1 : 0;
            counts.threadHandles += isOfType(copy, L"Thread") ? 1 : 0;
            CloseHandle(copy);
        }
    }
}

ULONG lower(ULONG a, ULONG b) {
    return a < b ? a : b;
}

// The lowest counts of process `pid` over three readings.
Counts steadyCounts(DWORD pid) {
    Counts low;
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (process == nullptr) {
        return low;
    }
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            Sleep(20);
        }
        const ProcessEntry entry = entryOf(pid);
        // Our own handle on `process` lives in this process, not in the one counted.
        Counts now;
        countHandles(process, now);
        if (!entry.found) {
            low.found = false;
            break;
        }
        low.handles = i == 0 ? now.handles : lower(low.handles, now.handles);
        low.files = i == 0 ? now.files : lower(low.files, now.files);
        low.processHandles = i == 0 ? now.processHandles : lower(low.processHandles, now.processHandles);
        low.threadHandles = i == 0 ? now.threadHandles : lower(low.threadHandles, now.threadHandles);
        low.threads = i == 0 ? entry.threads : lower(low.threads, entry.threads);
        low.found = true;
    }
    CloseHandle(process);
    return low;
}

DWORD WINAPI idle(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

int calibrate() {
    const DWORD self = GetCurrentProcessId();
    const Counts before = steadyCounts(self);
    HANDLE events[8];
    for (HANDLE& e : events) {
        e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    char path[MAX_PATH + 16];
    const DWORD n = GetTempPathA(MAX_PATH, path);
    std::strcpy(path + n, "trace.log");
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE threads[2];
    for (HANDLE& t : threads) {
        t = CreateThread(nullptr, 0, idle, events[0], 0, nullptr);
    }
    const Counts after = steadyCounts(self);
    SetEvent(events[0]);
    WaitForMultipleObjects(2, threads, TRUE, 5000);
    CloseHandle(file);
    const auto grew = [](ULONG a, ULONG b) { return static_cast<long>(b) - static_cast<long>(a); };
    std::printf("handles +%ld threads +%ld files +%ld\n", grew(before.handles, after.handles),
                grew(before.threads, after.threads), grew(before.files, after.files));
    return before.found && after.found ? 0 : 1;
}

int control(const char* name, int times) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, name, SERVICE_INTERROGATE) : nullptr;
    if (service == nullptr) {
        std::fprintf(stderr, "cannot open %s: %lu\n", name, GetLastError());
        return 1;
    }
    for (int i = 0; i < times; ++i) {
        SERVICE_STATUS status{};
        if (!ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) {
            std::fprintf(stderr, "interrogate %d refused: %lu\n", i + 1, GetLastError());
            return 1;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
}

// How many lines of LOG begin with "TAG ".
int runsBefore(const char* log, const std::string& tag) {
    int runs = 0;
    if (std::FILE* file = std::fopen(log, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            runs += std::strncmp(line, (tag + " ").c_str(), tag.size() + 1) == 0 ? 1 : 0;
        }
        std::fclose(file);
    }
    return runs;
}

// The k-th entry of a comma-separated list of milliseconds, taken round.
long plannedMs(const char* list, int k) {
    std::vector<long> values;
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        values.push_back(std::strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end + std::strlen(end);
    }
    return values.empty() ? 0 : values[static_cast<std::size_t>(k) % values.size()];
}

int probe(const char* log, const char* tag, const char* plan) {
    const long ms = plannedMs(plan, runsBefore(log, tag));
    const ProcessEntry self = entryOf(GetCurrentProcessId());
    const Counts parent = self.found ? steadyCounts(self.parent) : Counts{};
    if (std::FILE* file = std::fopen(log, "a")) {
        if (parent.found) {
            std::fprintf(file,
                         "%s pid %lu handles %lu threads %lu files %lu processes %lu threadhandles %lu\n",
                         tag, self.parent, parent.handles, parent.threads, parent.files,
                         parent.processHandles, parent.threadHandles);
        } else {
            std::fprintf(file, "%s no parent\n", tag);
        }
        std::fclose(file);
    }
    if (ms > 0) {
        Sleep(static_cast<DWORD>(ms));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "calibrate") == 0) {
        return calibrate();
    }
    if (argc == 4 && std::strcmp(argv[1], "control") == 0) {
        return control(argv[2], std::atoi(argv[3]));
    }
    if (argc == 4) {
        return probe(argv[1], argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: vyx_soak_probe LOG TAG MS[,MS...] | calibrate | control NAME N\n");
    return 2;
}
