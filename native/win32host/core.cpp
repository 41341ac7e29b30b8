// Host stand-in core: the handle table, waits and closes, the thread's last
// error, the real-time clock, the C runtime's printf, the fault-injection
// registry, the record of the rewrite's file steps and the program's own file
// name.
#include "control.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace host {
namespace {

// The stand-in's records are never destroyed, as the system's objects are
// not: threads of the program still wait on handles while the C++ runtime
// destroys static objects at the end of the process.
std::mutex& tableLock = *new std::mutex;
std::unordered_map<HANDLE, std::shared_ptr<Object>>& table() {
    static auto& t = *new std::unordered_map<HANDLE, std::shared_ptr<Object>>;
    return t;
}
std::uintptr_t nextHandle = 0x100;

struct Fault {
    DWORD error;
    int after;
    int times;
};
std::mutex& faultLock = *new std::mutex;
std::map<std::string, Fault>& faults() {
    static auto& f = *new std::map<std::string, Fault>;
    return f;
}
std::map<std::string, int>& calls() {
    static auto& c = *new std::map<std::string, int>;
    return c;
}
std::vector<std::string>& order() {
    static auto& o = *new std::vector<std::string>;
    return o;
}

thread_local DWORD lastError = 0;

// Never destroyed: the stop thread may still rewrite the properties file
// while the C++ runtime destroys static objects at the end of the process.
std::mutex& fileLock = *new std::mutex;
std::vector<FileStep>& steps = *new std::vector<FileStep>;
std::string& moduleFileName = *new std::string;

std::string realProgramFile() {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
// Taken during static initialisation, which is as close to process start as
// the stand-in can get.
const std::int64_t processStartMs = monotonicMs();

} // namespace

std::clock_t clock() {
    return static_cast<std::clock_t>(monotonicMs() - processStartMs);
}

int crtVsnprintf(char* buffer, std::size_t size, const char* format, std::va_list args) {
    // One pass into the caller's buffer when the text fits (a trace line,
    // nearly always), as the C runtime formats it once; a text that does not
    // fit is formatted again, whole, to store its first `size` characters.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, size, format, args);
    if (length < 0 || static_cast<std::size_t>(length) < size) {
        va_end(again);
        return length;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    // Exactly `size` characters or more: stored without a terminating zero.
    std::memcpy(buffer, text.data(), size);
    return text.size() == size ? length : -1;
}

int crtVfprintf(std::FILE* file, const char* format, std::va_list args) {
    return std::vfprintf(file, format, args);
}

void failCall(const std::string& name, DWORD error, int after, int times) {
    std::lock_guard<std::mutex> g(faultLock);
    faults()[name] = Fault{error, after, times};
}

void letGoEverywhere(); // threads.cpp

void clearFaults() {
    {
        std::lock_guard<std::mutex> g(faultLock);
        faults().clear();
        calls().clear();
        order().clear();
    }
    letGoEverywhere();
    std::lock_guard<std::mutex> g(fileLock);
    steps.clear();
    moduleFileName.clear();
}

void noteFileStep(FileStep step) {
    std::lock_guard<std::mutex> g(fileLock);
    steps.push_back(std::move(step));
}

std::vector<FileStep> fileSteps() {
    std::lock_guard<std::mutex> g(fileLock);
    return steps;
}

void setModuleFileName(const std::string& path) {
    std::lock_guard<std::mutex> g(fileLock);
    moduleFileName = path;
}

bool shouldFail(const std::string& name) {
    std::lock_guard<std::mutex> g(faultLock);
    ++calls()[name];
    order().push_back(name);
    auto it = faults().find(name);
    if (it == faults().end()) {
        return false;
    }
    Fault& f = it->second;
    if (f.after > 0) {
        --f.after;
        return false;
    }
    if (f.times == 0) {
        return false;
    }
    if (f.times > 0) {
        --f.times;
    }
    lastError = f.error;
    return true;
}

int callCount(const std::string& name) {
    std::lock_guard<std::mutex> g(faultLock);
    auto it = calls().find(name);
    return it == calls().end() ? 0 : it->second;
}

std::vector<std::string> callOrder() {
    std::lock_guard<std::mutex> g(faultLock);
    return order();
}

HANDLE makeHandle(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> g(tableLock);
    nextHandle += 4;
    HANDLE h = reinterpret_cast<HANDLE>(nextHandle);
    table()[h] = std::move(object);
    return h;
}

std::shared_ptr<Object> lookup(HANDLE handle) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = table().find(handle);
    return it == table().end() ? nullptr : it->second;
}

std::size_t openHandleCount() {
    std::lock_guard<std::mutex> g(tableLock);
    return table().size();
}

} // namespace host

DWORD GetLastError() {
    return host::lastError;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (host::shouldFail("GetModuleFileNameA")) {
        return 0;
    }
    if (hModule != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> g(host::fileLock);
        path = host::moduleFileName.empty() ? host::realProgramFile() : host::moduleFileName;
    }
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

void SetLastError(DWORD dwErrCode) {
    host::lastError = dwErrCode;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    std::shared_ptr<host::Object> object = host::lookup(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const DWORD result = object->wait(dwMilliseconds);
    if (result == WAIT_TIMEOUT) {
        host::pausePoint("WaitForSingleObject:timeout");
    }
    return result;
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<host::Object> object;
    {
        std::lock_guard<std::mutex> g(host::tableLock);
        auto it = host::table().find(hObject);
        if (it == host::table().end()) {
            host::lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
        object = std::move(it->second);
        host::table().erase(it);
    }
    // The last reference may go here, outside the table lock: an object's
    // destructor may take time (a process object hands its child to a reaper).
    object.reset();
    return TRUE;
}
