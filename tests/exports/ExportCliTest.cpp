// Meshdump's export command line run as a program: usage, exit status, and a
// --output file that is written whole or not at all.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "converter/ReadSequence.h"
#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/exports/ExportFixtures.h"

namespace {

namespace fs = std::filesystem;

const std::string kMeshdump = MESHDUMP_PATH;

using fixture::ReadAll;

// GoogleTest makes a new fixture object for each test, so each one starts with its own folder
// holding just far.mod. That is why the expected folder listings name far.mod even where a test
// never writes it.
class ExportCli : public testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        return folder_.Write(name, bytes);
    }
    // The members are initialized in the order they are declared, and this order matters: dir_
    // asks folder_ for its path, and model_ calls Write, which puts the file into folder_. With
    // folder_ below either of them, it would be used before it is constructed.
    fixture::TempFolder folder_{"meshdump-export"};
    const fs::path dir_ = folder_.Path();
    const std::string model_ = Write("far.mod", fixture::FarTwoBlocks().Build());
};

TEST_F(ExportCli, HelpAndVersionGoToStandardOutput) {
    for (const char* option : {"--help", "-h"}) {
        auto result = fixture::RunProcess({kMeshdump, option});
        EXPECT_EQ(result.exitCode, 0);
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // the text starts with the expected line. What follows that line is not fixed by this
        // check.
        EXPECT_EQ(result.out.rfind("Usage: Meshdump [--format FORMAT] [--output FILE] [--values "
                                   "RESULT] [--] MODEL-FILE\n",
                                   0),
                  0u);
        for (const char* text : {"  tables  ", "  msh     ", "  msh22   ", "  vtu     ",
                                 "--values RESULT", "extension chooses: .msh msh, .vtu vtu"})
            EXPECT_NE(result.out.find(text), std::string::npos) << text;
        EXPECT_EQ(result.err, "");
    }
    auto version = fixture::RunProcess({kMeshdump, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("Meshdump ", 0), 0u);
    EXPECT_EQ(version.err, "");
}

TEST_F(ExportCli, BadCommandLineGetsUsageOnStandardErrorAndStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string report;
    } cases[] = {
        {{"--format", "stl", model_},
         "Meshdump: unknown format 'stl' (formats: tables, msh, msh22, vtu)\n"},
        {{"--bogus", model_}, "Meshdump: unknown option '--bogus'\n"},
        {{"--format"}, "Meshdump: option --format needs a value\n"},
        {{"--format", "msh"}, "Meshdump: no model file given\n"},
        {{model_, "--format", "msh"},
         "Meshdump: option '--format' after the model file; options go before it\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kMeshdump};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = fixture::RunProcess(argv);
        // Status 2 is for command lines that cannot be accepted. A model that cannot be read or an
        // output that cannot be written gives 1, as the later tests check.
        EXPECT_EQ(result.exitCode, 2) << c.report;
        EXPECT_EQ(result.out, "") << c.report;
        // Standard error is compared whole, so the report comes first, then the usage line, then
        // the hint, with nothing before, between or after them.
        EXPECT_EQ(result.err, c.report +
                                  "Usage: Meshdump [--format FORMAT] [--output FILE] [--values "
                                  "RESULT] [--] MODEL-FILE\n"
                                  "Try 'Meshdump --help' for more information.\n");
    }
}

TEST_F(ExportCli, TablesFormatIsTheLegacyOutputByteForByte) {
    // The run without any option is the reference. It has to succeed and print something, or the
    // comparisons below would also hold for two empty outputs.
    auto legacy = fixture::RunProcess({kMeshdump, model_});
    ASSERT_EQ(legacy.exitCode, 0);
    ASSERT_FALSE(legacy.out.empty());
    auto tables = fixture::RunProcess({kMeshdump, "--format", "tables", model_});
    EXPECT_EQ(tables.exitCode, 0);
    EXPECT_EQ(tables.out, legacy.out);
    // The extension .txt selects no mesh format, so -o without --format still gives the tables.
    // Only the destination changes, and standard output stays empty.
    std::string file = (dir_ / "tables.txt").string();
    auto written = fixture::RunProcess({kMeshdump, "-o", file, model_});
    EXPECT_EQ(written.exitCode, 0);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(ReadAll(file), legacy.out);
}

TEST_F(ExportCli, DoubleDashLetsAModelFileBeginWithADash) {
    std::string odd = Write("-odd.mod", fixture::FarTwoBlocks().Build());
    // The argument can begin with a dash only if no folder stands before the name, so the test
    // moves into the folder. The working directory belongs to the whole process and is inherited
    // by the child, so it is set back before the second run.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    auto result = fixture::RunProcess({kMeshdump, "--format", "msh", "--", "-odd.mod"});
    fs::current_path(before);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, fixture::RunProcess({kMeshdump, "--format", "msh", model_}).out);
}

