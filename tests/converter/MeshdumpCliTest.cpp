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
// Compared byte for byte with the program's error output, so the spelling must stay as the program
// prints it. For a corrupt model a second report with the reason follows it.
const std::string kGeneric = "Meshdump: Unknown error occured.\nCannot continue\n";

class MeshdumpCli : public testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        return folder_.Write(name, bytes);
    }
    fixture::TempFolder folder_{"meshdump-cli"};
    // Initialised from folder_, so it must stay declared after it.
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
    // Words after the model path change nothing, even one spelled like an option. The real option
    // --check in that place is a usage error, as a later test expects.
    auto result = fixture::RunProcess({kMeshdump, path, "--ignored", "x"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, fixture::kTwoBlocksOutput);
}

TEST_F(MeshdumpCli, ModelWithAllCountsZeroPrintsNothing) {
    // A header that announces nothing is still a valid model: success with empty output, not a
    // failure.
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
    // Cuts the ring of half-edges around vertex 0, the vertex the expected report names.
    corrupt.edges[0].next0 = fixture::kNone;

    // args starts with the program itself; err is the whole expected error text, not a part of it.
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
        // No part of the tables may come out ahead of a failure, or a redirected file would look
        // like a short but good result.
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        // The case without an argument has only the program in args, so there is no path to give
        // to --check.
        if (c.args.size() != 2) continue;
        // The check reads the model the same way and fails the same way.
        auto checked = fixture::RunProcess({kMeshdump, "--check", c.args[1]});
        EXPECT_EQ(checked.exitCode, 1) << c.name;
        EXPECT_EQ(checked.out, "") << c.name;
        EXPECT_EQ(checked.err, c.err) << c.name;
    }
}

// The left block's centre node (0.5, 0.5) moved: past the middle edge's node
// (1, 0.5) it folds the mesh, onto the bottom edge it leaves row 0 without
// area.
TEST_F(MeshdumpCli, CheckReportsFoldedAndFlatTrianglesByRowAndBlock) {
    // Writes a copy of the two-block model with only that centre node changed, which is node 8 in
    // the reports, and returns the file's path.
    auto moved = [&](const char* name, fixture::Point to) {
        fixture::ModelFile model = fixture::TwoBlocks();
        model.blocks[0].interiors.at(0).p = to;
        return Write(name, model.Build());
    };
    const std::string sound = Write("two.mod", fixture::TwoBlocks().Build());
    auto good = fixture::RunProcess({kMeshdump, "--check", sound});
    EXPECT_EQ(good.exitCode, 0);
    // The check's report starts with the bare file name although the program was given the whole
    // path; the failure reports above quote the path as given.
    EXPECT_EQ(good.out,
              "two.mod: no folded triangles and none without area among the 9 triangles of the "
              "triangle table\n");
    EXPECT_EQ(good.err, "");

    auto folded = fixture::RunProcess({kMeshdump, "--check", moved("folded.mod", {1.25f, 0.5f})});
    // Status 3 means that the model was read and its mesh has faults. It differs from 1 for a
    // failure and 2 for wrong usage, and the findings go to standard output because they are the
    // result asked for.
    EXPECT_EQ(folded.exitCode, 3);
    EXPECT_EQ(folded.err, "");
    // Node 8 moves from x = 0.5 to 1.25, across the middle edge at x = 1. Rows 1 and 2 flip onto
    // the right block's rows 8 and 7, which gives the pairs on edges 1-7 and 4-7. Rows 0 and 3 now
    // stretch over rows 1 and 2, since node 7 lies on their side of edges 1-8 and 4-8: four pairs
    // in all. The comparison also fixes their order, by common edge.
    EXPECT_EQ(
        folded.out,
        "folded.mod: triangles row 1 (block \"Left\", nodes 7 8 1) and row 8 (block \"Right\", "
        "nodes 1 6 7) lie on the same side of their common edge 1-7: the mesh folds over itself "
        "there\n"
        "folded.mod: triangles row 0 (block \"Left\", nodes 1 8 0) and row 1 (block \"Left\", "
        "nodes 7 8 1) lie on the same side of their common edge 1-8: the mesh folds over itself "
        "there\n"
        "folded.mod: triangles row 2 (block \"Left\", nodes 4 8 7) and row 7 (block \"Right\", "
        "nodes 7 6 4) lie on the same side of their common edge 4-7: the mesh folds over itself "
        "there\n"
        "folded.mod: triangles row 2 (block \"Left\", nodes 4 8 7) and row 3 (block \"Left\", "
        "nodes 5 8 4) lie on the same side of their common edge 4-8: the mesh folds over itself "
        "there\n"
        "folded.mod: 4 pairs of triangles folded over each other and 0 triangles without area "
        "among the 9 triangles (rows of the triangle table, counted from 0)\n");

    // At y = 0 node 8 lies on the line through nodes 0 and 1, so the height of row 0 drops from
    // 0.5 to exactly 0. The other triangles keep their area and their sides, hence no pairs.
    auto flat = fixture::RunProcess({kMeshdump, "--check", moved("flat.mod", {0.5f, 0.0f})});
    EXPECT_EQ(flat.exitCode, 3);
    EXPECT_EQ(flat.out,
              "flat.mod: triangle row 0 (block \"Left\", nodes 1 8 0) has no area\n"
              "flat.mod: 0 pairs of triangles folded over each other and 1 triangle without "
              "area among the 9 triangles (rows of the triangle table, counted from 0)\n");

    // The tables themselves stay as they are printed, folded or not.
    auto tables = fixture::RunProcess({kMeshdump, moved("folded.mod", {1.25f, 0.5f})});
    EXPECT_EQ(tables.exitCode, 0);
    // The moved node's own line. The blanks and the CR LF belong to the match, so a change of
    // column width or line ending fails here too.
    EXPECT_NE(tables.out.find("          1.25           0.5\r\n"), std::string::npos);
}

