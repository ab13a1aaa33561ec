// The recovered flux at the sides of a block: a linear field's flux where a
// side bends, second order along curved fixed sides, no flux across an
// insulated side, irregular plates within their bound, and the same values
// whether they are recovered where asked for or all at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/Automation.h"
#include "converter/ReadSequence.h"
#include "tests/common/TempFolder.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SinePlate.h"
#include "testsupport/SolveHelpers.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/FluxRecovery.h"
#include "veltrex/StandIn.h"

namespace veltrex::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tables of a mesh given by its points and triangles, with block label
// "Poly" and a vertex label "V<i>" at every point.
meshdump::MeshTables PointsAndTriangles(const std::vector<meshdump::MeshNode>& points,
                                        const std::vector<std::array<int, 3>>& triangles) {
    meshdump::MeshTables tables;
    tables.numNodes = static_cast<std::int32_t>(points.size());
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(points.size());
    std::copy(points.begin(), points.end(), tables.nodes.get());
    tables.numTriangles = static_cast<std::int32_t>(triangles.size());
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        tables.triangles[t] = {{triangles[t][0], triangles[t][1], triangles[t][2]}, 0};
    tables.numVertexLabels = tables.numNodes;
    tables.vertexLabels = std::make_unique<meshdump::MeshVertexLabel[]>(points.size());
    tables.numLabelNames = tables.numNodes + 1;
    tables.labelNames = std::make_unique<meshdump::LabelName[]>(points.size() + 1);
    std::memset(tables.labelNames.get(), 0, sizeof(meshdump::LabelName) * (points.size() + 1));
    std::strcpy(tables.labelNames[0].text, "Poly");
    for (int i = 0; i < tables.numNodes; ++i) {
        tables.vertexLabels[i] = {i, i + 1};
        std::snprintf(tables.labelNames[i + 1].text, sizeof tables.labelNames[i + 1].text, "V%d",
                      i);
    }
    return tables;
}

// A five-sided polygon with every vertex fixed to T = x + 2 y: three
// triangles, no free node, so the temperatures are exact, and the flux must
// be (-1, -2) at every vertex, at the top one too, where the side turns by
// 23 degrees (the old rule for gently bent fixed sides gave (-1.39, -1.90)
// there), and everywhere between.
TEST(BentFixedSide, KeepsALinearFieldsFluxAtTheBend) {
    const double turn = 23 * std::numbers::pi / 180;
    const double leftY = 1.25 - std::tan(turn - std::atan(0.25));
    const std::vector<meshdump::MeshNode> points = {{0, 0}, {2, 0}, {2, 1}, {1, 1.25}, {0, leftY}};
    std::ostringstream problem;
    problem.precision(17);
    problem << "model m\nblock Poly conductivity 1\n";
    for (std::size_t i = 0; i < points.size(); ++i)
        problem << "vertex V" << i << " temperature " << points[i].x + 2 * points[i].y << "\n";
    SolvedMesh solved =
        SolveOnMesh(PointsAndTriangles(points, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}), problem.str());
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    for (const meshdump::MeshNode& p : points) {
        const SolvedMesh::Values v = solved.At(p.x, p.y);
        EXPECT_NEAR(v.temperature, p.x + 2 * p.y, 1e-14);
        EXPECT_NEAR(v.fluxX, -1, 1e-12) << p.x << ", " << p.y;
        EXPECT_NEAR(v.fluxY, -2, 1e-12) << p.x << ", " << p.y;
    }
    for (double x = 0.05; x < 2; x += 0.1) {
        const SolvedMesh::Values v = solved.At(x, 0.4);
        EXPECT_NEAR(v.fluxX, -1, 1e-12) << x;
        EXPECT_NEAR(v.fluxY, -2, 1e-12) << x;
    }
}