TEST_F(ExportCli, ReadErrorsAreReportedAsBeforeAndWriteNothing) {
    std::string previous = "previous contents\n";
    std::string target = Write("kept.msh", previous);
    std::string shortModel = Write("short.mod", fixture::FarTwoBlocks().Build().substr(0, 300));
    for (const std::string& model : {shortModel, (dir_ / "absent.mod").string()}) {
        // The plain run supplies the expected message for this model, so each format has to report
        // the error in the same words as the tables do.
        auto legacy = fixture::RunProcess({kMeshdump, model});
        ASSERT_EQ(legacy.exitCode, 1);
        for (const char* format : {"msh", "msh22", "vtu", "tables"}) {
            auto toStdout = fixture::RunProcess({kMeshdump, "--format", format, model});
            EXPECT_EQ(toStdout.exitCode, 1);
            EXPECT_EQ(toStdout.out, "");
            EXPECT_EQ(toStdout.err, legacy.err);
            auto toFile = fixture::RunProcess({kMeshdump, "-f", format, "-o", target, model});
            EXPECT_EQ(toFile.exitCode, 1);
            EXPECT_EQ(toFile.err, legacy.err);
            // One target serves all eight rounds, two models by four formats, so its contents must
            // survive every failed run and not just the first.
            EXPECT_EQ(ReadAll(target), previous);
            auto fresh = fixture::RunProcess(
                {kMeshdump, "-f", format, "-o", (dir_ / "fresh.msh").string(), model});
            EXPECT_EQ(fresh.exitCode, 1);
            EXPECT_FALSE(fs::exists(dir_ / "fresh.msh"));
        }
    }
    // The listing is compared with the full list, so a temporary file left behind under any name
    // makes the test fail, not only fresh.msh.
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"far.mod", "kept.msh", "short.mod"}));
}

TEST_F(ExportCli, OutputReplacesTheFileWholeAndKeepsItsPermissions) {
    std::string target = Write("mesh.msh", "old\n");
    // Mode 0640 differs from the 0600 that mkstemp gives and from the 0644 of a new file under
    // umask 022, so finding it afterwards shows that the old file's mode was carried over.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    auto toStdout = fixture::RunProcess({kMeshdump, "--format", "msh", model_});
    auto toFile = fixture::RunProcess({kMeshdump, "--format", "msh", "--output", target, model_});
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(toFile.err, "");
    EXPECT_EQ(ReadAll(target), toStdout.out);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"far.mod", "mesh.msh"}));
}

// A write that fails half-way (here at a file size limit) leaves the previous
// file as it was and no temporary file behind.
TEST_F(ExportCli, FailedWriteLeavesThePreviousFileAndNoPartialFile) {
    // A model big enough that its export passes the 1 KiB limit.
    std::string big = (dir_ / "big.mod").string();
    auto made = fixture::RunProcess(
        {MODELGEN_PATH, "-q", "-o", big, "--cells", "20x20", "--rect", "1000.7,1001.7,0,1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string previous = "previous contents\n";
    std::string target = Write("kept.vtu", previous);
    for (const char* format : {"tables", "msh", "msh22", "vtu"}) {
        // sh takes the words after the script as $0, $1 and so on, so kMeshdump becomes $0 and the
        // rest "$@", and no path needs quoting inside the script. The limit holds only for that
        // shell and what it runs. exec puts Meshdump in the shell's place, so the exit status is
        // its own.
        auto result = fixture::RunProcess({"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"",
                                           kMeshdump, "--format", format, "--output", target, big});
        // A write past the limit raises SIGXFSZ, which ends a process by default. An ordinary
        // status 1 with the text for EFBIG therefore requires that the signal does not kill the
        // program.
        EXPECT_EQ(result.exitCode, 1) << format;
        EXPECT_EQ(result.err, "Meshdump: cannot write '" + target + "': File too large\n")
            << format;
        EXPECT_EQ(ReadAll(target), previous) << format;
        auto fresh =
            fixture::RunProcess({"/bin/sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"", kMeshdump,
                                 "--format", format, "--output", (dir_ / "new.vtu").string(), big});
        EXPECT_EQ(fresh.exitCode, 1) << format;
        // The second run had no earlier file to protect, so new.vtu must not appear at all, while
        // kept.vtu from the first run is still listed.
        EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"big.mod", "far.mod", "kept.vtu"}))
            << format;
    }
}

