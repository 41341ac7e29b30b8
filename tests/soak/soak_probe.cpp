// vyx_soak_probe: the sample server's start and stop commands in the soak
// run, and the counters of what the service process holds.
//
//   vyx_soak_probe LOG TAG PLAN
//       the start or stop command: appends "TAG pid P thread T parent Q at TIME"
//       (its own process and main thread, the service that launched it) to LOG,
//       then runs the k-th entry of PLAN, a comma-separated list taken round
//       (k = the TAG lines LOG held before): a number of milliseconds to sleep,
//       or "outlast": stay until the service process has ended, so the
//       service's wait for it reaches its limit however slow the machine is.
//   vyx_soak_probe read LOG TAG SERVICE
//       appends a reading of service SERVICE's process to LOG: "TAG pid P
//       handles H threads T files F processes X threadhandles Y held LIST at
//       TIME" (F: its handles on the properties file or the trace file; X, Y:
//       its handles on processes and on threads; LIST: for each of those, "p"
//       or "t" and the process it belongs to, or "-").
//   vyx_soak_probe watch LOG TAG SERVICE READY
//       the same reading at the moment the service starts watching the next
//       command it launches: attaches to the service as its debugger, sets a
//       breakpoint on GetExitCodeProcess (the service's first call on a
//       command it launched), creates the file READY, and when a thread of the
//       service reaches the breakpoint holds that thread, detaches, reads, and
//       lets it go on. The line ends "watching C at TIME", C the process
//       whose handle the call was given. Nothing races: the service cannot
//       end its wait before the thread that waits has been let go.
//   vyx_soak_probe calibrate
//       opens 8 events, a file trace.log in the temporary folder and starts 2
//       threads in itself, prints "handles +H threads +T files +F" as the
//       counters saw it: +11, +2 and +1 when they can see a leak.
//   vyx_soak_probe control NAME N
//       sends N interrogate controls to service NAME; exit 1 when one is refused.
//
// A wait for another process has a limit only a hung one reaches (two
// minutes), and then the probe says so in LOG and exits 1.
//
// Handles: Wine reports no handle count (GetProcessHandleCount gives 0, the
// process list a fixed number), so the probe counts the handles that the
// service's table really holds by duplicating every handle value in turn.
// Files: among those handles, the ones on a file named VYXService.dat or
// trace.log. Threads: the service's entry in the system's process list. A
// reading is the lowest of three taken a little apart, so a file the service
// holds open for a moment (its trace file, for one line) does not count,
// while a handle that stays open does.
#include <windows.h>

#include <psapi.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Handle values are multiples of 4; the service holds a few dozen, so a leak
// shows long before its handles climb past this bound.
constexpr ULONG_PTR kHighestHandleValue = 0x4000;

// The longest the probe waits for another process: only a hung one takes this long.
constexpr DWORD kHungMs = 120000;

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

std::wstring typeOf(HANDLE handle) {
    alignas(PUBLIC_OBJECT_TYPE_INFORMATION) unsigned char info[1024];
    ULONG length = 0;
    if (NtQueryObject(handle, ObjectTypeInformation, info, sizeof info, &length) < 0) {
        return L"?";
    }
    const UNICODE_STRING& name = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(info)->TypeName;
    return name.Buffer != nullptr ? std::wstring(name.Buffer, name.Length / sizeof(wchar_t)) : L"?";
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
    std::string held;                 // "p" or "t" and the owning process of each process and thread handle
    std::map<std::string, int> kinds; // the handles by type, for the record
    bool found = false;
};

void noteHeld(std::string& held, char kind, DWORD owner) {
    char entry[16];
    std::snprintf(entry, sizeof entry, "%s%c%lu", held.empty() ? "" : ",", kind, owner);
    held.append(entry);
}

void noteKind(std::map<std::string, int>& kinds, const std::wstring& type) {
    std::string name;
    for (const wchar_t c : type) {
        name += c < 0x80 ? static_cast<char>(c) : '?';
    }
    ++kinds[name];
}

// The handles open in `process` (opened with PROCESS_DUP_HANDLE), and how many of them are its files.
void countHandles(HANDLE process, Counts& counts) {
    counts.handles = counts.files = counts.processHandles = counts.threadHandles = 0;
    counts.held.clear();
    counts.kinds.clear();
    for (ULONG_PTR value = 4; value < kHighestHandleValue; value += 4) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            ++counts.handles;
            counts.files += namesServiceFile(copy) ? 1 : 0;
            const std::wstring type = typeOf(copy);
            noteKind(counts.kinds, type);
            if (type == L"Process") {
                ++counts.processHandles;
                noteHeld(counts.held, 'p', GetProcessId(copy));
            } else if (type == L"Thread") {
                ++counts.threadHandles;
                noteHeld(counts.held, 't', GetProcessIdOfThread(copy));
            }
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
        low.held = now.held;
        low.kinds = now.kinds;
        low.found = true;
    }
    CloseHandle(process);
    return low;
}