// The annulus 1 < r < 2 over 1.5 radians, n x 1.5 n cells, T = 1 on the inner
// arc and 0 on the outer, the rays insulated: T = 1 - ln r / ln 2, and the
// flux on the fixed arcs must fall at least 3.5 times per halving (it halved
// with the direction of one edge taken for the side's).
TEST(CurvedFixedSide, FluxOnTheArcsIsOfSecondOrder) {
    const fixture::TempFolder folder("annulus-flux");
    const double k = 1.5;
    std::vector<double> errors;
    for (int n : {8, 16, 32}) {
        modelgen::ModelShape shape;
        shape.cellsX = n;
        shape.cellsY = n * 3 / 2;
        shape.annulus = modelgen::AnnulusSector{1, 2, 0, 1.5};
        shape.blockLabel = "Ring";
        shape.sideLabels[modelgen::kLeft] = "Inner";
        shape.sideLabels[modelgen::kRight] = "Outer";
        const std::string path = (folder.Path() / "ring.mod").string();
        modelgen::WriteModelFile(shape, path);
        SolvedMesh solved = SolveOnMesh(meshdump::ReadMeshTables(path.c_str()),
                                        "model m\nblock Ring conductivity 1.5\n"
                                        "edge Inner temperature 1\nedge Outer temperature 0\n");
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        const auto& tables = solved.mesh->GetMesh().tables;
        double error = 0, largest = 0;
        int arcNodes = 0;
        for (int i = 0; i < tables.numNodes; ++i) {
            const double x = tables.nodes[i].x, y = tables.nodes[i].y, r = std::hypot(x, y);
            if (std::abs(r - 1) > 1e-6 && std::abs(r - 2) > 1e-6) continue;
            ++arcNodes;
            const double size = k / (r * std::log(2.0));
            const SolvedMesh::Values v = solved.At(x, y);
            error = std::max(error, std::hypot(v.fluxX - size * x / r, v.fluxY - size * y / r));
            largest = std::max(largest, size);
        }
        EXPECT_EQ(arcNodes, 2 * (shape.cellsY + 1));
        errors.push_back(error / largest);
        std::printf("annulus n = %d: flux error on the fixed arcs %.3f%%\n", n,
                    100 * errors.back());
    }
    for (std::size_t i = 1; i < errors.size(); ++i)
        EXPECT_GE(errors[i - 1] / errors[i], 3.5) << errors[i - 1] << " then " << errors[i];
    EXPECT_LT(errors.back(), 0.002);
}

// The demo plate's bottom edge lets no heat through ("flux 0"): the flux
// across it must vanish along the whole edge, at nodes and between them (it
// was -0.004 at (0.2, 0), 2.6e-3 of the largest flux).
TEST(InsulatedSide, LetsNoFluxThroughOnTheDemo) {
    using namespace automation;
    ::setenv("VELTREX_PROBLEMS", VELTREX_DEMO_DIR, 1);
    RegisterStandIn();
    auto application = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
    auto problem = QueryInterface<SolverProblem>(application->Problems()->Item("teplo1.pbm"));
    ::unsetenv("VELTREX_PROBLEMS");
    auto items = QueryInterface<SolverModel>(problem->GetModel())->Items();
    items->BeginChange(0);
    items->Item("Corner", "0", "0")->SetValue(0.2);
    items->EndChange(0, 0);
    if (problem->FirstStepPending()) problem->RunFirstStep(0);
    problem->RunSecondStep();
    auto results = QueryInterface<SolverResult>(problem->Results());
    const auto flux = [&](double x, double y) {
        auto vector = results->LocalValues(application->MakePoint(x, y))->VectorValue();
        return std::pair{vector->X(), vector->Y()};
    };
    double largest = 0;
    for (double y = 0; y <= 1; y += 0.1)
        for (double x = 0; x <= 2; x += 0.2) {
            const auto [fx, fy] = flux(x, y);
            largest = std::max(largest, std::hypot(fx, fy));
        }
    EXPECT_GT(largest, 1);
    double across = 0;
    for (int i = 0; i <= 400; ++i) across = std::max(across, std::abs(flux(i * 0.005, 0).second));
    std::printf("demo: largest flux %.4f, largest flux across the insulated bottom %.2e\n", largest,
                across);
    EXPECT_LE(across, 1e-4 * largest);
}

// Plates whose nodes move by up to 0.2 of a square and whose squares are cut
// by random diagonals: at h = 0.01 the recovered flux is within 0.2 % at the
// grid task's points (flux_accuracy_bench); at the coarser steps here within
// the same bound times (h / 0.01)^2.
TEST(IrregularPlates, FluxStaysWithinItsBound) {
    const SinePlate exact(2, 1, 2.5, 0.2);
    for (unsigned seed : {1u, 2u, 3u})
        for (int rows : {25, 50}) {
            PlateShape shape{2 * rows, rows, 2, 1, -1, 0.2, seed};
            shape.randomDiagonals = true;
            const PlateErrors errors = MeasurePlate(exact, shape);
            const double h = 1.0 / rows, bound = 0.002 * (h / 0.01) * (h / 0.01);
            std::printf(
                "seed %u, h = %.2f: flux error %.3f%% (bound %.2f%%), worst at (%.1f, %.1f)\n",
                seed, h, 100 * errors.flux, 100 * bound, errors.worstFluxX, errors.worstFluxY);
            EXPECT_LT(errors.flux, bound) << "seed " << seed << ", h = " << h;
        }
}

