// The end of the process while WorkerThread is still inside startVYX. A stop
// arrives during a long start; once SERVICE_STOPPED is reported, the program's
// entry returns, main returns, and the C++ runtime destroys static objects
// while the start command still runs. The worker then traces the server's
// name ("Server ... started after"). Every process-wide record it reads must
// still be there: under AddressSanitizer a destroyed one is a use after free.
//
// A plain program, not a GoogleTest case: the end of the process is what is
// tested. The one object below is built before all of the program's own
// (init_priority), so it is destroyed after them; its destructor waits for
// the worker's line and decides the exit status.
#include "entry.h"
#include "win32host/scm_control.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// Longer than any short-string buffer, so the name lives on the heap.
const char* const kServer = "an-application-server-with-a-long-name";

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool waitForText(const std::string& path, const std::string& text, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readWhole(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "FAIL: %s\n", why.c_str());
    return 1;
}

class EndOfProcess {
  public:
    ~EndOfProcess() {
        if (folder.empty()) {
            return; // main never got as far as the end
        }
        const std::string trace = (folder / "trace.log").string();
        std::ofstream(trace, std::ios::app) << "-- static objects destroyed --\n";
        const std::string line = std::string("Server ") + kServer + " started after";
        int status = 0;
        if (!waitForText(trace, line, 120000)) { // two minutes: a hung start command
            status = fail("the worker did not trace \"" + line + "\" after the end of main");
        } else {
            const std::string t = readWhole(trace);
            if (t.find("-- static objects destroyed --") > t.find(line)) {
                status = fail("the start ended before the static objects were destroyed");
            } else {
                std::printf(
                    "ok: the worker traced the server's name after the static objects were destroyed\n");
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    std::filesystem::path folder;
};

EndOfProcess endOfProcess __attribute__((init_priority(101)));

} // namespace

int main() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vyx-process-end-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string exe = (folder / "VYXService.exe").string();
    const std::string trace = (folder / "trace.log").string();
    const std::string sleeper = std::string("\"") + VYX_SLEEPER + "\" ";
    std::ofstream((folder / "VYXService.dat").string(), std::ios::binary)
        << "servername=" << kServer << "\nstartcmd=" << sleeper << "2500 0\nstopcmd=" << sleeper
        << "100 0\nkillcmd=" << sleeper << "0 0\nmaxtimeout=20\ndebuglog=\"" << trace << "\"\n";

    // The system: the stop control as soon as the start command runs.
    bool stopped = false;
    std::thread system([&] {
        stopped = host::scm::waitForState(SERVICE_RUNNING, 2) &&
                  waitForText(trace, "CreateProcess calling: ", 120000) &&
                  host::scm::sendControl(SERVICE_CONTROL_STOP);
    });
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    const int code = vyx::runProgram(1, argv);
    system.join();
    if (!stopped || code != 0) {
        return fail("the service did not stop as asked (exit code " + std::to_string(code) + ")");
    }
    if (readWhole(trace).find("started after") != std::string::npos) {
        return fail("the start command ended before main did: nothing to see");
    }
    endOfProcess.folder = folder;
    return 0; // the static objects are destroyed now, the worker still waits on the start command
}