// A device is written to, never replaced; a symbolic link keeps pointing to
// the file, which gets the new contents.
TEST_F(ExportCli, DevicesAreWrittenAndLinksFollowed) {
    for (const char* format : {"tables", "msh", "vtu"}) {
        auto result = fixture::RunProcess({kMeshdump, "-f", format, "-o", "/dev/null", model_});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Renaming a finished temporary file over the target would, with enough rights, turn
        // /dev/null into a regular file. Looking at its type after the run catches that.
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    std::string target = Write("real.msh", "old\n");
    // Renaming onto link.msh would replace the link itself and leave real.msh with its old text.
    // So the test looks at both: the link is still a link, and the file behind it holds the
    // export.
    fs::create_symlink(target, dir_ / "link.msh");
    auto linked =
        fixture::RunProcess({kMeshdump, "-f", "msh", "-o", (dir_ / "link.msh").string(), model_});
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.msh"));
    EXPECT_EQ(ReadAll(target), fixture::RunProcess({kMeshdump, "-f", "msh", model_}).out);
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"far.mod", "link.msh", "real.msh"}));
}

TEST_F(ExportCli, UnwritableDestinationsAreReported) {
    auto missingFolder = fixture::RunProcess(
        {kMeshdump, "-f", "msh", "-o", (dir_ / "no" / "such.msh").string(), model_});
    EXPECT_EQ(missingFolder.exitCode, 1);
    EXPECT_EQ(missingFolder.err, "Meshdump: cannot write '" + (dir_ / "no" / "such.msh").string() +
                                     "': the folder '" + (dir_ / "no").string() +
                                     "' cannot be opened: No such file or directory\n");
    fs::create_directory(dir_ / "folder.msh");
    auto folder =
        fixture::RunProcess({kMeshdump, "-f", "msh", "-o", (dir_ / "folder.msh").string(), model_});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.err.find("cannot write"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.msh"));
    // Every write to /dev/full fails with ENOSPC. The shell opens it as standard output before
    // exec, so the program meets the error only when its output is written.
    auto full = fixture::RunProcess(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kMeshdump, "-f", "vtu", model_});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "Meshdump: cannot write standard output: No space left on device\n");
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"far.mod", "folder.msh"}));
}

// Without --format the output file's extension chooses, in any case; "-"
// is standard output (and never a file named "-").
TEST_F(ExportCli, OutputExtensionChoosesTheFormatAndDashIsStandardOutput) {
    auto explicitly = [&](const char* format) {
        return fixture::RunProcess({kMeshdump, "--format", format, model_}).out;
    };
    // msh22 is a format name but not an extension that selects one, so mesh.msh22 falls back to
    // the tables just as mesh.txt and the bare mesh do.
    struct Case {
        std::string file;
        const char* format;
    } cases[] = {
        {"guess.msh", "msh"},   {"GUESS.MSH", "msh"},     {"mesh.vtu", "vtu"}, {"mesh.Vtu", "vtu"},
        {"mesh.txt", "tables"}, {"mesh.msh22", "tables"}, {"mesh", "tables"},
    };
    for (const Case& c : cases) {
        const std::string file = (dir_ / c.file).string();
        auto result = fixture::RunProcess({kMeshdump, "-o", file, model_});
        EXPECT_EQ(result.exitCode, 0) << c.file << result.err;
        EXPECT_EQ(ReadAll(file), explicitly(c.format)) << c.file;
        fs::remove(file);
    }
    // From inside the folder, a file wrongly created under the name "-" would show up in the
    // listing at the end.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    auto tables = fixture::RunProcess({kMeshdump, "-o", "-", model_});
    auto vtu = fixture::RunProcess({kMeshdump, "--format", "VTU", "--output=-", model_});
    fs::current_path(before);
    EXPECT_EQ(tables.exitCode, 0);
    EXPECT_EQ(tables.out, explicitly("tables"));
    EXPECT_EQ(vtu.exitCode, 0);
    EXPECT_EQ(vtu.out, explicitly("vtu"));
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"far.mod"}));
}

