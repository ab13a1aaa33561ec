// The work shared out among threads gives the same numbers, bit for bit, as
// one thread: the assembly and solve, the point index and the flux recovery.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "testsupport/PlateMesh.h"
#include "veltrex/ConductionSolver.h"
#include "veltrex/Errors.h"
#include "veltrex/FluxRecovery.h"
#include "veltrex/LabelBinding.h"
#include "veltrex/ProblemFile.h"
#include "veltrex/TriangleLocator.h"
#include "veltrex/engine/Assembly.h"
#include "veltrex/engine/Unknowns.h"
#include "veltrex/terms/Terms.h"

namespace veltrex::testing {
namespace {

// Large enough that every part of the work is split: 20301 nodes.
const PlateShape kShape{200, 100, 2, 1, 90, 0.2, 7};
const int kThreadCounts[] = {2, 3, 7};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::shared_ptr<const Mesh> TheMesh() {
    return std::make_shared<const Mesh>(MakeMesh(MakePlate(kShape), "plate.mod"));
}

TEST(Threads, TheSolveGivesTheSameTemperaturesOnAnyNumberOfThreads) {
    const auto mesh = TheMesh();
    const ProblemDefinition definition = ParseProblemFile(
        "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40 source -1\n"
        "edge Left temperature 1\nedge Top convection 3 4\nedge Right flux -1\n"
        "vertex Corner temperature 0.5\n",
        "test.pbm");
    const LabelBinding binding(definition, mesh, "plate.mod");
    HeatProblem problem;
    ASSERT_FALSE(binding.MakeHeatProblem(definition, problem));
    for (bool iterative : {false, true}) {
        auto solve = [&](int threads) {
            ConductionSolver solver(mesh);
            solver.SetThreads(threads);
            solver.SetIterativeFrom(iterative ? 0 : std::numeric_limits<std::int64_t>::max());
            ConductionSolver::Outcome outcome = solver.Solve(problem);
            EXPECT_TRUE(outcome.solved) << outcome.reason;
            // The checks' figures too: the condition bound and the residual.
            outcome.temperature.push_back(solver.LastConditionBound());
            outcome.temperature.push_back(solver.LastResidual());
            return outcome.temperature;
        };
        const std::vector<double> one = solve(1);
        ASSERT_EQ(one.size(), static_cast<std::size_t>(mesh->tables.numNodes) + 2);
        for (int threads : kThreadCounts) {
            const std::vector<double> many = solve(threads);
            ASSERT_EQ(many.size(), one.size());
            std::size_t differing = 0;
            for (std::size_t node = 0; node < one.size(); ++node)
                differing += !SameBits(one[node], many[node]);
            EXPECT_EQ(differing, 0u) << threads << " threads, iterative " << iterative;
        }
    }
}

TEST(Threads, ThePointIndexFindsTheSameTrianglesOnAnyNumberOfThreads) {
    const auto mesh = TheMesh();
    const TriangleLocator one(*mesh, 1);
    // Points at every node, where several triangles hold the point and the
    // order of a cell's list decides, and at random.
    std::vector<std::pair<double, double>> points;
    for (int node = 0; node < mesh->tables.numNodes; ++node)
        points.emplace_back(mesh->tables.nodes[node].x, mesh->tables.nodes[node].y);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(-0.01, 2.01), y(-0.01, 1.01);
    for (int i = 0; i < 20000; ++i) points.emplace_back(x(random), y(random));
    for (int threads : kThreadCounts) {
        const TriangleLocator many(*mesh, threads);
        EXPECT_EQ(many.Columns(), one.Columns());
        EXPECT_EQ(many.Rows(), one.Rows());
        std::size_t differing = 0;
        for (const auto& [px, py] : points) {
            Barycentric a{}, b{};
            const std::int32_t ta = one.Find(px, py, &a), tb = many.Find(px, py, &b);
            differing += ta != tb || !SameBits(a.weights[0], b.weights[0]) ||
                         !SameBits(a.weights[1], b.weights[1]);
        }
        EXPECT_EQ(differing, 0u) << threads << " threads";
    }
}

TEST(Threads, TheRecoveredFluxIsTheSameOnAnyNumberOfThreads) {
    const auto mesh = TheMesh();
    const auto& tables = mesh->tables;
    std::vector<double> temperature(static_cast<std::size_t>(tables.numNodes));
    std::vector<double> fixed(temperature.size(), std::numeric_limits<double>::quiet_NaN());
    for (int node = 0; node < tables.numNodes; ++node) {
        const double px = tables.nodes[node].x, py = tables.nodes[node].y;
        temperature[node] = std::sin(3 * px) * std::exp(py) + px * py;
        if (px == 0) fixed[node] = temperature[node];
    }
    std::vector<double> conductivity(static_cast<std::size_t>(kLabelCount), 1.0);
    conductivity[kPlate2] = 7;
    const RecoveredFlux one(*mesh, temperature, conductivity, fixed, 1);
    for (int threads : kThreadCounts) {
        const RecoveredFlux many(*mesh, temperature, conductivity, fixed, threads);
        EXPECT_EQ(many.GetCounts().values, one.GetCounts().values);
        EXPECT_EQ(many.GetCounts().ownPatch, one.GetCounts().ownPatch);
        EXPECT_EQ(many.GetCounts().neighbours, one.GetCounts().neighbours);
        std::size_t differing = 0;
        for (int node = 0; node < tables.numNodes; ++node)
            for (int label : {kPlate, kPlate2}) {
                RecoveredFlux::Vector a, b;
                const bool hasA = one.AtNode(node, label, &a), hasB = many.AtNode(node, label, &b);
                differing += hasA != hasB || !SameBits(a.x, b.x) || !SameBits(a.y, b.y);
            }
        EXPECT_EQ(differing, 0u) << threads << " threads";
    }
}

// The heat problem made from the labels, with the triangles gone through on
// threads: the same values, the same segments (those off every triangle
// left out) and the same first block without data.
TEST(Threads, TheLabelsGiveTheSameHeatProblemOnAnyNumberOfThreads) {
    meshdump::MeshTables tables = MakePlate(kShape);
    // The two squares at the top left are cut out: the top nodes there lie on
    // no triangle, so the flux of their segments goes nowhere.
    int kept = 0;
    const int topRow = 2 * kShape.columns * (kShape.rows - 1);
    for (int t = 0; t < tables.numTriangles; ++t)
        if (t < topRow || t >= topRow + 4) tables.triangles[kept++] = tables.triangles[t];
    tables.numTriangles = kept;
    const auto mesh = std::make_shared<const Mesh>(MakeMesh(std::move(tables), "plate.mod"));
    const ProblemDefinition definition = ParseProblemFile(
        "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40 source -1\n"
        "edge Left temperature 1\nedge Top flux 3\nedge Right convection 2 5\n"
        "vertex Corner temperature 0.5\n",
        "test.pbm");
    auto make = [&](int threads, HeatProblem& problem) {
        const LabelBinding binding(definition, mesh, "plate.mod", threads);
        return binding.MakeHeatProblem(definition, problem);
    };
    HeatProblem one;
    ASSERT_FALSE(make(1, one));
    ASSERT_EQ(one.fluxSegments.size(), static_cast<std::size_t>(kShape.columns - 2));
    for (int threads : kThreadCounts) {
        HeatProblem many;
        ASSERT_FALSE(make(threads, many));
        EXPECT_EQ(many.conductivity, one.conductivity) << threads;
        EXPECT_EQ(many.source, one.source) << threads;
        std::size_t differing = 0;
        for (std::size_t node = 0; node < one.fixedTemperature.size(); ++node)
            differing += !SameBits(one.fixedTemperature[node], many.fixedTemperature[node]);
        EXPECT_EQ(differing, 0u) << threads;
        ASSERT_EQ(many.fluxSegments.size(), one.fluxSegments.size());
        for (std::size_t s = 0; s < one.fluxSegments.size(); ++s)
            EXPECT_EQ(many.fluxSegments[s].nodes[0], one.fluxSegments[s].nodes[0]);
        EXPECT_EQ(many.convectionSegments.size(), one.convectionSegments.size());
    }

    // A second block without data: the first of its triangles is the one
    // named, whichever thread meets one first.
    const ProblemDefinition noData = ParseProblemFile(
        "model m\nblock Plate conductivity 1.5 source 2\nedge Left temperature 1\n", "test.pbm");
    for (int threads : {1, 2, 3, 7}) {
        const LabelBinding binding(noData, mesh, "plate.mod", threads);
        HeatProblem problem;
        EXPECT_EQ(binding.MakeHeatProblem(noData, problem).value_or(""),
                  "the block label \"Plate2\" has no data in test.pbm")
            << threads;
    }
}

// The triangles at each point and the matrix's pattern, both counted and
// filled by the threads in no fixed order: the same lists and the same
// pattern, in the same order, as one thread makes.
TEST(Threads, TheTrianglesAtEachPointAndThePatternAreTheSameOnAnyNumberOfThreads) {
    const auto mesh = TheMesh();
    const ProblemDefinition definition = ParseProblemFile(
        "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40 source -1\n"
        "edge Left temperature 1\nedge Top convection 3 4\nvertex Corner temperature 0.5\n",
        "test.pbm");
    const LabelBinding binding(definition, mesh, "plate.mod");
    HeatProblem problem;
    ASSERT_FALSE(binding.MakeHeatProblem(definition, problem));
    const TermList terms = MakeTerms(problem);
    const MeshPoints one(*mesh, 1);
    std::unique_ptr<LinearSystem> onePattern;
    ASSERT_FALSE(BuildPattern(one, problem.fixedTemperature, terms, 1, onePattern));
    for (int threads : kThreadCounts) {
        const MeshPoints many(*mesh, threads);
        std::size_t differing = 0;
        for (std::int32_t point = 0; point < one.Count(); ++point) {
            const auto a = one.TrianglesAt(point), b = many.TrianglesAt(point);
            differing += !std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
        EXPECT_EQ(differing, 0u) << threads << " threads";
        std::unique_ptr<LinearSystem> manyPattern;
        ASSERT_FALSE(BuildPattern(many, problem.fixedTemperature, terms, threads, manyPattern));
        ASSERT_EQ(manyPattern->unknowns.Count(), onePattern->unknowns.Count());
        std::size_t renumbered = 0;
        for (std::int32_t point = 0; point < one.Count(); ++point)
            renumbered += manyPattern->unknowns.Of(point) != onePattern->unknowns.Of(point);
        EXPECT_EQ(renumbered, 0u) << threads << " threads";
        const LowerMatrix& a = onePattern->matrix;
        const LowerMatrix& b = manyPattern->matrix;
        ASSERT_EQ(a.nonZeros(), b.nonZeros());
        ASSERT_EQ(a.cols(), b.cols());
        EXPECT_TRUE(
            std::equal(a.outerIndexPtr(), a.outerIndexPtr() + a.cols() + 1, b.outerIndexPtr()));
        EXPECT_TRUE(
            std::equal(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros(), b.innerIndexPtr()));
    }
    // Every triangle is listed at each of its points, in ascending order.
    std::int64_t listed = 0;
    for (std::int32_t point = 0; point < one.Count(); ++point) {
        const auto list = one.TrianglesAt(point);
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        for (const std::int32_t t : list) EXPECT_GE(one.LocalIndex(t, point), 0);
        listed += static_cast<std::int64_t>(list.size());
    }
    EXPECT_EQ(listed, 3 * static_cast<std::int64_t>(mesh->tables.numTriangles));
}

// A plate cut into three parts by two columns of squares left out: the left
// part is held by its fixed side, the right one by convection, the middle one
// by nothing. The refusal names the middle part's first point whatever the
// number of threads that find the parts.
TEST(Threads, TheUnheldPartIsTheSameOnAnyNumberOfThreads) {
    meshdump::MeshTables tables = MakePlate(kShape);
    int kept = 0;
    for (int t = 0; t < tables.numTriangles; ++t) {
        const int column = (t / 2) % kShape.columns;
        if (column != 60 && column != 120) tables.triangles[kept++] = tables.triangles[t];
    }
    tables.numTriangles = kept;
    const auto mesh = std::make_shared<const Mesh>(MakeMesh(std::move(tables), "plate.mod"));
    const ProblemDefinition definition = ParseProblemFile(
        "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 4 source 1\n"
        "edge Left temperature 1\nedge Right convection 3 4\n",
        "test.pbm");
    const LabelBinding binding(definition, mesh, "plate.mod");
    HeatProblem problem;
    ASSERT_FALSE(binding.MakeHeatProblem(definition, problem));
    const meshdump::MeshNode& first = mesh->tables.nodes[PlateNode(kShape, 61, 0)];
    const std::string expected = "the part of the mesh at (" + FormatNumber(first.x) + ", " +
                                 FormatNumber(first.y) +
                                 ") has neither a fixed temperature nor convection";
    for (int threads : {1, 2, 3, 7}) {
        ConductionSolver solver(mesh);
        solver.SetThreads(threads);
        const ConductionSolver::Outcome outcome = solver.Solve(problem);
        EXPECT_FALSE(outcome.solved) << threads;
        EXPECT_EQ(outcome.reason, expected) << threads;
    }
    // Held by a fixed temperature at one point of it, the middle part is solved.
    problem.fixedTemperature[PlateNode(kShape, 90, 50)] = 2;
    for (int threads : {1, 7}) {
        ConductionSolver solver(mesh);
        solver.SetThreads(threads);
        const ConductionSolver::Outcome outcome = solver.Solve(problem);
        EXPECT_TRUE(outcome.solved) << outcome.reason;
    }
}

}  // namespace
}  // namespace veltrex::testing
