// Crash-safety of the properties file's rewrite: a process killed at any
// point of writeProperties, a disk that is full, a file size limit and a
// write that fails at any byte all leave the file exactly as it was before
// or as the rewrite made it. The rewrite in place (no temporary file, or a
// replace step that fails) holds against a failed write, not against a kill.
//
// A kill may leave the rewrite's temporary file beside the properties file
// (VYXService.dat.<pid>-<n>.tmp); nothing reads it. The test counts and
// removes those files after each kill.
#include "support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vyx::settings;
using vyxtest::readFile;
using vyxtest::writeFile;

class CrashSafety : public vyxtest::WrapperTest {
  protected:
    // Reads the properties file in `dir` and rewrites it; the settings then
    // describe it, and the file is in the written form (the "old" content).
    void prepare(const std::filesystem::path& dir, const std::string& lines) {
        vyx::resetSettings();
        vyx::derivePropFilePath((dir / "VYXService.exe").c_str());
        dat_ = (dir / "VYXService.dat").string();
        writeFile(dat_, lines);
        ASSERT_EQ(vyx::readProperties(), 0);
        ASSERT_EQ(vyx::writeProperties(), 0);
        old_ = readFile(dat_);
    }

    // The rewrite's temporary files in `dir`; removed when `remove` is set.
    static int temporaryFiles(const std::filesystem::path& dir, bool remove) {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("VYXService.dat.", 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0) {
                ++n;
                if (remove) {
                    std::filesystem::remove(entry.path());
                }
            }
        }
        return n;
    }

    // Runs `body` in a child process and gives its exit status (-1 when it did not exit).
    template <class Body> static int inChild(Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dat_, old_;
};

// A file of some size, so that a rewrite takes many writes: forty long
// command lines, the learned start time among them.
std::string manyLines() {
    std::string lines = "servername=app1\nstarttime=1\n";
    for (int i = 0; i < 40; ++i) {
        lines += "startcmd=C:\\srv\\bin\\server.bat start app1 " +
                 std::string(150, static_cast<char>('a' + i % 26)) + "\n";
    }
    return lines + "maxtimeout=100\n";
}

// A file of exactly `size` bytes in the written form (CR LF line ends), at
// least 30, with one starttime line of value 1: a learned start time of more
// digits makes it grow past `size`. (The start command's lines are all
// alike: a key is written back at every place with its last value.)
std::string linesOfSize(std::size_t size) {
    std::string lines = "servername=app1\r\nstarttime=1\r\n";
    const std::string command = "startcmd=" + std::string(400, 'r') + "\r\n";
    std::size_t remaining = size - lines.size();
    for (; remaining >= command.size() + 11; remaining -= command.size()) {
        lines += command;
    }
    return lines + "stopcmd=" + std::string(remaining - 10, 's') + "\r\n";
}

constexpr std::int32_t kLonger = 1234567; // a learned start time that makes the file grow

// The rewrite in place: no temporary file can be made.
void noTemporaryFile() {
    host::failCall("fopen:properties-temporary", ERROR_ACCESS_DENIED, 0, -1);
}

