// The solution on surfaces cut into several blocks is that of the whole
// surfaces: the cut edges carry no condition. Two materials side by side,
// each of about 18,000 nodes (more than a block holds), with a circular
// inclusion: the linear field of the heat flowing across is reproduced at
// every node, which fails if a cut edge acted as a boundary or lost nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "converter/ReadSequence.h"
#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "testsupport/SolveHelpers.h"

namespace {

const char* kTwoMaterials = R"(
Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {2, 0, 0};
Point(4) = {2, 1, 0}; Point(5) = {1, 1, 0}; Point(6) = {0, 1, 0};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 5}; Line(5) = {5, 6};
Line(6) = {6, 1}; Line(7) = {2, 5};
Point(7) = {1.5, 0.5, 0}; Point(8) = {1.75, 0.5, 0}; Point(9) = {1.5, 0.75, 0};
Point(10) = {1.25, 0.5, 0}; Point(11) = {1.5, 0.25, 0};
Circle(8) = {8, 7, 9}; Circle(9) = {9, 7, 10}; Circle(10) = {10, 7, 11}; Circle(11) = {11, 7, 8};
Curve Loop(1) = {1, 7, 5, 6}; Plane Surface(1) = {1};
Curve Loop(2) = {2, 3, 4, -7}; Curve Loop(3) = {8, 9, 10, 11}; Plane Surface(2) = {2, 3};
Plane Surface(3) = {3};
Physical Surface("Left") = {1}; Physical Surface("Right") = {2}; Physical Surface("Disc") = {3};
Physical Curve("Cold") = {6}; Physical Curve("Hot") = {3};
)";

TEST(SplitSurfaces, SolveAsTheWholeSurfaces) {
    const fixture::TempFolder folder("modelgen-split-solve");
    const std::string geo = folder.Write("plate.geo", kTwoMaterials);
    const std::string model = (folder.Path() / "plate.mod").string();
    const fixture::ProcessResult run =
        fixture::RunProcess({MODELGEN_PATH, "--geo", geo, "--size", "0.0075", "-o", model});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Three surfaces, at least five blocks: the two large ones were cut.
    const std::size_t meshed = run.out.find(" meshed)");
    ASSERT_NE(meshed, std::string::npos) << run.out;
    EXPECT_GE(std::stoi(run.out.substr(run.out.rfind('(', meshed) + 1)), 5) << run.out;

    veltrex::testing::SolvedMesh solved = veltrex::testing::SolveOnMesh(
        meshdump::ReadMeshTables(model.c_str()),
        "model m\nblock Left conductivity 1\nblock Right conductivity 3\n"
        "block Disc conductivity 3\nedge Cold temperature 0\nedge Hot temperature 1\n");
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    // The flux 3/4 is the same through both: slope 3/4 on the left, 1/4 on the right.
    auto exact = [](double x) { return x < 1 ? 0.75 * x : 0.75 + 0.25 * (x - 1); };
    const auto& tables = solved.mesh->GetMesh().tables;
    EXPECT_GT(tables.numNodes, 30000);
    double error = 0;
    for (int node = 0; node < tables.numNodes; ++node) {
        error = std::max(error,
                         std::fabs(solved.outcome.temperature[node] - exact(tables.nodes[node].x)));
    }
    EXPECT_LT(error, 1e-10);
}

}  // namespace
