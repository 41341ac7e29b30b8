// Crash-safety of the properties file's rewrite: a process killed at any
// point of writeProperties, a disk that is full and a file size limit all
// leave the file exactly as it was before or as the rewrite made it.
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
            // until it is killed.
            close(ready[0]);
            const char go = 'g';
            (void)!write(ready[1], &go, 1);
            for (std::int32_t value = 2;; value = 3 - value) {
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
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no small file system to fill: mounting a tmpfs failed (" << std::strerror(errno)
                     << ")";
    }
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};

    prepare(small, manyLines());
    {
        std::FILE* filler = std::fopen((small / "filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    settings.starttime = 2;
    EXPECT_EQ(vyx::writeProperties(), 0) << "the temporary file was opened";
    EXPECT_EQ(readFile(dat_), old_);
    EXPECT_EQ(temporaryFiles(small, false), 0);
    std::printf("full disk: tmpfs of 64 KiB filled, old file kept\n");
}

// A write that fails for want of room, without mounting anything: the child
// may not write files beyond 1000 bytes, the rewrite needs more.
TEST_F(CrashSafety, FileSizeLimitLeavesTheOldFile) {
    prepare(folder_, manyLines());
    ASSERT_GT(old_.size(), 1000u);
    const int status = inChild([] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 99;
        }
        settings.starttime = 2;
        return static_cast<int>(vyx::writeProperties());
    });
    EXPECT_EQ(status, 0) << "the temporary file was opened";
    EXPECT_EQ(readFile(dat_), old_);
    EXPECT_EQ(temporaryFiles(folder_, false), 0);
}

} // namespace