int killRuns() {
    const char* runs = std::getenv("VYX_KILL_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 100;
}

TEST_F(CrashSafety, KilledRewriteLeavesTheOldOrTheNewFile) {
    prepare(folder_, manyLines());
    settings.starttime = 2;
    ASSERT_EQ(vyx::writeProperties(), 0);
    const std::string fresh = readFile(dat_);
    settings.starttime = 1;
    ASSERT_EQ(vyx::writeProperties(), 0);
    ASSERT_EQ(readFile(dat_), old_);
    ASSERT_NE(fresh, old_);

    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    const int runs = killRuns();
    int seenOld = 0, seenNew = 0, leftTemporary = 0;
    for (int run = 0; run < runs; ++run) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrites the file again and again, alternating the start time,
            // until it is killed. It says it is under way once its first
            // rewrite is done, so however slow the machine (a sanitizer's
            // fork), every kill falls among rewrites, none before the first.
            close(ready[0]);
            for (std::int32_t value = 2, done = 0;; value = 3 - value, ++done) {
                if (done == 1) {
                    const char go = 'g';
                    (void)!write(ready[1], &go, 1);
                }
                settings.starttime = value;
                vyx::writeProperties();
            }
        }
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(delayUs(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = readFile(dat_);
        ASSERT_TRUE(now == old_ || now == fresh) << "kill " << run << " left " << now.size() << " bytes";
        seenOld += now == old_ ? 1 : 0;
        seenNew += now == fresh ? 1 : 0;
        leftTemporary += temporaryFiles(folder_, true);
    }
    std::printf("kills: %d (old file %d, new file %d, temporary files left %d)\n", runs, seenOld, seenNew,
                leftTemporary);
    // The kills must have fallen inside rewrites, not all before the first.
    EXPECT_GT(seenNew + leftTemporary, 0);
}

// A disk that is full: a small tmpfs, filled up. Needs the right to mount.
TEST_F(CrashSafety, FullDiskLeavesTheOldFile) {
    const std::filesystem::path small = folder_ / "small";
    std::filesystem::create_directories(small);
    const std::string size = "size=" + std::to_string(16 * sysconf(_SC_PAGESIZE));
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        GTEST_SKIP() << "no small file system to fill: mounting a tmpfs failed (" << std::strerror(errno)
                     << ")";
    }
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};

    // The old file fills its last page, so the new one needs another
    // that the full disk does not have: in place too, a write fails.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "through a temporary file");
        host::clearFaults();
        prepare(small, linesOfSize(2 * page));
        ASSERT_EQ(old_.size(), 2 * page);
        {
            std::FILE* filler = std::fopen((small / "filler").c_str(), "wb");
            ASSERT_NE(filler, nullptr);
            const std::string block(4096, 'f');
            while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                   std::fflush(filler) == 0) {
            }
            std::fclose(filler);
        }
        if (inPlace) {
            noTemporaryFile();
        }
        settings.starttime = kLonger;
        EXPECT_EQ(vyx::writeProperties(), 0) << "a file was opened for writing";
        EXPECT_EQ(readFile(dat_), old_);
        EXPECT_EQ(temporaryFiles(small, false), 0);
        std::filesystem::remove(small / "filler");
    }
    std::printf("full disk: tmpfs filled, old file kept (through a temporary file and in place)\n");
}

// A write that fails for want of room, without mounting anything: the child
// may not write files beyond the old file's size, the rewrite needs more.
TEST_F(CrashSafety, FileSizeLimitLeavesTheOldFile) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "through a temporary file");
        prepare(folder_, manyLines());
        const rlim_t size = old_.size();
        const int status = inChild([inPlace, size] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{size, size};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 99;
            }
            if (inPlace) {
                noTemporaryFile();
            }
            settings.starttime = kLonger;
            return static_cast<int>(vyx::writeProperties());
        });
        EXPECT_EQ(status, 0) << "a file was opened for writing";
        EXPECT_EQ(readFile(dat_), old_);
        EXPECT_EQ(temporaryFiles(folder_, false), 0);
    }
}