// The grid task asks for a few points: their values are recovered on their
// own patches. The values are the same bits as those of the whole mesh, in
// whatever order they are asked for, and past a share of the mesh the rest
// is recovered at once.
TEST(OnDemand, GivesTheSameValuesAsTheWholeMesh) {
    PlateShape shape{100, 50, 2, 1, 60, 0.25, 5};
    shape.randomDiagonals = true;
    SolvedMesh solved = SolveOnMesh(MakePlate(shape),
                                    "model m\nblock Plate conductivity 2 source 3\n"
                                    "block Plate2 conductivity 0.3 source -1\n"
                                    "edge Left temperature 1\nedge Bottom flux 0.5\n"
                                    "edge Right convection 4 -1\nedge Top temperature 0\n");
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    HeatProblem problem;
    ASSERT_FALSE(solved.binding->MakeHeatProblem(solved.definition, problem));
    const Mesh& mesh = solved.mesh->GetMesh();
    const std::vector<double> k = solved.binding->LabelConductivity(solved.definition);
    const RecoveredFlux whole(mesh, solved.outcome.temperature, k, KnownConditions::Of(problem),
                              RecoveredFlux::Extent::kEveryNode, 3);
    const RecoveredFlux asked(mesh, solved.outcome.temperature, k, KnownConditions::Of(problem),
                              RecoveredFlux::Extent::kOnDemand);
    EXPECT_EQ(asked.GetCounts().values, 0u);
    const auto same = [](RecoveredFlux::Vector a, RecoveredFlux::Vector b) {
        return std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0;
    };
    std::vector<int> nodes(static_cast<std::size_t>(mesh.tables.numNodes));
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = static_cast<int>(i);
    std::shuffle(nodes.begin(), nodes.end(), std::mt19937(3));
    std::size_t compared = 0;
    for (int node : nodes)
        for (int label : {kPlate, kPlate2}) {
            RecoveredFlux::Vector a, b;
            const bool inWhole = whole.AtNode(node, label, &a);
            ASSERT_EQ(asked.AtNode(node, label, &b), inWhole);
            if (!inWhole) continue;
            EXPECT_TRUE(same(a, b)) << "node " << node << " label " << label;
            if (++compared == 121) {
                EXPECT_FALSE(asked.Complete());
                EXPECT_EQ(asked.GetCounts().values, 121u);
            }
        }
    EXPECT_TRUE(asked.Complete());
    EXPECT_EQ(asked.GetCounts().values, whole.GetCounts().values);
    EXPECT_EQ(asked.GetCounts().equation, whole.GetCounts().equation);
    EXPECT_GT(whole.GetCounts().sideFlux, 0u);
    EXPECT_GT(whole.GetCounts().fixedEdges, 0u);
}

// Threads that ask at once, for the same values and for different ones,
// each get the values of the whole mesh, through the switch to recovering
// the rest at once.
TEST(OnDemand, GivesTheSameValuesToThreadsAskingAtOnce) {
    PlateShape shape{120, 60, 2, 1, 70, 0.25, 9};
    shape.randomDiagonals = true;
    SolvedMesh solved = SolveOnMesh(MakePlate(shape),
                                    "model m\nblock Plate conductivity 2 source 3\n"
                                    "block Plate2 conductivity 0.3\nedge Left temperature 1\n"
                                    "edge Right convection 4 -1\n");
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    HeatProblem problem;
    ASSERT_FALSE(solved.binding->MakeHeatProblem(solved.definition, problem));
    const Mesh& mesh = solved.mesh->GetMesh();
    const std::vector<double> k = solved.binding->LabelConductivity(solved.definition);
    const RecoveredFlux whole(mesh, solved.outcome.temperature, k, KnownConditions::Of(problem),
                              RecoveredFlux::Extent::kEveryNode);
    const RecoveredFlux asked(mesh, solved.outcome.temperature, k, KnownConditions::Of(problem),
                              RecoveredFlux::Extent::kOnDemand);
    std::vector<std::thread> threads;
    std::vector<int> differing(6, 0);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i % 3));  // pairs ask alike
            std::uniform_int_distribution<int> pick(0, mesh.tables.numNodes - 1);
            for (int q = 0; q < 6000; ++q) {
                const int node = pick(random);
                for (int label : {kPlate, kPlate2}) {
                    RecoveredFlux::Vector a, b;
                    const bool inWhole = whole.AtNode(node, label, &a);
                    if (asked.AtNode(node, label, &b) != inWhole ||
                        (inWhole && (a.x != b.x || a.y != b.y)))
                        ++differing[i];
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(differing[i], 0) << "thread " << i;
    EXPECT_TRUE(asked.Complete());
}

}  // namespace
}  // namespace veltrex::testing
