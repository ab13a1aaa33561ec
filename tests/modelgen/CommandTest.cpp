// The modelgen command: its options map onto the library's shape, and bad
// requests end with status 2 and a message, writing nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/common/RunProcess.h"
#include "tools/modelgen/GridTopology.h"
#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/TopologyModel.h"

namespace {

using modelgen::ModelShape;

// Gives each test a folder of its own for the command's output. The process id keeps test programs
// running side by side apart, and removing the folder after each test means that a file found at
// Output() was written by the test that finds it. The folder exists beforehand, the output file
// does not.
class CommandTest : public testing::Test {
  protected:
    CommandTest()
        : dir_(std::filesystem::temp_directory_path() /
               ("modelgen-command-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~CommandTest() override { std::filesystem::remove_all(dir_); }

    std::string Output() const { return (dir_ / "out.mod").string(); }

    // Takes the arguments by value because the program's path is put in front of them.
    // MODELGEN_PATH has to be defined by the build.
    fixture::ProcessResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), MODELGEN_PATH);
        return fixture::RunProcess(args);
    }

    // Gives the file's raw bytes. When the command wrote no file the stream fails to open and the
    // result is empty, so a comparison with generated bytes fails instead of throwing.
    std::vector<std::uint8_t> Written() const {
        std::ifstream in(Output(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path dir_;
};

TEST_F(CommandTest, HelpListsTheOptions) {
    const fixture::ProcessResult run = Run({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // Looks for each name anywhere in the text, so the order and layout of the help may change
    // freely. The name is added to the failure message because the loop shares one check.
    for (const char* option : {"Usage: modelgen",
                               "--rect",
                               "--blocks",
                               "--cells",
                               "--nodes",
                               "--block-label",
                               "--block-labels",
                               "--jitter",
                               "--seed",
                               "--random-diagonals",
                               "--rim-label",
                               "--allow-empty",
                               "--geo",
                               "--size",
                               "--msh",
                               "--version",
                               "--no-block-label",
                               "--bottom-label",
                               "--right-label",
                               "--top-label",
                               "--left-label",
                               "--bottom-left-label",
                               "--bottom-right-label",
                               "--top-right-label",
                               "--top-left-label",
                               "--extra-label",
                               "--inactive",
                               "--no-outer-block",
                               "--label-padding",
                               "--annulus",
                               "--rotate",
                               "--shift",
                               "--output",
                               "--quiet"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

TEST_F(CommandTest, OptionsGiveTheLibrarysFile) {
    // Mixes the ways to give a value: -o and --rect take the next argument, --cells=4x3 carries
    // its own. The rectangle's value starts with a minus sign and must still be taken as a value,
    // and --inactive is repeated to collect two blocks. Bottom and top both use the name Hot.
    const fixture::ProcessResult run = Run({"-o",          Output(),
                                            "--rect",      "-1,1.5,0,2",
                                            "--blocks",    "3x2",
                                            "--cells=4x3", "--inactive",
                                            "1,0",         "--inactive",
                                            "2,1",         "--block-label",
                                            "Plate",       "--bottom-label",
                                            "Hot",         "--right-label",
                                            "R",           "--top-label",
                                            "Hot",         "--left-label",
                                            "L",           "--bottom-left-label",
                                            "BL",          "--bottom-right-label",
                                            "BR",          "--top-right-label",
                                            "Corner",      "--top-left-label",
                                            "TL",          "--extra-label",
                                            "Spare",       "--label-padding",
                                            "77",          "--no-outer-block"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without -q the command reports the model's size on standard output; the runs with -q leave
    // it out.
    EXPECT_NE(run.out.find("nodes"), std::string::npos);
    ModelShape shape;
    shape.x0 = -1;
    shape.x1 = 1.5;
    shape.y0 = 0;
    shape.y1 = 2;
    shape.blocksX = 3;
    shape.blocksY = 2;
    shape.cellsX = 4;
    shape.cellsY = 3;
    shape.inactiveBlocks = {{1, 0}, {2, 1}};
    shape.blockLabel = "Plate";
    // The order is bottom, right, top, left, and for the corners bottom left, bottom right, top
    // right, top left. The options above must land in these same places.
    shape.sideLabels = {"Hot", "R", "Hot", "L"};
    shape.cornerLabels = {"BL", "BR", "Corner", "TL"};
    shape.extraLabels = {"Spare"};
    shape.labelTablePadding = 77;
    shape.outerBlock = false;
    // Comparing whole files catches a wrong value in a field that no single check would look at,
    // such as the padding or the order of the labels.
    EXPECT_EQ(Written(), modelgen::GenerateModelBytes(shape));
}

TEST_F(CommandTest, PlacementOptionsGiveTheLibrarysFile) {
    // Pairs command arguments with the same request made on the library's shape. The change is a
    // plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        std::vector<std::string> args;
        void (*change)(ModelShape&);
    };
    const std::vector<Case> cases = {
        {{"--rotate", "0.3", "--shift", "1.3,-0.7"},
         [](ModelShape& s) {
             s.rotation = 0.3;
             s.shiftX = 1.3;
             s.shiftY = -0.7;
         }},
        {{"--rotate=-1.25,1000.7,2"},
         [](ModelShape& s) {
             s.rotation = -1.25;
             // Three numbers set the angle and the centre; with the angle alone, as in the case
             // above, the centre keeps the shape's default.
             s.rotationCenterX = 1000.7;
             s.rotationCenterY = 2;
         }},
        {{"--annulus", "0.5,2,0.1,1.6", "--rotate", "0.2"},
         [](ModelShape& s) {
             s.annulus = modelgen::AnnulusSector{0.5, 2, 0.1, 1.6};
             s.rotation = 0.2;
         }},
        {{"--jitter", "0.25", "--seed=99"},
         [](ModelShape& s) {
             s.jitter = 0.25;
             s.seed = 99;
         }},
        {{"--block-labels", "A,B", "--block-label", "x@y@1,*", "--block-label", "Top@*,0"},
         [](ModelShape& s) {
             s.blockLabelList = {"A", "B"};
             // The name ends at the last @, so "x@y@1,*" names the block label x@y. A rule holds
             // first and last column, then first and last row. With 2x1 blocks the row * becomes 0
             // to 0 and the column * in "Top@*,0" becomes 0 to 1. The rules keep the order of the
             // options.
             s.blockLabelRules = {{"x@y", 1, 1, 0, 0}, {"Top", 0, 1, 0, 0}};
         }},
        {{"--block-label", "M@0-1,0", "--no-block-label"},
         [](ModelShape& s) {
             s.blockLabel.reset();
             // The range 0-1 gives columns 0 to 1 and the single 0 gives row 0 to 0. Because this
             // rule labels both blocks, dropping the default label leaves meshed blocks and
             // --allow-empty is not needed.
             s.blockLabelRules = {{"M", 0, 1, 0, 0}};
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The common options go in front. The 2x1 blocks are what the ranges and stars of the
        // label rules are resolved against, so changing them also changes the expected rules.
        args.insert(args.begin(), {"-q", "-o", Output(), "--cells", "3x4", "--blocks", "2x1"});
        SCOPED_TRACE(c.args.front());
        const fixture::ProcessResult run = Run(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ModelShape shape;
        shape.blocksX = 2;
        shape.cellsX = 3;
        shape.cellsY = 4;
        c.change(shape);
        EXPECT_EQ(Written(), modelgen::GenerateModelBytes(shape));
    }
}

TEST_F(CommandTest, NodesOptionPicksTheLibrarysSizes) {
    const fixture::ProcessResult run = Run({"-q", "-o", Output(), "--rect", "0,2,0,1", "--nodes",
                                            "10000", "--no-block-label", "--allow-empty"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    ModelShape base;
    base.x1 = 2;
    base.blockLabel.reset();
    // The library chooses blocks and cells from the same node count and the same 2 by 1 rectangle,
    // so this checks that the command passes its base shape on, not which sizes are chosen.
    EXPECT_EQ(Written(), modelgen::GenerateModelBytes(modelgen::ShapeForNodeCount(10000, base)));
}

TEST_F(CommandTest, BadRequestsEndWithStatus2AndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Several cases sit on a computed limit. 200x200 blocks need 2 * 200 * 201 = 80400 topology
    // edges, above 32767. 105x104 cells need 3 * 105 * 104 + 105 + 104 = 32969 mesh edges, above
    // 32768. 99999999999 does not fit a 32-bit integer, and an angle range of 6.3 is just over 2
    // pi, about 6.283. Cases without --blocks have the single block 0,0.
    const std::vector<Case> cases = {
        {{"--blocks", "200x200"}, "topology edges"},
        {{"--cells", "105x104"}, "mesh edges"},
        {{"--nodes", "500000000"}, "nodes"},
        {{"--cells", "0x1"}, "at least one cell"},
        {{"--blocks", "3y2"}, "--blocks"},
        {{"--blocks", "99999999999x1"}, "--blocks"},
        {{"--rect", "0,1,0"}, "--rect"},
        {{"--rect", "0,1,zero,1"}, "--rect"},
        {{"--rect", "1,0,0,1"}, "x0 < x1"},
        {{"--top-label", "SeventeenLetters!"}, "at most 16"},
        {{"--inactive", "5,0"}, "outside"},
        {{"--label-padding", "-1"}, "--label-padding"},
        {{"--frobnicate"}, "unknown option"},
        {{"--no-outer-block=yes"}, "takes no value"},
        {{"--left-label"}, "needs a value"},
        {{"--rotate", "0.1,2"}, "RAD,CX,CY"},
        {{"--rotate", "x"}, "--rotate"},
        {{"--shift", "1"}, "DX,DY"},
        {{"--annulus", "1,2,0"}, "R0,R1,T0,T1"},
        {{"--annulus", "0,2,0,1"}, "0 < r0 < r1"},
        {{"--annulus", "1,2,0,6.3"}, "full turn"},
        {{"--jitter", "0.5"}, "0 to 0.4"},
        {{"--jitter", "lots"}, "--jitter"},
        {{"--seed", "-3"}, "--seed"},
        {{"--block-label", "A@1"}, "NAME@COLS,ROWS"},
        {{"--block-label", "A@1,2-"}, "--block-label"},
        {{"--block-label", "A@3,0"}, "not within"},
        {{"--no-block-label"}, "no meshed block"},
        {{"--inactive", "0,0"}, "no meshed block"},
        {{"--rim-label", "Rim"}, "NAME@C,R"},
        {{"--rim-label", "Rim@0,0"}, "is meshed; a rim label belongs to an inactive block"},
        {{"--random-diagonals", "--no-outer-block"}, "always write the outer block"},
        {{"--random-diagonals=yes"}, "takes no value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The output option goes in front so that the case's own arguments stay last. Otherwise
        // --left-label would take -o as its value and the "needs a value" case would test
        // something else.
        args.insert(args.begin(), {"-o", Output()});
        const fixture::ProcessResult run = Run(args);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The request has to be refused before the output is opened. The cases share one folder,
        // so a file left by one case would also fail those after it.
        EXPECT_FALSE(std::filesystem::exists(Output()));
    }
    // Stands outside the table because the loop above adds -o to each of its cases.
    const fixture::ProcessResult noOutput = Run({"--blocks", "2x2"});
    EXPECT_EQ(noOutput.exitCode, 2);
    EXPECT_NE(noOutput.err.find("-o FILE"), std::string::npos) << noOutput.err;
}

// Random diagonals and rim labels go through the general topology writer.
TEST_F(CommandTest, RandomDiagonalsAndRimLabelsGiveTheTopologyWritersFile) {
    const fixture::ProcessResult run = Run({"-q",
                                            "-o",
                                            Output(),
                                            "--blocks",
                                            "3x2",
                                            "--cells",
                                            "3x3",
                                            "--jitter",
                                            "0.3",
                                            "--seed",
                                            "4",
                                            "--random-diagonals",
                                            "--inactive",
                                            "1,1",
                                            "--rim-label",
                                            "Hole@1,1",
                                            "--left-label",
                                            "Hot",
                                            "--top-right-label",
                                            "Corner"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ModelShape shape;
    shape.blocksX = 3;
    shape.blocksY = 2;
    shape.cellsX = shape.cellsY = 3;
    shape.jitter = 0.3;
    shape.seed = 4;
    shape.inactiveBlocks = {{1, 1}};
    shape.sideLabels[modelgen::kLeft] = "Hot";
    shape.cornerLabels[modelgen::kTopRight] = "Corner";
    // The first member turns random diagonals on, the second lists rim labels, each a block's
    // column and row with a name. Block 1,1 must also be inactive, since a rim label on a meshed
    // block is refused.
    const modelgen::GridExtras extras{true, {{{1, 1}, "Hole"}}};
    EXPECT_EQ(Written(), modelgen::TopologyModelBytes(
                             modelgen::BuildTopology(modelgen::GridPlanarMesh(shape, extras))));
}

TEST_F(CommandTest, AllowEmptyWritesAModelWithoutMeshedBlocks) {
    // The same request without --allow-empty is refused with status 2. The library itself accepts
    // such a shape, so the refusal belongs to the command.
    const fixture::ProcessResult run =
        Run({"-q", "-o", Output(), "--no-block-label", "--allow-empty"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ModelShape shape;
    shape.blockLabel.reset();
    EXPECT_EQ(Written(), modelgen::GenerateModelBytes(shape));
}

TEST_F(CommandTest, VersionNamesTheProgramAndGmsh) {
    const fixture::ProcessResult run = Run({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the minor version open.
    EXPECT_EQ(run.out.rfind("modelgen 1.", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("gmsh"), std::string::npos) << run.out;
}

TEST_F(CommandTest, UnwritableOutputEndsWithStatus1) {
    // The request itself is valid and only the writing fails, because the folder does not exist.
    // That gives status 1, apart from the 2 of a bad request, and the message must name the path.
    const fixture::ProcessResult run = Run({"-o", "/nonexistent-modelgen-dir/x.mod"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("/nonexistent-modelgen-dir/x.mod"), std::string::npos) << run.err;
}

}  // namespace