// A write that fails at any byte of the new file, a flush that fails after
// any line, and a cut to the new length that fails: the file is the whole
// old one, or (past the last byte, the last line) the whole new one. Both
// for a new file longer than the old one and for one shorter.
TEST_F(CrashSafety, FailedWriteInPlaceLeavesTheWholeOldOrNewFile) {
    struct Case {
        const char* name;
        std::int32_t before, learned;
    };
    for (const Case& c : {Case{"longer", 1, kLonger}, Case{"shorter", kLonger, 1}}) {
        SCOPED_TRACE(c.name);
        const std::string lines = "servername=app1\nstarttime=" + std::to_string(c.before) +
                                  "\nstartcmd=run\nstarttime=" + std::to_string(c.before) + "\n";
        prepare(folder_, lines);
        settings.starttime = c.learned;
        ASSERT_EQ(vyx::writeProperties(), 0);
        const std::string fresh = readFile(dat_);
        ASSERT_EQ(fresh.size() > old_.size(), c.learned == kLonger);
        const auto rewrite = [&](const char* fault, int after) {
            host::clearFaults();
            prepare(folder_, lines);
            noTemporaryFile();
            host::failCall(fault, ERROR_ACCESS_DENIED, after, 1);
            settings.starttime = c.learned;
            EXPECT_EQ(vyx::writeProperties(), 0);
            return readFile(dat_);
        };
        for (int bytes = 0; bytes <= static_cast<int>(fresh.size()); ++bytes) {
            ASSERT_EQ(rewrite("write:properties-in-place", bytes),
                      bytes < static_cast<int>(fresh.size()) ? old_ : fresh)
                << "the write of byte " << bytes + 1 << " failed";
        }
        for (int flushes = 0; flushes <= 4; ++flushes) {
            ASSERT_EQ(rewrite("flush:properties-in-place", flushes), flushes < 4 ? old_ : fresh)
                << "the flush of line " << flushes + 1 << " failed";
        }
        EXPECT_EQ(rewrite("cut:properties-in-place", 0), old_);
        EXPECT_EQ(temporaryFiles(folder_, false), 0);
    }
}

// A write to the temporary file that fails at any byte is noticed: the
// temporary file is removed and the old file stays (it is not rewritten in
// place either).
TEST_F(CrashSafety, FailedWriteOfTheTemporaryFileLeavesTheOldFile) {
    const std::string lines = "servername=app1\nstarttime=1\nstartcmd=run\nmaxtimeout=100\n";
    prepare(folder_, lines);
    settings.starttime = kLonger;
    ASSERT_EQ(vyx::writeProperties(), 0);
    const std::string fresh = readFile(dat_);
    for (int bytes = 0; bytes <= static_cast<int>(fresh.size()); ++bytes) {
        host::clearFaults();
        prepare(folder_, lines);
        host::failCall("write:properties-temporary", ERROR_ACCESS_DENIED, bytes, 1);
        settings.starttime = kLonger;
        EXPECT_EQ(vyx::writeProperties(), 0);
        ASSERT_EQ(readFile(dat_), bytes < static_cast<int>(fresh.size()) ? old_ : fresh)
            << "the write of byte " << bytes + 1 << " failed";
        ASSERT_EQ(temporaryFiles(folder_, false), 0);
    }
}

// The rewrite in place puts each line in the file before it writes the
// next, over the old bytes (nothing is cut before the end).
TEST_F(CrashSafety, EachLineInPlaceReachesTheFileBeforeTheNext) {
    for (const std::int32_t learned : {kLonger, 2}) {
        SCOPED_TRACE(learned);
        host::clearFaults();
        prepare(folder_, "servername=app1\nstarttime=1\nstartcmd=run\nmaxtimeout=100\n");
        noTemporaryFile();
        settings.starttime = learned;
        ASSERT_EQ(vyx::writeProperties(), 0);
        const std::string fresh = readFile(dat_);
        std::vector<std::string> before; // what the file held before each write
        for (const host::FileStep& step : host::fileSteps()) {
            if (step.call == "write") {
                before.push_back(step.detail);
            }
        }
        const std::vector<std::string> lines = vyxtest::splitLines(fresh);
        ASSERT_EQ(before.size(), lines.size());
        std::size_t written = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string expected =
                fresh.substr(0, written) + (written < old_.size() ? old_.substr(written) : "");
            EXPECT_EQ(before[i], expected) << "before line " << i + 1;
            written += lines[i].size() + 1;
        }
    }
}

} // namespace
