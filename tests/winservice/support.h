// Shared pieces of the service wrapper's tests: a fixture that gives every
// test fresh settings, a folder of its own and tracing into a file there, and
// readers for the files the wrapper writes.
#pragma once

#include "helpers/self_path.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "win32host/control.h"
#include <unistd.h>
#endif

namespace vyxtest {

// The whole file; in text mode, so on Windows CR LF reads as "\n".
inline std::string readFile(const std::string& path, bool textMode = false) {
    std::ifstream in(path, textMode ? std::ios::in : std::ios::in | std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

class WrapperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vyx::resetSettings();
#ifndef _WIN32
        host::clearFaults();
        const long pid = static_cast<long>(getpid());
#else
        const long pid = static_cast<long>(GetCurrentProcessId());
#endif
        static std::atomic<int> serial{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char& c : name) {
            c = c == '/' ? '_' : c; // parameterised tests are named "Case/3"
        }
        folder_ = std::filesystem::temp_directory_path() /
                  ("vyx-" + name + "-" + std::to_string(pid) + "-" + std::to_string(++serial));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        tracePath_ = path("trace.log");
    }

    void TearDown() override {
#ifndef _WIN32
        host::clearFaults();
#endif
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // A path inside this test's own folder.
    std::string path(const std::string& name) const {
        return (folder_ / name).string();
    }

    // A scratch file in this test's own folder, empty, open for writing and
    // reading back; a failure to open it fails the test (and gives null).
    std::FILE* scratchFile(const std::string& name) const {
        std::FILE* file = std::fopen(path(name).c_str(), "w+b");
        EXPECT_NE(file, nullptr) << "cannot open " << path(name);
        return file;
    }

    // Switches tracing on into this test's trace file.
    void traceOn() {
        std::snprintf(vyx::settings.debugFileName, vyx::kDebugFileNameSize, "%s", tracePath_.c_str());
        vyx::settings.debugEnabled = true;
    }

    std::string traceText() const {
        return readFile(tracePath_, true);
    }
    std::vector<std::string> traceLines() const {
        return splitLines(traceText());
    }

    std::filesystem::path folder_;
    std::string tracePath_;
};

} // namespace vyxtest
