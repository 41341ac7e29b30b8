// Windows tests only: a file held open by another process (vyx_holder, built
// beside the tests) with read and write sharing but without delete sharing,
// for as long as the HeldFile lives.
#pragma once

#include "self_path.h"

#include <windows.h>

#include <string>

namespace vyxtest {

class HeldFile {
  public:
    // `holder`: the path of vyx_holder.exe, by default the one beside the test program.
    explicit HeldFile(const std::string& path, const std::string& holder = programFolder() + "vyx_holder.exe")
        : ready_(path + ".held") {
        std::string line(1, '"'); // appended piece by piece, as in sleeperCommand (GCC 12 at -O3)
        line += holder;
        line += "\" \"";
        line += path;
        line += "\" \"";
        line += ready_;
        line += '"';
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &holder_)) {
            return;
        }
        // Two minutes of 20 ms polls: only a hung holder takes that long to start.
        for (int i = 0; i < 6000 && GetFileAttributesA(ready_.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
            if (WaitForSingleObject(holder_.hProcess, 20) == WAIT_OBJECT_0) {
                return; // it could not open the file
            }
        }
        held_ = GetFileAttributesA(ready_.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Lets go of the file: the holder has closed it and ended on return.
    void release() {
        if (holder_.hProcess == nullptr) {
            return;
        }
        DeleteFileA(ready_.c_str());
        if (WaitForSingleObject(holder_.hProcess, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(holder_.hProcess, 1);
            WaitForSingleObject(holder_.hProcess, 10000);
        }
        CloseHandle(holder_.hProcess);
        CloseHandle(holder_.hThread);
        holder_ = {};
    }
    ~HeldFile() { release(); }

    // Whether the other process holds the file open now.
    bool held() const { return held_; }

  private:
    std::string ready_;
    PROCESS_INFORMATION holder_{};
    bool held_ = false;
};

} // namespace vyxtest
