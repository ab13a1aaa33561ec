// Meshdump's --output and standard output at their edges: a FIFO without a
// reader, a reader that goes early, a name as long as the file system
// allows, a dangling link, and a signal in the middle of the write.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "testsupport/ModelFixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kMeshdump = MESHDUMP_PATH;

using fixture::ReadAll;

class MeshdumpOutput : public testing::Test {
  protected:
    // A model whose tables take a few megabytes.
    std::string BigModel() {
        const std::string path = (dir_ / "big.mod").string();
        auto made = fixture::RunProcess({MODELGEN_PATH, "-q", "-o", path, "--nodes", "200000"});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }

    fixture::TempFolder folder_{"meshdump-output"};
    const fs::path dir_ = folder_.Path();
    const std::string model_ = folder_.Write("small.mod", fixture::TwoBlocks().Build());
};

TEST_F(MeshdumpOutput, AFifoWithoutAReaderIsAnErrorNotAHang) {
    const std::string fifo = (dir_ / "pipe.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto result = fixture::RunProcess({kMeshdump, "--output", fifo, model_});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Meshdump: cannot write '" + fifo + "': the pipe '" + fifo +
                              "' has no reader (No such device or address)\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A reader that goes before the end: a write error with its report and status 1.
TEST_F(MeshdumpOutput, AReaderThatClosesEarlyIsAWriteError) {
    // The tables of the big model far exceed what the pipe holds.
    auto head = fixture::RunProcess(
        {"/bin/bash", "-c", "\"$0\" \"$@\" | head -c 10 >/dev/null; echo \"${PIPESTATUS[0]}\"",
         kMeshdump, BigModel()});
    EXPECT_EQ(head.out, "1\n");
    EXPECT_EQ(head.err, "Meshdump: cannot write standard output: Broken pipe\n");
}

TEST_F(MeshdumpOutput, ANameAsLongAsTheFileSystemAllowsWorks) {
    const long longest = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    const std::string target =
        (dir_ / std::string(static_cast<std::size_t>(longest), 'm')).string();
    auto result = fixture::RunProcess({kMeshdump, "--output", target, model_});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadAll(target), fixture::RunProcess({kMeshdump, model_}).out);
}

TEST_F(MeshdumpOutput, ADanglingLinkLeadsToTheFileWritten) {
    fs::create_symlink("made.txt", dir_ / "link.txt");
    auto result =
        fixture::RunProcess({kMeshdump, "--output", (dir_ / "link.txt").string(), model_});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
    EXPECT_EQ(ReadAll(dir_ / "made.txt"), fixture::RunProcess({kMeshdump, model_}).out);
}

// Whether a descriptor of the process is open on a file of the folder other
// than the model (the temporary, named or not).
bool WritesIntoFolder(pid_t process, const std::string& folder, const std::string& model) {
    const std::string fds = "/proc/" + std::to_string(process) + "/fd";
    DIR* listing = ::opendir(fds.c_str());
    if (!listing) return false;
    bool found = false;
    while (dirent* entry = ::readdir(listing)) {
        char target[4096];
        ssize_t length = ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        std::string path(target, static_cast<std::size_t>(length));
        if (path.rfind(folder + "/", 0) == 0 && path != model) found = true;
    }
    ::closedir(listing);
    return found;
}

// SIGQUIT while the output is written: the old file stays and no temporary is left.
TEST_F(MeshdumpOutput, SigquitMidWriteLeavesNoTemporary) {
    const std::string big = BigModel();
    const std::string target = folder_.Write("out.txt", "old\n");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execl(kMeshdump.c_str(), kMeshdump.c_str(), "--output", target.c_str(), big.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
        if (WritesIntoFolder(child, dir_.string(), big)) {
            ::kill(child, SIGQUIT);
            caught = true;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        int status = 0;
        if (!caught && ::waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            break;
        }
    }
    if (child < 0) GTEST_SKIP() << "Meshdump ended before it could be caught writing";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(caught);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
    EXPECT_EQ(ReadAll(target), "old\n");
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"big.mod", "out.txt", "small.mod"}));
}

}  // namespace
