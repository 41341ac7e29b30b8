// The stand-in platform behind console_seam.h, driven through seam_control.h.
#include "seam_control.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <termios.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "console_seam.h"

#undef getchar
#undef malloc
#undef strdup
#undef free

namespace {

#ifdef _WIN32
using ConsoleState = DWORD;
HANDLE const consoleHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5A5A));
#else
using ConsoleState = termios;
#endif

struct State {
    std::mutex lock; // the reader frees its results outside its own lock
    ConsoleState console{};
    ConsoleState asSet{};
    ConsoleState saved{}; // what the reader was given by its last read of the state
    int setsSinceSaved = 0;
    std::string input;       // what the terminal holds: typed bytes, then the end of input
    std::size_t inputAt = 0; // what it has handed over so far
    std::string buffered;    // what it handed over and the stream has not yet given out
    bool inputFound = false; // a poll found input since the stream last read the terminal
    int wrongWaits = 0;
    std::size_t readSize = 1; // without line input
    std::map<std::string, int> faults;
    int allocationFault = 0;
    std::vector<std::string> calls;
    std::map<void*, std::size_t> blocks;
    std::vector<std::string> freed;
    unsigned codePage = 65001;
    struct Hold {
        bool held = false, released = false;
    };
    std::map<std::string, Hold> holds; // by the name of the call held
    std::vector<std::string> changes;
    std::condition_variable changed;
} state;

bool same(const ConsoleState& a, const ConsoleState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool echoOf(const ConsoleState& s) {
#ifdef _WIN32
    return (s & ENABLE_ECHO_INPUT) != 0;
#else
    return (s.c_lflag & ECHO) != 0;
#endif
}

void log(const std::string& call) {
    if (call.compare(0, 7, "getchar") == 0 || call == "sched_yield") {
        if (!state.calls.empty() && state.calls.back() == call)
            return;
    }
    state.calls.push_back(call);
}

// The next byte the terminal hands over, EOF once all of it has gone; the caller holds the stand-in's lock.
int takeInput() {
    if (state.inputAt == state.input.size())
        return EOF;
    return static_cast<unsigned char>(state.input[state.inputAt++]);
}

bool faulty(const std::string& name) {
    auto it = state.faults.find(name);
    return it != state.faults.end() && --it->second == 0;
}

// Waits, with the stand-in's lock released, while a test holds the call of this name.
void holdIfNamed(std::unique_lock<std::mutex>& lock, const std::string& call) {
    auto it = state.holds.find(call);
    if (it == state.holds.end() || it->second.held)
        return;
    it->second.held = true;
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return it->second.released; });
}

// Applies a console state for a call of this name, held where a hold finds the echo off, or before it takes
// effect for a hold named "before" the call.
void apply(std::unique_lock<std::mutex>& lock, const std::string& call, const ConsoleState& applied) {
    holdIfNamed(lock, "before " + call);
    bool restoring = call.find(" restore") != std::string::npos;
    if (restoring)
        holdIfNamed(lock, call);
    state.console = applied;
    state.changes.push_back(call);
    if (!restoring)
        holdIfNamed(lock, call);
}

// Names a state applied by the reader after comparing it with the one it saved: the first change after
// reading the state must switch the echo off, the next must put the saved state back.
std::string describe(const ConsoleState& applied) {
    bool first = state.setsSinceSaved++ == 0;
#ifdef _WIN32
    ConsoleState silent = (state.saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
#else
    ConsoleState silent = state.saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
#endif
    if (first && same(applied, silent))
        return "echo-off";
    if (!first && same(applied, state.saved))
        return "restore";
    return "other";
}

} // namespace