// The node task's records for a model: its nodes as the tables print them.
std::string RecordsFor(const std::string& modelBytes) {
    // Node i gets temperature i.25 and flux (-i, 0.5), so the record of node 3 ends in
    // "3.25,-3,0.5". The coordinates are rounded to five significant digits, and the program has
    // to allow for that rounding when it compares them with the model.
    meshdump::MeshTables tables = meshdump::ReadMeshTablesFromMemory(modelBytes, "m.mod");
    std::string text;
    for (std::int32_t i = 0; i < tables.numNodes; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "%.5g,%.5g,%d.25,-%d,0.5\r\n", tables.nodes[i].x,
                      tables.nodes[i].y, i, i);
        text += line;
    }
    return text;
}

TEST_F(ExportCli, ValuesAreAttachedOnlyToTheirOwnModel) {
    // Both result files come from the same two blocks, and only the turn and shift of the far
    // model tell them apart. It is the coordinates that give other.prn away.
    const std::string own = Write("own.prn", RecordsFor(fixture::FarTwoBlocks().Build()));
    const std::string other = Write("other.prn", RecordsFor(fixture::TwoBlocks().Build()));
    for (const char* format : {"msh", "msh22", "vtu"}) {
        auto good = fixture::RunProcess({kMeshdump, "-f", format, "--values", own, model_});
        EXPECT_EQ(good.exitCode, 0) << good.err;
        EXPECT_EQ(good.err, "");
        EXPECT_NE(good.out.find("Temperature"), std::string::npos) << format;
        EXPECT_NE(good.out.find("Heat flux"), std::string::npos) << format;
        EXPECT_EQ(good.out.rfind(
                      fixture::RunProcess({kMeshdump, "-f", format, model_}).out.substr(0, 40), 0),
                  0u);

        std::string target = Write("kept.vtu", "previous\n");
        auto bad =
            fixture::RunProcess({kMeshdump, "-f", format, "--values", other, "-o", target, model_});
        EXPECT_EQ(bad.exitCode, 1) << format;
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err.rfind("Meshdump: line 1 of '" + other +
                                    "' is at (0, 0), but node 0 of '" + model_ + "' is at (",
                                0),
                  0u)
            << bad.err;
        EXPECT_EQ(ReadAll(target), "previous\n");
        auto missing = fixture::RunProcess(
            {kMeshdump, "-f", format, "--values", (dir_ / "absent.prn").string(), model_});
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, "Meshdump: cannot read the result file '" +
                                   (dir_ / "absent.prn").string() +
                                   "': No such file or directory\n");
    }
    // A model that cannot be read is reported as always, before the results.
    auto unreadable = fixture::RunProcess(
        {kMeshdump, "-f", "vtu", "--values", own, (dir_ / "absent.mod").string()});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_EQ(unreadable.err, fixture::RunProcess({kMeshdump, (dir_ / "absent.mod").string()}).err);
    auto tables = fixture::RunProcess({kMeshdump, "--values", own, model_});
    // Without --format or -o the format is tables, which have no place for values. That is a
    // mistake in the command line, hence status 2 and not 1.
    EXPECT_EQ(tables.exitCode, 2);
    EXPECT_EQ(tables.err.rfind("Meshdump: --values needs a format that carries them (msh, msh22, "
                               "vtu), not tables\n",
                               0),
              0u)
        << tables.err;
    EXPECT_EQ(folder_.Names(),
              (std::vector<std::string>{"far.mod", "kept.vtu", "other.prn", "own.prn"}));
}

}  // namespace
