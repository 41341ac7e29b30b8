// What the fuzz targets that work on files share: a folder of the process's
// own, under /dev/shm when there is one (a run then costs memory traffic, not
// disk I/O), removed at the end and before an abort (an abort runs no
// destructors; libFuzzer keeps the input), and whole-file reads and writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

namespace fuzzing {

struct ScratchFolder {
    std::filesystem::path dir;
    explicit ScratchFolder(const std::string& name) {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        dir = base / (name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Ends the run on a broken property: says what broke (when given), removes the folder, aborts.
    [[noreturn]] void abortRun(const char* what = nullptr) const {
        if (what != nullptr) {
            std::fprintf(stderr, "%s\n", what);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        std::abort();
    }
};

// The heap blocks the runs of a target leave behind, counted by the
// sanitizer's allocation hooks from the start of a run to its end. A run may
// fill a cache once; runs that each keep something (a record of every call,
// a cache that never drops an entry) add up past any bound, the memory grows
// and libFuzzer's leak check after each run slows the target down.
class BlocksLeftBehind {
  public:
    BlocksLeftBehind() { __sanitizer_install_malloc_and_free_hooks(&counted, &freed); }
    void runStarts() { atStart = live(); }
    // How many blocks all runs so far have left allocated.
    long afterRun() {
        total += live() - atStart;
        return total;
    }

  private:
    static std::atomic<long>& blocks() {
        static std::atomic<long> n{0};
        return n;
    }
    static long live() { return blocks().load(std::memory_order_relaxed); }
    static void counted(const volatile void*, std::size_t) {
        blocks().fetch_add(1, std::memory_order_relaxed);
    }
    static void freed(const volatile void*) { blocks().fetch_sub(1, std::memory_order_relaxed); }
    long atStart = 0;
    long total = 0;
};

inline std::string readAll(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
            bytes.append(buffer, n);
        }
        std::fclose(f);
    }
    return bytes;
}

// False when the file could not be written whole.
inline bool writeAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && whole;
}

} // namespace fuzzing