namespace seam {

void reset() {
    std::lock_guard<std::mutex> hold(state.lock);
    state.input.clear();
    state.inputAt = 0;
    state.buffered.clear();
    state.inputFound = false;
    state.wrongWaits = 0;
    state.readSize = 1;
    state.faults.clear();
    state.allocationFault = 0;
    state.calls.clear();
    state.freed.clear();
    state.codePage = 65001;
    state.saved = {};
    state.holds.clear();
    state.changes.clear();
}

void setInput(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.input = bytes;
    state.inputAt = 0;
    state.buffered.clear();
    state.inputFound = false;
}

std::string unreadInput() {
    std::lock_guard<std::mutex> hold(state.lock);
    std::string rest = state.buffered + state.input.substr(state.inputAt);
    state.buffered.clear();
    state.inputAt = state.input.size();
    return rest;
}

int waitsInTheWrongPlace() {
    std::lock_guard<std::mutex> hold(state.lock);
    return state.wrongWaits;
}

void setReadSize(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.readSize = bytes;
}

void setConsole(bool echo, bool lineInput) {
    std::lock_guard<std::mutex> hold(state.lock);
#ifdef _WIN32
    // Processed input, quick edit and extended flags, as a fresh console has them.
    ConsoleState s = ENABLE_PROCESSED_INPUT | 0x0040 | 0x0080;
    if (echo)
        s |= ENABLE_ECHO_INPUT;
    if (lineInput)
        s |= ENABLE_LINE_INPUT;
#else
    ConsoleState s{};
    s.c_iflag = ICRNL | IXON | IUTF8;
    s.c_oflag = OPOST | ONLCR;
    s.c_cflag = CS8 | CREAD | B38400;
    s.c_lflag = ISIG | IEXTEN | ECHOE | ECHOK | ECHOCTL | ECHOKE;
    if (echo)
        s.c_lflag |= ECHO;
    if (lineInput)
        s.c_lflag |= ICANON;
    s.c_cc[VEOF] = 4;
    s.c_cc[VMIN] = 1;
    s.c_cc[VERASE] = 0x7F;
#endif
    state.console = state.asSet = s;
}

bool echoOn() {
    std::lock_guard<std::mutex> hold(state.lock);
    return echoOf(state.console);
}

bool consoleAsSet() {
    std::lock_guard<std::mutex> hold(state.lock);
    return same(state.console, state.asSet);
}

void failCall(const std::string& name, int nth) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.faults[name] = nth;
}

void failAllocation(int nth) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.allocationFault = nth;
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(state.lock);
    return state.calls;
}

void holdAt(const std::string& call) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.holds[call] = {};
}

void waitUntilHeld(const std::string& call, const std::function<bool()>& orElse) {
    std::unique_lock<std::mutex> hold(state.lock);
    // A call the reader never makes would leave the test waiting for ever; the other condition is the
    // test's own, so it is looked at now and then.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!state.holds[call].held) {
        if (orElse) {
            hold.unlock();
            bool done = orElse();
            hold.lock();
            if (done)
                return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "no call %s came\n", call.c_str());
            std::abort();
        }
        state.changed.wait_for(hold, std::chrono::milliseconds(orElse ? 5 : 100));
    }
}

void releaseHold(const std::string& call) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.holds[call].released = true;
    state.changed.notify_all();
}

std::vector<std::string> changes() {
    std::lock_guard<std::mutex> hold(state.lock);
    return state.changes;
}

void setCodePage(unsigned codePage) {
    std::lock_guard<std::mutex> hold(state.lock);
    state.codePage = codePage;
}

std::size_t liveBlocks() {
    std::lock_guard<std::mutex> hold(state.lock);
    return state.blocks.size();
}

