// vyxctl status --json and --prometheus beside its text form: the time of
// one whole `vyxctl status FOLDER` (the report built from the service
// manager, the event log, the trace and the check, then written out) in
// each form, on the host
// in-process against the stand-in's service manager and event log. The
// service runs; its trace holds the window status reads (a start, a stop and
// a start again between many progress lines), and the event log a few
// hundred entries of its own and of others. The forms read the same; what
// differs is the writing.
//
//   vyx_status_bench [ROUNDS [CALLS]]   (default 5 rounds of 200 calls a form)
#include "cli.h"
#include "event_log.h"
#include "settings.h"
#include "win32host/manager_control.h"
#include "win32host/scm_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kStarted = 1798156800u; // the service's process start, seconds since 1970

void write(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Milliseconds a call of `vyxctl ARGS`, the median of `calls`.
double msPerCall(std::vector<std::string> args, int calls, std::FILE* sink) {
    args.insert(args.begin(), "vyxctl");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        std::rewind(sink);
        const auto start = std::chrono::steady_clock::now();
        const int code = vyx::ctl::run(static_cast<int>(argv.size()), argv.data(), sink, sink);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (code != 0) {
            std::fprintf(stderr, "vyxctl %s exited with %d\n", args[1].c_str(), code);
            std::exit(1);
        }
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vyx-status-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string dir = folder.string();
    const std::string trace = dir + "/trace.log";
    write(dir + "/VYXService.exe", "");
    write(dir + "/VYXService.dat", "servername=app1\r\nstartcmd=server.exe\r\nstopcmd=server.exe stop\r\n"
                                   "starttime=30\r\nmaxtimeout=20\r\ndebuglog=" +
                                       trace + "\r\n");
    std::string text =
        "Max Timeout   : 20\n\nEntering vyxService::ServiceMain\n\nEntering vyxService::startVYX\n";
    for (int i = 0; i < 20000; ++i) {
        text += "Process ID 4711 still active: seconds [" + std::to_string(i) + "]\n";
    }
    text += "StartVYX seconds = 2\nUpdating time value 30 to 16\nServer app1 started after 2 seconds\n"
            "\nEntering vyxService::stopVYX\nstopVYX seconds = 1\n\nServer app1 shutdown after 1 seconds\n"
            "Max Timeout   : 20\n\nEntering vyxService::ServiceMain\n\nEntering vyxService::startVYX\n"
            "StartVYX seconds = 2\nSeconds = 2 CurrentTime = 16\nServer app1 started after 2 seconds\n";
    write(trace, text);

    host::mgr::reset();
    host::scm::reset();
    host::mgr::Service s;
    s.name = "app1Service";
    s.displayName = "app1 server";
    s.binaryPath = "\"" + dir + "/VYXService.exe\"";
    s.state = SERVICE_RUNNING;
    s.processId = 4242;
    s.processCreated = (kStarted + 11644473600ULL) * 10000000ULL;
    host::mgr::addService(s);
    for (int i = 0; i < 300; ++i) {
        host::scm::setEventClock(kStarted + 10 + static_cast<DWORD>(i));
        vyx::settings.SERVICE_NAME = i % 3 == 0 ? "app1Service" : "otherService";
        vyx::SvcReportText(i % 2 == 0 ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE,
                           "stopcmd ended with exit code 3");
    }

    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        std::fprintf(stderr, "no temporary file\n");
        return 1;
    }
    // The forms in turn, so that a busy moment falls on each, and each goes
    // first in its turn of the rounds.
    const std::vector<std::vector<std::string>> forms = {
        {"status", dir}, {"status", "--json", dir}, {"status", "--prometheus", dir}};
    const char* const names[] = {"status, text", "status --json", "status --prometheus"};
    std::vector<std::vector<double>> ms(forms.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < forms.size(); ++k) {
            const std::size_t f = (k + static_cast<std::size_t>(r)) % forms.size();
            ms[f].push_back(msPerCall(forms[f], calls, sink));
        }
    }
    std::fclose(sink);
    std::filesystem::remove_all(folder);
    std::printf("| form | ms a call, median of %d rounds of %d calls (slowest round) |\n|---|---|\n", rounds,
                calls);
    std::vector<double> median;
    for (std::size_t f = 0; f < forms.size(); ++f) {
        std::sort(ms[f].begin(), ms[f].end());
        median.push_back(ms[f][ms[f].size() / 2]);
        std::printf("| %s | %.3f (%.3f) |\n", names[f], median[f], ms[f].back());
    }
    std::printf("status --json / text: %.3f\nstatus --prometheus / text: %.3f\n", median[1] / median[0],
                median[2] / median[0]);
    return 0;
}