std::string now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// Appends `line` and the time to LOG; false when LOG cannot be written.
bool logLine(const char* log, const std::string& line) {
    std::FILE* file = std::fopen(log, "a");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot append to %s\n", log);
        return false;
    }
    const bool written = std::fprintf(file, "%s at %s\n", line.c_str(), now().c_str()) > 0;
    return std::fclose(file) == 0 && written;
}

std::string describe(const char* tag, DWORD pid, const Counts& c) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s pid %lu handles %lu threads %lu files %lu processes %lu threadhandles %lu held ", tag,
                  pid, c.handles, c.threads, c.files, c.processHandles, c.threadHandles);
    std::string line = text + (c.held.empty() ? std::string("-") : c.held) + " kinds ";
    for (const auto& [name, n] : c.kinds) {
        line += name + ":" + std::to_string(n) + ",";
    }
    line.pop_back();
    return line;
}

DWORD servicePid(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const bool known =
        service != nullptr && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                                   reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    if (manager != nullptr) {
        CloseServiceHandle(manager);
    }
    return known ? status.dwProcessId : 0;
}

int readService(const char* log, const char* tag, const char* service) {
    const DWORD pid = servicePid(service);
    const Counts counts = pid != 0 ? steadyCounts(pid) : Counts{};
    if (!counts.found) {
        logLine(log, std::string(tag) + " no service " + std::to_string(pid));
        return 1;
    }
    return logLine(log, describe(tag, pid, counts)) ? 0 : 1;
}

bool writeByte(HANDLE process, std::uintptr_t address, unsigned char value) {
    void* at = reinterpret_cast<void*>(address);
    DWORD protection = 0;
    if (!VirtualProtectEx(process, at, 1, PAGE_EXECUTE_READWRITE, &protection)) {
        return false;
    }
    const bool written = WriteProcessMemory(process, at, &value, 1, nullptr) != 0;
    VirtualProtectEx(process, at, 1, protection, &protection);
    FlushInstructionCache(process, at, 1);
    return written;
}

// Where `local`, a function of a module loaded in this process, lies in
// `process`: at the same offset in the module of the same file there.
std::uintptr_t remoteAddress(HANDLE process, const void* local) {
    HMODULE module = nullptr;
    char name[MAX_PATH];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(local), &module) ||
        GetModuleFileNameA(module, name, MAX_PATH) == 0) {
        return 0;
    }
    HMODULE modules[512];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof modules, &needed)) {
        return 0;
    }
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        char other[MAX_PATH];
        if (GetModuleFileNameExA(process, modules[i], other, MAX_PATH) != 0 && _stricmp(name, other) == 0) {
            return reinterpret_cast<std::uintptr_t>(modules[i]) +
                   (reinterpret_cast<std::uintptr_t>(local) - reinterpret_cast<std::uintptr_t>(module));
        }
    }
    return 0;
}

// Debug events until a thread of the debuggee reaches the breakpoint at
// `target`; that thread, stopped and held (suspended), its instruction
// pointer back on `target` and the first argument of its call in `argument`.
// Nothing when the limit passes first or the process ends.
HANDLE awaitBreakpoint(HANDLE process, std::uintptr_t target, unsigned char original,
                       std::uintptr_t& argument, std::string& why) {
    const ULONGLONG deadline = GetTickCount64() + kHungMs;
    for (;;) {
        DEBUG_EVENT event{};
        const ULONGLONG left = deadline - GetTickCount64();
        if (GetTickCount64() >= deadline || !WaitForDebugEvent(&event, static_cast<DWORD>(left))) {
            why = "never reached the breakpoint";
            return nullptr;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile != nullptr) {
                CloseHandle(event.u.CreateProcessInfo.hFile);
            }
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) {
                CloseHandle(event.u.LoadDll.hFile);
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            why = "ended before the breakpoint";
            return nullptr;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            const auto at = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
            if (record.ExceptionCode == EXCEPTION_BREAKPOINT && (at == target || at == target + 1)) {
                HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_SUSPEND_RESUME,
                                           FALSE, event.dwThreadId);
                CONTEXT context{};
                context.ContextFlags = CONTEXT_FULL;
                if (thread == nullptr || !GetThreadContext(thread, &context)) {
                    why = "cannot hold the thread at the breakpoint";
                    return nullptr;
                }
#ifdef _WIN64
                argument = context.Rcx;
                context.Rip = target;
#else
                DWORD first = 0;
                ReadProcessMemory(process, reinterpret_cast<void*>(context.Esp + 4), &first, sizeof first,
                                  nullptr);
                argument = first;
                context.Eip = target;
#endif
                if (!SetThreadContext(thread, &context) || !writeByte(process, target, original) ||
                    SuspendThread(thread) == static_cast<DWORD>(-1)) {
                    why = "cannot hold the thread at the breakpoint";
                    return nullptr;
                }
                ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
                return thread;
            }
            if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED; // the debuggee's own, for its own handlers
            }
            break;
        }
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
}