TEST_F(MeshdumpCli, CheckIsListedInTheHelpAndTakesNoOutputOptions) {
    auto help = fixture::RunProcess({kMeshdump, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("       Meshdump --check [--] MODEL-FILE\n"), std::string::npos);
    EXPECT_NE(help.out.find("      --check "), std::string::npos);
    // The help must also explain exit status 3, which the check returns for a faulty mesh.
    EXPECT_NE(help.out.find("3 --check"), std::string::npos);
    const std::string model = Write("two.mod", fixture::TwoBlocks().Build());
    // The first list spells out its type because the nested braces of the others give the compiler
    // nothing to deduce it from. The cases put --check before and after other options, give it a
    // value, and place it behind the model.
    for (std::vector<std::string> args : {std::vector<std::string>{"--check", "-f", "msh", model},
                                          {"--check", "-o", "x.msh", model},
                                          {"--values", "T.prn", "-f", "vtu", "--check", model},
                                          {"--check=yes", model},
                                          {model, "--check"}}) {
        // args is a copy, since the elements of the braced list are const. After the insertion
        // args[1] is the first real argument, which the messages below use to tell the cases
        // apart.
        args.insert(args.begin(), kMeshdump);
        auto result = fixture::RunProcess(args);
        EXPECT_EQ(result.exitCode, 2) << args[1];
        EXPECT_EQ(result.out, "") << args[1];
        EXPECT_NE(result.err.find("Usage: Meshdump"), std::string::npos) << args[1];
    }
}

TEST_F(MeshdumpCli, FileLockedByAWriterIsASharingViolation) {
    auto path = Write("locked.mod", fixture::TwoBlocks().Build());
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open of the file, not to the process or the path, so a separate
    // open in the child conflicts with it even though the child inherits fd.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto locked = fixture::RunProcess({kMeshdump, path});
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(locked.err, "Meshdump: '" + path + "' is locked for writing by another program\n");
    ::close(fd);
    // Readers do not shut each other out.
    int reader = ::open(path.c_str(), O_RDONLY);
    // The exclusive lock is gone by now: RunProcess has waited for the child that held a copy of
    // fd, and the close dropped the last one. Were it still held, this call would block for good
    // on the test's own lock.
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    EXPECT_EQ(fixture::RunProcess({kMeshdump, path}).exitCode, 0);
    ::close(reader);
}

TEST_F(MeshdumpCli, FifoAndUnreadableFileAreReportedWithoutHanging) {
    auto fifo = (dir_ / "pipe.mod").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody opens the pipe for writing. A plain blocking open for reading would wait for a
    // writer, and RunProcess has no time limit, so such a regression shows as a hanging test, not
    // as a failed one.
    auto pipe = fixture::RunProcess({kMeshdump, fifo});
    EXPECT_EQ(pipe.exitCode, 1);
    EXPECT_EQ(pipe.out, "");
    // rfind at position 0 tests for a prefix: the report must name the pipe, while the reason
    // after the name is left open.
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
    // RunProcess passes the path through execv without a shell, so the quotes, the $(...) and the
    // backquotes reach the program as they stand. A failure here therefore lies in how the program
    // handles the name.
    for (const char* name : {"with blank.mod", "quote'\"s.mod", "$(echo x);`y`.mod",
                             "\xd0\xbc\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c.mod"}) {
        auto result = fixture::RunProcess({kMeshdump, Write(name, fixture::TwoBlocks().Build())});
        EXPECT_EQ(result.exitCode, 0) << name << result.err;
        EXPECT_EQ(result.out, fixture::kTwoBlocksOutput) << name;
    }
}

}  // namespace