bool freedInClear(const std::string& secret) {
    std::lock_guard<std::mutex> hold(state.lock);
    for (const std::string& block : state.freed)
        if (block.find(secret) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> freedBlocks() {
    std::lock_guard<std::mutex> hold(state.lock);
    return state.freed;
}

} // namespace seam

extern "C" {

#ifdef _WIN32
HANDLE seam_GetStdHandle(DWORD which) {
    std::lock_guard<std::mutex> hold(state.lock);
    log("GetStdHandle");
    return which == STD_INPUT_HANDLE ? consoleHandle : INVALID_HANDLE_VALUE;
}

BOOL seam_GetConsoleMode(HANDLE console, LPDWORD mode) {
    std::lock_guard<std::mutex> hold(state.lock);
    log("GetConsoleMode");
    if (console != consoleHandle || faulty("GetConsoleMode"))
        return FALSE;
    *mode = state.saved = state.console;
    state.setsSinceSaved = 0;
    return TRUE;
}

BOOL seam_SetConsoleMode(HANDLE console, DWORD mode) {
    std::unique_lock<std::mutex> hold(state.lock);
    std::string call = "SetConsoleMode " + describe(mode);
    log(call);
    if (console != consoleHandle || faulty("SetConsoleMode"))
        return FALSE;
    apply(hold, call, mode);
    return TRUE;
}

UINT seam_GetConsoleCP(void) {
    std::lock_guard<std::mutex> hold(state.lock);
    return state.codePage;
}
#else
int seam_tcgetattr(int fd, termios* record) {
    std::lock_guard<std::mutex> hold(state.lock);
    log("tcgetattr");
    if (fd != 0 || faulty("tcgetattr"))
        return -1;
    *record = state.saved = state.console;
    state.setsSinceSaved = 0;
    return 0;
}

int seam_tcsetattr(int fd, int when, const termios* record) {
    std::unique_lock<std::mutex> hold(state.lock);
    std::string call = "tcsetattr " + describe(*record) + (when == TCSANOW ? "" : " late");
    log(call);
    if (fd != 0 || faulty("tcsetattr"))
        return -1;
    apply(hold, call, *record);
    return 0;
}

int seam_poll(pollfd* fds, unsigned long count, int timeout) {
    std::unique_lock<std::mutex> hold(state.lock);
    std::string call = std::string("poll") + (echoOf(state.console) ? " echo-on" : " echo-off");
    log(call);
    holdIfNamed(hold, call);
    if (count != 1 || fds[0].fd != 0 || (fds[0].events & POLLIN) == 0 || timeout >= 0 ||
        !state.buffered.empty())
        ++state.wrongWaits;
    if (faulty("poll")) {
        errno = EINTR; // a signal handled on this thread
        return -1;
    }
    // The stand-in's input is all typed already, its end included, so there is always something to take.
    state.inputFound = true;
    fds[0].revents = POLLIN;
    return 1;
}

int seam_sched_yield(void) {
    std::unique_lock<std::mutex> hold(state.lock);
    log("sched_yield");
    holdIfNamed(hold, "sched_yield");
    hold.unlock();
    std::this_thread::yield();
    return 0;
}

bool seam_inputBuffered(void) {
    std::lock_guard<std::mutex> hold(state.lock);
    return !state.buffered.empty();
}
#endif

int seam_getchar(void) {
#ifdef _WIN32
    // The console hands over what is typed from inside the read: the wait for the keyboard is here.
    std::unique_lock<std::mutex> hold(state.lock);
    std::string call = std::string("getchar") + (echoOf(state.console) ? " echo-on" : " echo-off");
    log(call);
    holdIfNamed(hold, call);
    return takeInput();
#else
    std::lock_guard<std::mutex> hold(state.lock);
    log("getchar");
    if (state.buffered.empty()) {
        // One read of the terminal, which waits for the keyboard unless a poll found input.
        if (!state.inputFound)
            ++state.wrongWaits;
        state.inputFound = false;
        bool lines = (state.console.c_lflag & ICANON) != 0;
        for (int c; (c = takeInput()) != EOF;) {
            state.buffered += static_cast<char>(c);
            if (lines ? c == '\n' : state.buffered.size() >= state.readSize)
                break;
        }
        if (state.buffered.empty())
            return EOF;
    }
    auto c = static_cast<unsigned char>(state.buffered[0]);
    state.buffered.erase(0, 1);
    return c;
#endif
}

void* seam_malloc(std::size_t n) {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.allocationFault > 0 && --state.allocationFault == 0)
        return nullptr;
    void* p = std::malloc(n);
    state.blocks[p] = n;
    return p;
}

char* seam_strdup(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(seam_malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, s, n);
    return copy;
}

void seam_free(void* p) {
    if (p == nullptr)
        return;
    std::lock_guard<std::mutex> hold(state.lock);
    auto it = state.blocks.find(p);
    if (it == state.blocks.end())
        std::abort(); // not ours: a double free or a foreign pointer
    state.freed.emplace_back(static_cast<const char*>(p), it->second);
    state.blocks.erase(it);
    std::free(p);
}

} // extern "C"
