// Meshdump run as a program: exit status, standard output and the reports.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "testsupport/ModelFixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kMeshdump = MESHDUMP_PATH;
const std::string kGeneric = "Meshdump: Unknown error occured.\nCannot continue\n";

class MeshdumpCli : public testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        return folder_.Write(name, bytes);
    }
    fixture::TempFolder folder_{"meshdump-cli"};
    const fs::path dir_ = folder_.Path();
};

TEST_F(MeshdumpCli, PrintsTheTablesAndExitsZero) {
    auto result = fixture::RunProcess({kMeshdump, Write("two.mod", fixture::TwoBlocks().Build())});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, fixture::kTwoBlocksOutput);
    EXPECT_EQ(result.err, "");
}

TEST_F(MeshdumpCli, ArgumentsAfterTheFirstAreIgnored) {
    auto path = Write("two.mod", fixture::TwoBlocks().Build());
    auto result = fixture::RunProcess({kMeshdump, path, "--ignored", "x"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, fixture::kTwoBlocksOutput);
}

TEST_F(MeshdumpCli, ModelWithAllCountsZeroPrintsNothing) {
    auto result =
        fixture::RunProcess({kMeshdump, Write("empty.mod", fixture::ModelFile{}.Build())});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(MeshdumpCli, EachFailureGivesOneReportNoOutputAndStatusOne) {
    const std::string good = fixture::TwoBlocks().Build();
    fixture::ModelFile foreign = fixture::TwoBlocks();
    foreign.magic = "XM";
    fixture::ModelFile newer = fixture::TwoBlocks();
    newer.version = " 301";
    fixture::ModelFile corrupt = fixture::TwoBlocks();
    corrupt.edges[0].next0 = fixture::kNone;

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"no argument",
         {kMeshdump},
         "Meshdump: no model file given (usage: Meshdump MODEL-FILE)\n"},
        {"missing file",
         {kMeshdump, (dir_ / "absent.mod").string()},
         "Meshdump: '" + (dir_ / "absent.mod").string() + "' was not found\n"},
        {"cut short",
         {kMeshdump, Write("short.mod", good.substr(0, 300))},
         "Meshdump: unexpected end of file in '" + (dir_ / "short.mod").string() + "'\n"},
        {"foreign magic", {kMeshdump, Write("foreign.mod", foreign.Build())}, kGeneric},
        {"newer version", {kMeshdump, Write("newer.mod", newer.Build())}, kGeneric},
        {"corrupt ring",
         {kMeshdump, Write("corrupt.mod", corrupt.Build())},
         kGeneric + "Meshdump: corrupt model file '" + (dir_ / "corrupt.mod").string() +
             "': the half-edge ring of vertex 0 is broken\n"},
        {"directory",
         {kMeshdump, dir_.string()},
         "Meshdump: '" + dir_.string() + "' could not be read: Is a directory\n"},
    };
    for (const Case& c : cases) {
        auto result = fixture::RunProcess(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
}

TEST_F(MeshdumpCli, FileLockedByAWriterIsASharingViolation) {
    auto path = Write("locked.mod", fixture::TwoBlocks().Build());
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto locked = fixture::RunProcess({kMeshdump, path});
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(locked.err, "Meshdump: '" + path + "' is locked for writing by another program\n");
    ::close(fd);
    // Readers do not shut each other out.
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    EXPECT_EQ(fixture::RunProcess({kMeshdump, path}).exitCode, 0);
    ::close(reader);
}

TEST_F(MeshdumpCli, FifoAndUnreadableFileAreReportedWithoutHanging) {
    auto fifo = (dir_ / "pipe.mod").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pipe = fixture::RunProcess({kMeshdump, fifo});
    EXPECT_EQ(pipe.exitCode, 1);
    EXPECT_EQ(pipe.out, "");
    EXPECT_EQ(pipe.err.rfind("Meshdump: '" + fifo + "'", 0), 0u) << pipe.err;

    if (::geteuid() != 0) {  // root reads whatever the permissions say
        auto path = Write("secret.mod", fixture::TwoBlocks().Build());
        fs::permissions(path, fs::perms::none);
        auto denied = fixture::RunProcess({kMeshdump, path});
        EXPECT_EQ(denied.exitCode, 1);
        EXPECT_EQ(denied.err,
                  "Meshdump: '" + path + "' could not be accessed: permission denied\n");
    }
}

TEST_F(MeshdumpCli, PathsWithBlanksQuotesAndNonAsciiWork) {
    for (const char* name : {"with blank.mod", "quote'\"s.mod", "$(echo x);`y`.mod",
                             "\xd0\xbc\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c.mod"}) {
        auto result = fixture::RunProcess({kMeshdump, Write(name, fixture::TwoBlocks().Build())});
        EXPECT_EQ(result.exitCode, 0) << name << result.err;
        EXPECT_EQ(result.out, fixture::kTwoBlocksOutput) << name;
    }
}

}  // namespace
