// Host stand-in for Win32 processes. CreateProcessA splits the command line
// as Windows does and starts the program with posix_spawnp; each started
// child is watched through a pidfd. Its process handle and thread handle
// share one Child: waiting polls the pidfd (so a wait ends as soon as the
// child exits), the exit status is read without blocking (reaping the child
// once it has ended), and when the last handle goes a child still running is
// handed to a detached reaper thread of its own, so it keeps running as on
// Windows and leaves no zombie behind. Only the program-in-the-command-line
// form the wrapper uses is modelled; an unquoted program path is not
// retried at its blanks as Windows does.
#include "control.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <spawn.h>
// Some C libraries declare pidfd_open without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace host {
namespace {

class Child {
  public:
    Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() {
        std::lock_guard<std::mutex> hold(lock_);
        if (reaped_) {
            ::close(pidfd_);
            return;
        }
        try {
            std::thread([pid = pid_, pidfd = pidfd_] {
                siginfo_t info{};
                while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
                }
                ::close(pidfd);
            }).detach();
        } catch (...) {
            ::close(pidfd_); // no thread to be had: the child is left to end unreaped
        }
    }

    pid_t pid() const { return pid_; }

    DWORD wait(DWORD ms) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int timeout = -1;
            if (ms != INFINITE) {
                // Rounded up, so a wait that times out has lasted its whole time:
                // a truncated rest ends it up to 1 ms early, and the first poll of
                // a command's wait can then measure 0 whole seconds.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
            }
            pollfd watch{pidfd_, POLLIN, 0};
            const int ready = ::poll(&watch, 1, timeout);
            if (ready > 0) {
                return WAIT_OBJECT_0;
            }
            if (ready == 0) {
                return WAIT_TIMEOUT;
            }
            if (errno != EINTR) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
        }
    }

    // The exit code once the child has ended (reaping it then), else STILL_ACTIVE.
    DWORD exitCode() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!reaped_) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) == 0 &&
                info.si_pid == pid_) {
                reaped_ = true;
                // A child ended by a signal reports 128 plus the signal, as a shell does.
                code_ = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                                   : 128u + static_cast<DWORD>(info.si_status);
            }
        }
        return reaped_ ? code_ : STILL_ACTIVE;
    }

  private:
    const pid_t pid_;
    const int pidfd_;
    std::mutex lock_;
    bool reaped_ = false;
    DWORD code_ = 0;
};

// What a process handle or a thread handle refers to: both wait for the child.
class ChildHandle : public Object {
  public:
    ChildHandle(std::shared_ptr<Child> child, bool isProcess)
        : child_(std::move(child)), isProcess_(isProcess) {}
    DWORD wait(DWORD ms) override { return child_->wait(ms); }
    bool isProcess() const { return isProcess_; }
    Child& child() { return *child_; }

  private:
    std::shared_ptr<Child> child_;
    bool isProcess_;
};

DWORD errorFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case ENOEXEC:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_FILE_NOT_FOUND;
    }
}

} // namespace

std::vector<std::string> splitCommandLine(const char* commandLine) {
    std::vector<std::string> args;
    const char* s = commandLine == nullptr ? "" : commandLine;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };

    // The program: up to the closing quote, or up to the first blank; no escapes.
    std::string program;
    if (*s == '"') {
        for (++s; *s != '\0' && *s != '"'; ++s) {
            program.push_back(*s);
        }
        if (*s == '"') {
            ++s;
        }
    } else {
        for (; *s != '\0' && !isBlank(*s); ++s) {
            program.push_back(*s);
        }
    }
    if (program.empty() && *s == '\0') {
        return args;
    }
    args.push_back(program);

    // The arguments: 2n backslashes before a quote give n and the quote counts;
    // 2n+1 give n and a literal quote; other backslashes stand as they are.
    // `quotes` counts the quotes of the current run: odd means inside quotes,
    // and every third consecutive quote is a literal one.
    while (isBlank(*s)) {
        ++s;
    }
    std::string arg;
    bool started = false;
    int quotes = 0;
    while (*s != '\0') {
        if (isBlank(*s) && quotes % 2 == 0) {
            args.push_back(arg);
            arg.clear();
            started = false;
            quotes = 0;
            while (isBlank(*s)) {
                ++s;
            }
            continue;
        }
        started = true;
        if (*s == '\\') {
            std::size_t backslashes = 0;
            for (; *s == '\\'; ++s) {
                ++backslashes;
            }
            if (*s != '"') {
                arg.append(backslashes, '\\');
                continue;
            }
            arg.append(backslashes / 2, '\\');
            if (backslashes % 2 == 1) {
                arg.push_back('"');
                ++s;
                continue;
            }
        }
        if (*s == '"') {
            ++quotes;
            for (++s; *s == '"'; ++s) {
                if (++quotes == 3) {
                    arg.push_back('"');
                    quotes = 0;
                }
            }
            if (quotes == 2) {
                quotes = 0;
            }
            continue;
        }
        arg.push_back(*s);
        ++s;
    }
    if (started) {
        args.push_back(arg);
    }
    return args;
}

} // namespace host

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    host::pausePoint("CreateProcessA");
    if (host::shouldFail("CreateProcessA")) {
        return FALSE;
    }
    if (lpApplicationName != nullptr) {
        // The wrapper always names the program inside the command line.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args = host::splitCommandLine(lpCommandLine);
    if (args.empty() || args[0].empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn reports a program that cannot be run as its result and
    // reaps the short-lived child itself, so a failure leaves nothing behind.
    const int spawned = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        SetLastError(host::errorFromErrno(spawned));
        return FALSE;
    }
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        // Cannot be watched: end it rather than hand out a process nobody can wait on.
        const DWORD error = host::errorFromErrno(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        SetLastError(error);
        return FALSE;
    }
    auto child = std::make_shared<host::Child>(pid, pidfd);
    lpProcessInformation->hProcess = host::makeHandle(std::make_shared<host::ChildHandle>(child, true));
    lpProcessInformation->hThread = host::makeHandle(std::make_shared<host::ChildHandle>(child, false));
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (host::shouldFail("GetExitCodeProcess")) {
        return FALSE;
    }
    std::shared_ptr<host::Object> object = host::lookup(hProcess);
    auto* handle = dynamic_cast<host::ChildHandle*>(object.get());
    if (handle == nullptr || !handle->isProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = handle->child().exitCode();
    return TRUE;
}
