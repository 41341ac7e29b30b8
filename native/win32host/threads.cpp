// Host stand-in: threads, events and SRW locks. A thread object is signalled
// once its routine has returned; events are manual- or auto-reset. Threads and
// events share one lock and one condition, which keeps the end of the process
// (every blocked wait released at once) simple; nothing here is hot. An SRW
// lock is a mutex of its own that knows its owner, to refuse what Windows
// does not allow.
#include "scm_control.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace host {
namespace {

// Never destroyed (see core.cpp): at the end of the process the program's
// threads still wait here, and a destroyed thread list would end the process
// with std::terminate for every thread still running.
std::mutex& waitLock = *new std::mutex;
std::condition_variable& waitCond = *new std::condition_variable;
bool processEnded = false; // guarded by waitLock
bool holding = false;      // guarded by waitLock
std::vector<std::thread>& threads = *new std::vector<std::thread>;
std::mutex& threadsLock = *new std::mutex;

thread_local bool inStandInThread = false;

// Waits under waitLock until `ready()`; gives false on a timeout. A stand-in
// thread whose wait outlives the process is unwound.
template <class Ready> bool waitUntil(std::unique_lock<std::mutex>& lock, DWORD ms, Ready ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Checked before readiness: a thread the end has woken must not go on
        // because the thread it waited for was cut a moment earlier.
        if (processEnded && inStandInThread) {
            throw ProcessEnded{};
        }
        if (ready()) {
            return true;
        }
        if (ms == INFINITE) {
            waitCond.wait(lock);
        } else if (waitCond.wait_until(lock, deadline) == std::cv_status::timeout && !ready()) {
            return false;
        }
    }
}

class ThreadObject : public Object {
  public:
    DWORD wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(waitLock);
        return waitUntil(lock, ms, [this] { return done_; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    void finish() {
        std::lock_guard<std::mutex> g(waitLock);
        done_ = true;
        waitCond.notify_all();
    }

  private:
    bool done_ = false; // guarded by waitLock
};

class EventObject : public Object {
  public:
    EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
    DWORD wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(waitLock);
        if (!waitUntil(lock, ms, [this] { return signalled_; })) {
            return WAIT_TIMEOUT;
        }
        if (!manualReset_) {
            signalled_ = false;
        }
        return WAIT_OBJECT_0;
    }
    void set() {
        std::lock_guard<std::mutex> g(waitLock);
        signalled_ = true;
        waitCond.notify_all();
    }

  private:
    const bool manualReset_;
    bool signalled_; // guarded by waitLock
};

void runThread(const std::shared_ptr<ThreadObject>& self, const std::function<void()>& body) {
    inStandInThread = true;
    bool run = true;
    {
        std::unique_lock<std::mutex> lock(waitLock);
        waitCond.wait(lock, [] { return !holding || processEnded; });
        run = !processEnded;
    }
    if (run) {
        try {
            body();
        } catch (const ProcessEnded&) {
            // The process ended while this thread was blocked.
        }
    }
    self->finish();
}

} // namespace

std::shared_ptr<Object> spawnThread(std::function<void()> body) {
    auto self = std::make_shared<ThreadObject>();
    std::lock_guard<std::mutex> g(threadsLock);
    threads.emplace_back(runThread, self, std::move(body));
    return self;
}

void holdNewThreads(bool hold) {
    std::lock_guard<std::mutex> g(waitLock);
    holding = hold;
    waitCond.notify_all();
}

void endProcess() {
    {
        std::lock_guard<std::mutex> g(waitLock);
        processEnded = true;
        holding = false;
        waitCond.notify_all();
    }
    // A thread being cut may still create one more; join until none is left.
    for (;;) {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> g(threadsLock);
            ending.swap(threads);
        }
        if (ending.empty()) {
            break;
        }
        for (std::thread& t : ending) {
            t.join();
        }
    }
    std::lock_guard<std::mutex> g(waitLock);
    processEnded = false;
}

namespace {

// The held points and how many threads have reached each; guarded by waitLock.
struct PausePoint {
    bool held = false;
    int reached = 0;
};
std::map<std::string, PausePoint>& pausePoints = *new std::map<std::string, PausePoint>;

} // namespace

void holdAt(const std::string& point) {
    std::lock_guard<std::mutex> g(waitLock);
    pausePoints[point] = PausePoint{true, 0};
}

bool waitUntilHeld(const std::string& point, int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(waitLock);
    return waitCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return pausePoints[point].reached >= count; });
}

void letGo(const std::string& point) {
    std::lock_guard<std::mutex> g(waitLock);
    pausePoints.erase(point);
    waitCond.notify_all();
}

void letGoEverywhere() {
    std::lock_guard<std::mutex> g(waitLock);
    pausePoints.clear();
    waitCond.notify_all();
}

void pausePoint(const std::string& point) {
    std::unique_lock<std::mutex> lock(waitLock);
    auto held = pausePoints.find(point);
    if (held == pausePoints.end() || !held->second.held) {
        return;
    }
    ++held->second.reached;
    waitCond.notify_all();
    for (;;) {
        // Let go first: a thread let go just before the end goes on to its next wait.
        held = pausePoints.find(point);
        if (held == pausePoints.end() || !held->second.held) {
            return;
        }
        if (processEnded && inStandInThread) {
            throw ProcessEnded{};
        }
        waitCond.wait(lock);
    }
}

} // namespace host

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD, LPDWORD lpThreadId) {
    if (host::shouldFail("CreateThread")) {
        return nullptr;
    }
    static std::atomic<DWORD> nextId{1000};
    if (lpThreadId != nullptr) {
        *lpThreadId = nextId++;
    }
    return host::makeHandle(
        host::spawnThread([lpStartAddress, lpParameter] { lpStartAddress(lpParameter); }));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
    if (host::shouldFail("CreateEventA")) {
        return nullptr;
    }
    return host::makeHandle(
        std::make_shared<host::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL SetEvent(HANDLE hEvent) {
    if (host::shouldFail("SetEvent")) {
        return FALSE;
    }
    auto event = std::dynamic_pointer_cast<host::EventObject>(host::lookup(hEvent));
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set();
    return TRUE;
}

namespace host {
namespace {

// Each live thread's own address: what an SRW lock notes as its owner.
thread_local const char threadToken = 0;

[[noreturn]] void srwMisuse(const char* what) {
    std::fprintf(stderr, "host stand-in: %s\n", what);
    std::abort();
}

} // namespace
} // namespace host

void AcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    if (SRWLock->owner.load() == &host::threadToken) {
        host::srwMisuse("AcquireSRWLockExclusive on a lock this thread holds (Windows deadlocks there)");
    }
    pthread_mutex_lock(&SRWLock->mutex);
    SRWLock->owner.store(&host::threadToken);
}

void ReleaseSRWLockExclusive(PSRWLOCK SRWLock) {
    if (SRWLock->owner.load() != &host::threadToken) {
        host::srwMisuse("ReleaseSRWLockExclusive by a thread that does not hold the lock");
    }
    SRWLock->owner.store(nullptr);
    pthread_mutex_unlock(&SRWLock->mutex);
}