int watch(const char* log, const char* tag, const char* service, const char* ready) {
    const DWORD pid = servicePid(service);
    HANDLE process = pid != 0 ? OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid) : nullptr;
    const void* local =
        reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetExitCodeProcess"));
    const std::uintptr_t target = process != nullptr ? remoteAddress(process, local) : 0;
    unsigned char original = 0;
    if (target == 0 || !ReadProcessMemory(process, reinterpret_cast<void*>(target), &original, 1, nullptr)) {
        logLine(log, std::string(tag) + " cannot find GetExitCodeProcess in service " + std::to_string(pid));
        return 1;
    }
    if (!DebugActiveProcess(pid)) {
        logLine(log, std::string(tag) + " cannot debug service " + std::to_string(pid) + ": error " +
                         std::to_string(GetLastError()));
        return 1;
    }
    DebugSetProcessKillOnExit(FALSE);
    if (!writeByte(process, target, 0xCC)) {
        logLine(log, std::string(tag) + " cannot set the breakpoint");
        return 1;
    }
    HANDLE flag = CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (flag == INVALID_HANDLE_VALUE) {
        logLine(log, std::string(tag) + " cannot create " + ready);
        return 1;
    }
    CloseHandle(flag);
    std::uintptr_t argument = 0;
    std::string why;
    HANDLE thread = awaitBreakpoint(process, target, original, argument, why);
    if (thread == nullptr) {
        writeByte(process, target, original);
        DebugActiveProcessStop(pid);
        logLine(log, std::string(tag) + " service " + std::to_string(pid) + " " + why);
        return 1;
    }
    DebugActiveProcessStop(pid);
    HANDLE watched = nullptr;
    DWORD command = 0;
    if (DuplicateHandle(process, reinterpret_cast<HANDLE>(argument), GetCurrentProcess(), &watched,
                        PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        command = GetProcessId(watched);
        CloseHandle(watched);
    }
    const Counts counts = steadyCounts(pid);
    ResumeThread(thread);
    CloseHandle(thread);
    CloseHandle(process);
    if (!counts.found) {
        logLine(log, std::string(tag) + " no service " + std::to_string(pid));
        return 1;
    }
    return logLine(log, describe(tag, pid, counts) + " watching " + std::to_string(command)) ? 0 : 1;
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
    if (n == 0 || n > MAX_PATH) {
        std::printf("no temporary folder: error %lu\n", GetLastError());
        return 1;
    }
    std::strcpy(path + n, "trace.log");
    // In this prefix's own temporary folder: every soak run has a prefix of its own.
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot create %s: error %lu\n", path, GetLastError());
        return 1;
    }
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
        char line[512];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            runs += std::strncmp(line, (tag + " ").c_str(), tag.size() + 1) == 0 ? 1 : 0;
        }
        std::fclose(file);
    }
    return runs;
}

// The k-th entry of a comma-separated list, taken round.
std::string plannedRun(const char* list, int k) {
    std::vector<std::string> entries;
    for (const char* p = list; *p != '\0';) {
        const char* comma = std::strchr(p, ',');
        const std::size_t n = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        entries.emplace_back(p, n);
        p += comma != nullptr ? n + 1 : n;
    }
    return entries.empty() ? "0" : entries[static_cast<std::size_t>(k) % entries.size()];
}

int command(const char* log, const char* tag, const char* plan) {
    const std::string run = plannedRun(plan, runsBefore(log, tag));
    const ProcessEntry self = entryOf(GetCurrentProcessId());
    HANDLE parent = self.found ? OpenProcess(SYNCHRONIZE, FALSE, self.parent) : nullptr;
    if (!logLine(log, std::string(tag) + " pid " + std::to_string(GetCurrentProcessId()) + " thread " +
                          std::to_string(GetCurrentThreadId()) + " parent " + std::to_string(self.parent))) {
        return 1;
    }
    if (run == "outlast") {
        if (parent == nullptr || WaitForSingleObject(parent, kHungMs) != WAIT_OBJECT_0) {
            logLine(log,
                    std::string(tag) + "-outlast never saw service " + std::to_string(self.parent) + " end");
            return 1;
        }
    } else if (const long ms = std::strtol(run.c_str(), nullptr, 10); ms > 0) {
        Sleep(static_cast<DWORD>(ms));
    }
    if (parent != nullptr) {
        CloseHandle(parent);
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
    if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
        return readService(argv[2], argv[3], argv[4]);
    }
    if (argc == 6 && std::strcmp(argv[1], "watch") == 0) {
        return watch(argv[2], argv[3], argv[4], argv[5]);
    }
    if (argc == 4) {
        return command(argv[1], argv[2], argv[3]);
    }
    std::fprintf(stderr,
                 "usage: vyx_soak_probe LOG TAG PLAN | read LOG TAG SERVICE | watch LOG TAG SERVICE READY"
                 " | calibrate | control NAME N\n");
    return 2;
}
