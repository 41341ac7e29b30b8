// Windows builds, under Wine: VYXService.exe started as Windows starts it,
// and the properties file it then reads and rewrites. A service registered
// with an unquoted path that holds a blank is started with that path both as
// the program and, unquoted, as the command line, so the C runtime cuts
// argv[0] at the blank; a renamed program has no "VYXService.exe" in its
// argv[0] at all; and an application server may hold the file open without
// delete sharing. In each case the program, started from a console, reads
// the file beside itself, rewrites it and exits with 1063.
#include "support.h"

#include "helpers/held_file.h"

#include <windows.h>

namespace {

using vyxtest::readFile;
using vyxtest::writeFile;

// A path of the build tree (a Linux path) as Wine's drive Z: shows it.
std::string onDriveZ(std::string path) {
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path.rfind('\\', 0) == 0 ? "Z:" + path : path;
}

// One way of starting the program, in a folder of its own under the test's.
struct Start {
    const char* name;
    const char* program;     // where VYXService.exe is copied, in the folder
    const char* commandLine; // "{program}" stands for its full path
    bool held;               // another process holds the properties file open meanwhile
};

// Started from a console under Wine, StartServiceCtrlDispatcherA gives up
// only after some seconds, so all the programs run at the same time.
TEST(Program, FindsAndRewritesTheFileBesideItselfHoweverItIsStarted) {
    const Start starts[] = {
        {"unquoted path with a blank", "Program Files\\vyx\\VYXService.exe", "{program}", false},
        {"renamed program", "bin\\wrapper.exe", "wrapper.exe", false},
        {"file held by another process", "held\\VYXService.exe", "\"{program}\"", true},
    };
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::filesystem::path folder =
        std::filesystem::path(temp) / ("vyx-program-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder);

    struct Run {
        const Start* start;
        std::filesystem::path base, program;
        std::string dat;
        std::unique_ptr<vyxtest::HeldFile> holder;
        PROCESS_INFORMATION info{};
    };
    std::vector<Run> runs;
    for (const Start& start : starts) {
        const std::filesystem::path base = folder / std::to_string(runs.size());
        const std::filesystem::path program = base / start.program;
        std::filesystem::create_directories(program.parent_path());
        ASSERT_TRUE(CopyFileA(onDriveZ(VYX_SERVICE_EXE).c_str(), program.string().c_str(), FALSE));
        Run run{&start, base, program, (program.parent_path() / "VYXService.dat").string(), nullptr};
        writeFile(run.dat, "# rewritten at the start\nStartTime=45\n");
        if (start.held) {
            run.holder = std::make_unique<vyxtest::HeldFile>(run.dat, onDriveZ(VYX_HOLDER_EXE));
            ASSERT_TRUE(run.holder->held());
        }
        std::string line = start.commandLine;
        if (const std::size_t at = line.find("{program}"); at != std::string::npos) {
            line.replace(at, 9, program.string());
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        // Started in the folder above the program's: a file looked for
        // relative to the current folder, or in the folder of an argv[0]
        // cut at its blank, would be looked for there.
        const std::string here = base.string();
        ASSERT_TRUE(CreateProcessA(program.string().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   here.c_str(), &startup, &run.info))
            << start.name << ": " << GetLastError();
        runs.push_back(std::move(run));
    }

    for (Run& run : runs) {
        SCOPED_TRACE(run.start->name);
        ASSERT_EQ(WaitForSingleObject(run.info.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(run.info.hProcess, &code);
        CloseHandle(run.info.hProcess);
        CloseHandle(run.info.hThread);
        EXPECT_EQ(code, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        EXPECT_EQ(readFile(run.dat), "starttime=45\r\n") << "the file beside the program, rewritten";
        if (run.holder) {
            run.holder->release();
        }
        // Nothing else was made: no file in the wrong folder, no temporary file.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(run.base)) {
            EXPECT_TRUE(entry.is_directory() || entry.path() == run.program || entry.path() == run.dat)
                << "made: " << entry.path();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
