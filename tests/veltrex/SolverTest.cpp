// The heat solver against fields it must reproduce exactly, a smooth field it
// must approach at second order, and problems it must refuse.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "tests/veltrex/StandInFixture.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"
#include "tools/modelgen/ModelGenerator.h"

namespace veltrex::testing {
namespace {

// A field that is linear in each block: T(x, y) and the flux -k grad T.
struct LinearCase {
    const char* name;
    PlateShape plate;
    const char* problem;
    std::function<double(double, double)> temperature;
    // The flux carries the sign of -k grad T, so it is negative where the temperature rises with
    // x.
    std::function<double(double)> fluxX;  // of x, for blocks side by side
    double fluxY;
};

// With k = 4, h = 2 on a 2 x 1 plate.
const double kSlopeConvection = 2 * (10.0 - 1.0) / (4 + 2 * 2.0);
// Blocks of k = 1 (x < 1) and k = 3 (x > 1), T = 0 on the left, 1 on the right.
const double kSlopeLeftBlock = 3.0 / 4, kSlopeRightBlock = 1.0 / 4;

// The fields follow from the side data. With convection, T = 1 + s x must satisfy 4 s = 2 (10 -
// T(2)) = 2 (9 - 2 s), so s = 18 / 8 = 2.25 and T(2) = 5.5. For two blocks in series the flux is
// the same in both, 1 a = 3 b, and the rises add up to a + b = 1, so a = 3/4 and b = 1/4. A
// positive edge flux heats the plate: 6 on the right with k = 4 gives the slope 1.5. Sides without
// data let no heat through.
const LinearCase kLinearCases[] = {
    {"FixedLeftAndRight",
     {8, 4, 2, 1, -1, 0.3, 11},
     "model m\nblock Plate conductivity 2.5\nedge Left temperature 1\nedge Right temperature 3\n",
     [](double x, double) { return 1 + x; },
     [](double) { return -2.5; },
     0},
    {"FixedBottomAndTop",
     {6, 6, 2, 1, -1, 0.3, 12},
     "model m\nblock Plate conductivity 0.5\nedge Bottom temperature 2\nedge Top temperature -1\n",
     [](double, double y) { return 2 - 3 * y; },
     [](double) { return 0.0; },
     1.5},
    {"FluxOnTheRight",
     {7, 3, 2, 1, -1, 0.25, 13},
     "model m\nblock Plate conductivity 4\nedge Left temperature 1\nedge Right flux 6\n",
     [](double x, double) { return 1 + 1.5 * x; },
     [](double) { return -6.0; },
     0},
    {"ConvectionOnTheRight",
     {8, 4, 2, 1, -1, 0.3, 24},
     "model m\nblock Plate conductivity 4\nedge Left temperature 1\n"
     "edge Right convection 2 10\n",
     [](double x, double) { return 1 + kSlopeConvection * x; },
     [](double) { return -4 * kSlopeConvection; },
     0},
    {"OnlyCornersFixed",
     {8, 4, 2, 1, -1, 0.3, 15},
     "model m\nblock Plate conductivity 1\nvertex Corner temperature 5\n",
     [](double, double) { return 5.0; },
     [](double) { return 0.0; },
     0},
    {"TwoBlocksInSeries",
     {8, 4, 2, 1, 4, 0.3, 16},
     "model m\nblock Plate conductivity 1 source 0\nblock Plate2 conductivity 3\n"
     "edge Left temperature 0\nedge Right temperature 1\n",
     [](double x, double) {
         // The two branches meet at x = 1 with 0.75, and the second reaches the prescribed 1 at x
         // = 2. The kink lies on the line between the blocks, so the field stays linear inside
         // each triangle.
         return x < 1 ? kSlopeLeftBlock * x : kSlopeLeftBlock + kSlopeRightBlock * (x - 1);
     },
     [](double) { return -0.75; },
     0},
};

class LinearFieldTest : public ::testing::TestWithParam<LinearCase> {};

TEST_P(LinearFieldTest, IsReproducedAtNodesAndPointsWithItsFlux) {
    const LinearCase& c = GetParam();
    SolvedMesh solved = SolveOnMesh(MakePlate(c.plate), c.problem);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;

    const auto& tables = solved.mesh->GetMesh().tables;
    // The tolerance is relative to the largest size in the case, flux or temperature. For
    // FluxOnTheRight the flux gives 6 and the temperature at most 4, so the scale is 6 and the
    // tolerance 6e-12. That leaves room for rounding but not for an error of the discretisation.
    double scale = std::abs(c.fluxX(0)) + std::abs(c.fluxY);
    for (int node = 0; node < tables.numNodes; ++node)
        scale =
            std::max(scale, std::abs(c.temperature(tables.nodes[node].x, tables.nodes[node].y)));
    const double tolerance = 1e-12 * scale;
    for (int node = 0; node < tables.numNodes; ++node) {
        const auto& p = tables.nodes[node];
        EXPECT_NEAR(solved.outcome.temperature[node], c.temperature(p.x, p.y), tolerance)
            << "node " << node;
    }

    // The seed is fixed, so a failing point turns up again in the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> alongX(0, 2), alongY(0, 1);
    // Corners, sides and the line x = 1 come first, because random points practically never hit
    // them and a search for the containing triangle can miss a point on its border.
    std::vector<std::pair<double, double>> points = {{0, 0},   {2, 0},   {2, 1}, {0, 1},
                                                     {1, 0.5}, {2, 0.5}, {1, 1}, {0, 0.25}};
    // The braces fix the order of the two draws, x before y. As arguments of a plain function call
    // they could be drawn in either order.
    for (int i = 0; i < 300; ++i) points.push_back({alongX(random), alongY(random)});
    for (auto [x, y] : points) {
        auto values = solved.At(x, y);
        EXPECT_NEAR(values.temperature, c.temperature(x, y), tolerance) << x << ", " << y;
        // Points on the line between two blocks may be in either.
        if (c.plate.secondBlockFrom < 0 || std::abs(x - 1) > 1e-9) {
            EXPECT_NEAR(values.fluxX, c.fluxX(x), tolerance) << x << ", " << y;
            EXPECT_NEAR(values.fluxY, c.fluxY, tolerance) << x << ", " << y;
        }
    }
}

// The test names come from the name field, which must therefore be unique and hold only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, LinearFieldTest, ::testing::ValuesIn(kLinearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// u = sin(1.3 x + 0.4) exp(0.7 y) with k = 2 needs the source
// q = -k div grad u = k (1.3^2 - 0.7^2) u, fixed temperatures u on all sides.
double Smooth(double x, double y) { return std::sin(1.3 * x + 0.4) * std::exp(0.7 * y); }

// The error on the generator's plate of two blocks, each of cells x cells
// squares, read back through the converter's reader.
double NodalMaxError(int cells) {
    // The process id keeps test programs that run at the same time from writing to the same file.
    // Calls within one process follow one another, and each removes its file before it goes on.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("veltrex-smooth-" + std::to_string(::getpid()) + ".mod"))
                                 .string();
    modelgen::WriteModelFile(PlateShape2x1(cells, cells, 2, 1), path);
    // The mesh is read completely before the file is removed below. The solver receives the same
    // shared mesh, so its node numbers match the tables used here.
    const auto shared = std::make_shared<const Mesh>(ReadMesh(path));
    const Mesh& mesh = *shared;
    std::filesystem::remove(path);
    const auto& tables = mesh.tables;
    // The factor is 2 (1.69 - 0.49) = 2.4.
    const double k = 2, factor = k * (1.3 * 1.3 - 0.7 * 0.7);
    HeatProblem problem;
    // Conductivity and source are given per triangle, in the order of the triangle table, and
    // fixed temperatures per node.
    problem.conductivity.assign(tables.numTriangles, k);
    // The source varies within a triangle but only one value can be given, so it is taken at the
    // centroid. The error of that falls with the square of the cell size and does not spoil the
    // order being measured.
    for (int t = 0; t < tables.numTriangles; ++t) {
        double cx = 0, cy = 0;
        for (int node : tables.triangles[t].nodes) {
            cx += tables.nodes[node].x / 3;
            cy += tables.nodes[node].y / 3;
        }
        problem.source.push_back(factor * Smooth(cx, cy));
    }
    // Every node starts as free, and those on a segment are then overwritten. A node shared by two
    // segments is set twice to the same value, so the order does not matter.
    problem.fixedTemperature.assign(tables.numNodes, HeatProblem::kFree);
    for (int s = 0; s < tables.numSegments; ++s)
        for (int node : tables.segments[s].nodes)
            problem.fixedTemperature[node] = Smooth(tables.nodes[node].x, tables.nodes[node].y);

    ConductionSolver solver(shared);
    ConductionSolver::Outcome outcome = solver.Solve(problem);
    EXPECT_TRUE(outcome.solved) << outcome.reason;
    // Nodes with a fixed temperature add practically nothing to the maximum, so it measures the
    // free nodes.
    double error = 0;
    for (int node = 0; node < tables.numNodes; ++node)
        error = std::max(error, std::abs(outcome.temperature[node] -
                                         Smooth(tables.nodes[node].x, tables.nodes[node].y)));
    return error;
}

TEST(Convergence, NodalMaximumErrorFallsAtSecondOrder) {
    // The squares have sides of 1/5, 1/10 and 1/20, so each step halves the cell size.
    const double coarse = NodalMaxError(5), middle = NodalMaxError(10), fine = NodalMaxError(20);
    EXPECT_GT(coarse, 1e-6);  // the field is not reproduced exactly
    // At second order a halved cell size divides the error by four, and log2(4) = 2. The margin of
    // 0.2 admits ratios from about 3.5 to 4.6. Were the field reproduced exactly, these would be
    // ratios of rounding errors, which the check above rules out.
    const double firstRate = std::log2(coarse / middle), secondRate = std::log2(middle / fine);
    EXPECT_NEAR(firstRate, 2, 0.2) << coarse << " " << middle << " " << fine;
    EXPECT_NEAR(secondRate, 2, 0.2) << coarse << " " << middle << " " << fine;
}

struct UnsolvableCase {
    const char* name;
    const char* problem;
    const char* reason;  // part of the reason given
};

// With flux alone any constant can be added to the temperature, so there is no single answer.
// Convection with a coefficient of 0 exchanges no heat and leaves the same freedom. The last two
// cases lack data for the block label the plate carries, and data for another label do not make up
// for it.
const UnsolvableCase kUnsolvableCases[] = {
    {"OnlyFlux", "model m\nblock Plate conductivity 1\nedge Left flux 1\n",
     "neither a fixed temperature nor convection"},
    {"ConvectionWithoutCoefficient",
     "model m\nblock Plate conductivity 1\nedge Left convection 0 5\n",
     "neither a fixed temperature nor convection"},
    {"BlockWithoutData", "model m\nedge Left temperature 1\n", "block label \"Plate\" has no data"},
    {"OnlyAnotherBlockGiven", "model m\nblock Plate2 conductivity 1\nedge Left temperature 1\n",
     "block label \"Plate\" has no data"},
};

class UnsolvableTest : public ::testing::TestWithParam<UnsolvableCase> {};

TEST_P(UnsolvableTest, HasNoResultAndSaysWhy) {
    SolvedMesh solved = SolveOnMesh(MakePlate({4, 2}), GetParam().problem);
    EXPECT_FALSE(solved.outcome.solved);
    // A refused problem must leave a null result, so that no values can be read from it.
    EXPECT_EQ(solved.result, nullptr);
    EXPECT_NE(solved.outcome.reason.find(GetParam().reason), std::string::npos)
        << solved.outcome.reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsolvableTest, ::testing::ValuesIn(kUnsolvableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unsolvable, APartWithoutFixedTemperatureIsFoundAmongHeldOnes) {
    // Two plates side by side that share no node: only the left one is held.
    PlateShape shape{2, 1, 1, 1};
    // The plate is made twice because the tables own their arrays through unique_ptr and cannot be
    // copied. One stays intact as the source while the arrays of the other are replaced.
    meshdump::MeshTables left = MakePlate(shape);
    meshdump::MeshTables both = MakePlate(shape);
    const int n = left.numNodes;
    both.numNodes = 2 * n;
    both.nodes = std::make_unique<meshdump::MeshNode[]>(2 * n);
    both.numTriangles = 2 * left.numTriangles;
    both.triangles = std::make_unique<meshdump::MeshTriangle[]>(both.numTriangles);
    // The plate spans x from 0 to 1, so its copy, moved by 5, spans 5 to 6 and touches it nowhere.
    for (int i = 0; i < n; ++i) {
        both.nodes[i] = left.nodes[i];
        both.nodes[n + i] = {left.nodes[i].x + 5, left.nodes[i].y};
    }
    for (int t = 0; t < left.numTriangles; ++t) {
        both.triangles[t] = left.triangles[t];
        both.triangles[left.numTriangles + t] = left.triangles[t];
        // The copy's nodes are stored after the first n, so its triangles need their node numbers
        // raised by n. Without this they would lie on the first plate again, and nothing would be
        // left unheld.
        for (auto& node : both.triangles[left.numTriangles + t].nodes) node += n;
    }
    // The segments are still those of one plate and name nodes below n, so "Left" holds the first
    // plate only. A check that asked merely whether any temperature is fixed would accept this
    // problem.
    SolvedMesh solved = SolveOnMesh(
        std::move(both), "model m\nblock Plate conductivity 1\nedge Left temperature 1\n");
    EXPECT_FALSE(solved.outcome.solved);
    // The reason has to point to the part that is not held: (5, 0) is the copy of the corner at
    // the origin.
    EXPECT_NE(solved.outcome.reason.find("(5, 0)"), std::string::npos) << solved.outcome.reason;
}

TEST(FixedTemperatures, VertexWinsOverEdgeAndLaterLineOverEarlier) {
    // Left and Bottom meet at (0, 0), Right and Bottom at (2, 0); Corner holds
    // all four corners.
    const char* edgesOnly =
        "model m\nblock Plate conductivity 1\nedge Left temperature 1\nedge Bottom temperature 2\n"
        "edge Right temperature 3\n";
    SolvedMesh solved = SolveOnMesh(MakePlate({4, 2}), edgesOnly);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    PlateShape shape{4, 2};
    // Fixed temperatures are compared exactly, since they must come back as given and not as a
    // rounded result of the solve.
    EXPECT_EQ(solved.outcome.temperature[PlateNode(shape, 0, 0)], 2);  // Bottom is later than Left
    EXPECT_EQ(solved.outcome.temperature[PlateNode(shape, 4, 0)], 3);  // Right is later than Bottom
    EXPECT_EQ(solved.outcome.temperature[PlateNode(shape, 0, 1)], 1);

    // The offset 8 skips "model m\n" in the shared text, so the vertex line can stand before all
    // the edge lines. The corner then wins because it is a vertex, not because it comes later.
    SolvedMesh withCorner = SolveOnMesh(
        MakePlate({4, 2}), std::string("model m\nvertex Corner temperature 7\n") + (edgesOnly + 8));
    ASSERT_TRUE(withCorner.outcome.solved) << withCorner.outcome.reason;
    // Without the vertex line these four nodes would hold 2, 3, 3 and 1.
    for (auto [i, j] : {std::pair{0, 0}, {4, 0}, {4, 2}, {0, 2}})
        EXPECT_EQ(withCorner.outcome.temperature[PlateNode(shape, i, j)], 7);
}

TEST(FactorReuse, AChangedValueReusesTheFactorAndGivesTheFreshAnswer) {
    const char* text =
        "model m\nblock Plate conductivity 1.5 source 2\nedge Left temperature 1\n"
        "edge Top convection 3 4\nedge Right flux -1\nvertex Corner temperature 0.5\n";
    SolvedMesh solved = SolveOnMesh(MakePlate({6, 3, 2, 1, -1, 0.2}), text);
    ASSERT_TRUE(solved.outcome.solved);
    // The first solve has no earlier factor to use. This also shows that the flag can be false,
    // which gives the check after Resolve its meaning.
    EXPECT_FALSE(solved.solver->ReusedFactor());

    // The main value is the source, the edge temperature, the surrounding temperature of the
    // convection, the flux or the vertex temperature, as the second text below shows. Conductivity
    // 1.5 and convection coefficient 3 stay. These two enter the matrix while the changed values
    // enter only the right-hand side, so the factor still fits.
    for (auto& label : solved.definition.labels) label.mainValue += 0.75;
    solved.Resolve();
    ASSERT_TRUE(solved.outcome.solved);
    EXPECT_TRUE(solved.solver->ReusedFactor());

    std::string changed =
        "model m\nblock Plate conductivity 1.5 source 2.75\nedge Left temperature 1.75\n"
        "edge Top convection 3 4.75\nedge Right flux -0.25\nvertex Corner temperature 1.25\n";
    // The plate is built from the same shape, so both solutions number their nodes alike and can
    // be compared one by one.
    SolvedMesh fresh = SolveOnMesh(MakePlate({6, 3, 2, 1, -1, 0.2}), changed);
    ASSERT_TRUE(fresh.outcome.solved);
    for (std::size_t node = 0; node < fresh.outcome.temperature.size(); ++node)
        EXPECT_NEAR(solved.outcome.temperature[node], fresh.outcome.temperature[node], 1e-12);
    // The answer must also differ from that of the unchanged text. Otherwise values that never
    // took effect in either path would pass.
    EXPECT_NE(solved.outcome.temperature,
              SolveOnMesh(MakePlate({6, 3, 2, 1, -1, 0.2}), text).outcome.temperature);
}

TEST(HeatBalance, SourceFluxAndConvectionBalance) {
    // Everything that the source and the flux put in leaves through convection.
    const char* text =
        "model m\nblock Plate conductivity 2 source 3\nedge Right flux 0.5\n"
        "edge Left convection 4 1\n";
    SolvedMesh solved = SolveOnMesh(MakePlate({10, 5, 2, 1, -1, 0.3, 3}), text);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    const auto& tables = solved.mesh->GetMesh().tables;
    // No temperature is fixed here, so convection on the left alone sets the level, and all heat
    // has to leave through that side.
    double leaving = 0;
    for (int s = 0; s < tables.numSegments; ++s) {
        const auto& segment = tables.segments[s];
        if (segment.label != kLeft) continue;
        const auto& a = tables.nodes[segment.nodes[0]];
        const auto& b = tables.nodes[segment.nodes[1]];
        // The temperature runs linearly along a segment, so the mean of its ends gives the exact
        // integral. The 4 and the 1 below are the coefficient and the surrounding temperature from
        // the text.
        double mean = (solved.outcome.temperature[segment.nodes[0]] +
                       solved.outcome.temperature[segment.nodes[1]]) /
                      2;
        leaving += 4 * (mean - 1) * std::hypot(b.x - a.x, b.y - a.y);
    }
    // The source gives 3 over an area of 2 x 1 and the flux 0.5 over a side of length 1, together
    // 6.5. The balance holds for the discrete equations themselves, so the tolerance need not
    // allow for the coarse mesh.
    EXPECT_NEAR(leaving, 3 * 2 * 1 + 0.5 * 1, 1e-9);
}

}  // namespace
}  // namespace veltrex::testing
