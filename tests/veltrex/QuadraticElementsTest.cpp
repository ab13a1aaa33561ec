// Six-node triangles (order 2): fields a quadratic reproduces come out exact
// at every point, the nodal error falls at least five times per halving of
// the mesh, and the multigrid program gives the direct solver's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "automation/Automation.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"
#include "veltrex/ConductionSolver.h"
#include "veltrex/Mesh.h"
#include "veltrex/ProblemFile.h"
#include "veltrex/engine/Unknowns.h"

namespace veltrex::testing {
namespace {

using Field = std::function<double(double, double)>;

struct QuadraticCase {
    const char* name;
    PlateShape plate;
    ConductivityTensor k;  // {xx, xy, yy}
    // T = a x^2 + b x y + c y^2 + d x + e y + f.
    double a, b, c, d, e, f;
};

double Exact(const QuadraticCase& q, double x, double y) {
    return q.a * x * x + q.b * x * y + q.c * y * y + q.d * x + q.e * y + q.f;
}

// The heat problem of the case on its plate: the source -div(K grad T) and
// the exact temperatures on the rim, at the rim's nodes and the middles of
// its segments.
HeatProblem ProblemOf(const QuadraticCase& q, const Mesh& mesh, int order) {
    const auto& tables = mesh.tables;
    HeatProblem problem;
    problem.order = order;
    problem.conductivity.assign(tables.numTriangles, q.k.xx);
    if (q.k.xy != 0 || q.k.xx != q.k.yy)
        problem.conductivityTensor.assign(tables.numTriangles, q.k);
    const double source = -(2 * q.a * q.k.xx + 2 * q.b * q.k.xy + 2 * q.c * q.k.yy);
    problem.source.assign(tables.numTriangles, source);
    problem.fixedTemperature.assign(tables.numNodes, HeatProblem::kFree);
    for (std::int32_t s = 0; s < tables.numSegments; ++s) {
        const auto& segment = tables.segments[s];
        const auto& n0 = tables.nodes[segment.nodes[0]];
        const auto& n1 = tables.nodes[segment.nodes[1]];
        for (std::int32_t node : segment.nodes)
            problem.fixedTemperature[node] = Exact(q, tables.nodes[node].x, tables.nodes[node].y);
        problem.fixedSegments.push_back(
            {{segment.nodes[0], segment.nodes[1]}, Exact(q, (n0.x + n1.x) / 2, (n0.y + n1.y) / 2)});
    }
    return problem;
}

const QuadraticCase kQuadratics[] = {
    {"IsotropicOnAGrid", {8, 4}, {1, 0, 1}, -1, 0, 0, 4, 0, 0},
    // Every node on the fixed rim: the middles of the inner sides (the
    // diagonals between two fixed nodes among them) stay unknowns.
    {"EveryNodeFixed", {2, 1}, {1, 0, 1}, 0.7, -0.4, 1.1, 0.2, -0.3, 2},
    {"IsotropicJittered", {8, 4, 2, 1, -1, 0.3, 7}, {1.5, 0, 1.5}, 0.7, -0.4, 1.1, 0.2, -0.3, 2},
    {"AnisotropicJittered",
     {6, 4, 2, 1, -1, 0.3, 3, true},
     {3, 0.8, 0.5},
     0.7,
     -0.4,
     1.1,
     0.2,
     -0.3,
     2},
};

class SixNodeField : public ::testing::TestWithParam<QuadraticCase> {};

TEST_P(SixNodeField, IsExactAtTheNodesAndTheMiddlesOfTheSides) {
    const QuadraticCase& q = GetParam();
    auto mesh = std::make_shared<const Mesh>(MakeMesh(MakePlate(q.plate), "test.mod"));
    ConductionSolver solver(mesh);
    const auto outcome = solver.Solve(ProblemOf(q, *mesh, 2));
    ASSERT_TRUE(outcome.solved) << outcome.reason;
    const auto& tables = mesh->tables;
    ASSERT_EQ(outcome.temperature.size(), static_cast<std::size_t>(tables.numNodes));
    ASSERT_EQ(outcome.midSideTemperature.size(), 3 * static_cast<std::size_t>(tables.numTriangles));
    double range = 0;
    for (int i = 0; i < tables.numNodes; ++i)
        range = std::max(range, std::abs(Exact(q, tables.nodes[i].x, tables.nodes[i].y)));
    for (int i = 0; i < tables.numNodes; ++i)
        EXPECT_NEAR(outcome.temperature[i], Exact(q, tables.nodes[i].x, tables.nodes[i].y),
                    1e-11 * range)
            << "node " << i;
    for (int t = 0; t < tables.numTriangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const auto& a = tables.nodes[tables.triangles[t].nodes[k]];
            const auto& b = tables.nodes[tables.triangles[t].nodes[(k + 1) % 3]];
            EXPECT_NEAR(outcome.midSideTemperature[3 * t + k],
                        Exact(q, (a.x + b.x) / 2, (a.y + b.y) / 2), 1e-11 * range)
                << "triangle " << t << " side " << k;
        }
    // Linear triangles do not reproduce the field: the case tells the
    // orders apart.
    if (q.plate.jitter > 0) {
        const auto linear = solver.Solve(ProblemOf(q, *mesh, 1));
        ASSERT_TRUE(linear.solved) << linear.reason;
        double largest = 0;
        for (int i = 0; i < tables.numNodes; ++i)
            largest = std::max(largest, std::abs(linear.temperature[i] -
                                                 Exact(q, tables.nodes[i].x, tables.nodes[i].y)));
        EXPECT_GT(largest, 1e-6 * range);
    }
}

INSTANTIATE_TEST_SUITE_P(Order2, SixNodeField, ::testing::ValuesIn(kQuadratics),
                         [](const auto& info) { return std::string(info.param.name); });

// -lap T = 1 on [0, 2] x [0, 1], T = 0 on the rim, as a series in x.
double PlateSeries(double x, double y) {
    const double a = 2, b = 1, pi = std::acos(-1.0);
    double t = x * (a - x) / 2;
    for (int m = 1; m < 4000; m += 2) {
        const double w = m * pi / a;
        // cosh(w (y - b/2)) / cosh(w b / 2), without overflow.
        const double ratio = (std::exp(w * (std::abs(y - b / 2) - b / 2)) +
                              std::exp(-w * (std::abs(y - b / 2) + b / 2))) /
                             (1 + std::exp(-w * b));
        t -= 4 * a * a / (pi * pi * pi * m * m * m) * std::sin(w * x) * ratio;
    }
    return t;
}

double NodalError(PlateShape shape) {
    auto mesh = std::make_shared<const Mesh>(MakeMesh(MakePlate(shape), "test.mod"));
    const auto& tables = mesh->tables;
    HeatProblem problem;
    problem.order = 2;
    problem.conductivity.assign(tables.numTriangles, 1);
    problem.source.assign(tables.numTriangles, 1);
    problem.fixedTemperature.assign(tables.numNodes, HeatProblem::kFree);
    for (std::int32_t s = 0; s < tables.numSegments; ++s) {
        for (std::int32_t node : tables.segments[s].nodes) problem.fixedTemperature[node] = 0;
        problem.fixedSegments.push_back(
            {{tables.segments[s].nodes[0], tables.segments[s].nodes[1]}, 0});
    }
    ConductionSolver solver(mesh);
    const auto outcome = solver.Solve(problem);
    EXPECT_TRUE(outcome.solved) << outcome.reason;
    if (!outcome.solved) return NAN;
    // The solution has r^2 log r at the corners (a source where two fixed
    // sides meet), which no polynomial follows: every order is of second
    // order there. Away from them the error of six-node triangles is of
    // third order (fourth on a grid).
    // The root mean square over those nodes: on a jittered plate the largest
    // error jumps with the random shape of single triangles.
    double sum = 0;
    int count = 0;
    for (int i = 0; i < tables.numNodes; ++i) {
        const double x = tables.nodes[i].x, y = tables.nodes[i].y;
        if (std::min(x, 2 - x) < 0.25 && std::min(y, 1 - y) < 0.25) continue;
        const double error = outcome.temperature[i] - PlateSeries(x, y);
        sum += error * error;
        ++count;
    }
    return std::sqrt(sum / count);
}

TEST(SixNodeConvergence, NodalErrorFallsFiveTimesPerHalving) {
    // On the grid every halving; on the jittered plates, whose meshes are
    // not refinements of one another, over three halvings together.
    for (double jitter : {0.0, 0.25}) {
        double first = 0, last = 0;
        for (int columns : {4, 8, 16, 32}) {
            PlateShape shape{columns, columns / 2};
            shape.jitter = jitter;
            shape.seed = 5;
            const double error = NodalError(shape);
            std::printf("jitter %.2f, %d x %d: nodal error %.3e\n", jitter, columns, columns / 2,
                        error);
            if (last > 0 && jitter == 0) {
                EXPECT_GE(last / error, 5) << columns << " columns";
            }
            if (first == 0) first = error;
            last = error;
        }
        EXPECT_GE(first / last, 5 * 5 * 5) << "jitter " << jitter;
    }
}

TEST(SixNodeSolvers, MultigridGivesTheDirectAnswer) {
    PlateShape shape{24, 12};
    shape.jitter = 0.2;
    const QuadraticCase q{"", shape, {2, 0, 2}, 0, 0, 0, 0, 0, 0};
    auto mesh = std::make_shared<const Mesh>(MakeMesh(MakePlate(shape), "test.mod"));
    HeatProblem problem = ProblemOf(q, *mesh, 2);
    // A source and a convecting right side, for a field that is no quadratic.
    problem.source.assign(mesh->tables.numTriangles, 3);
    for (std::int32_t s = 0; s < mesh->tables.numSegments; ++s) {
        const auto& segment = mesh->tables.segments[s];
        if (segment.label != kRight) continue;
        for (std::int32_t node : segment.nodes) problem.fixedTemperature[node] = HeatProblem::kFree;
        problem.convectionSegments.push_back({{segment.nodes[0], segment.nodes[1]}, 5, 1, kRight});
    }
    std::erase_if(problem.fixedSegments, [&](const FixedSegment& segment) {
        return std::isnan(problem.fixedTemperature[segment.nodes[0]]) ||
               std::isnan(problem.fixedTemperature[segment.nodes[1]]);
    });
    ConductionSolver direct(mesh), multigrid(mesh);
    direct.SetIterativeFrom(1 << 30);
    multigrid.SetIterativeFrom(0);
    const auto a = direct.Solve(problem);
    const auto b = multigrid.Solve(problem);
    ASSERT_TRUE(a.solved) << a.reason;
    ASSERT_TRUE(b.solved) << b.reason;
    EXPECT_EQ(direct.LastMethod(), ConductionSolver::Method::kDirect);
    EXPECT_EQ(multigrid.LastMethod(), ConductionSolver::Method::kIterative);
    double range = 0;
    for (double t : a.temperature)
        if (!std::isnan(t)) range = std::max(range, std::abs(t));
    ASSERT_GT(range, 0);
    for (std::size_t i = 0; i < a.temperature.size(); ++i)
        EXPECT_NEAR(a.temperature[i], b.temperature[i], 1e-10 * range) << "node " << i;
    for (std::size_t i = 0; i < a.midSideTemperature.size(); ++i)
        EXPECT_NEAR(a.midSideTemperature[i], b.midSideTemperature[i], 1e-10 * range) << i;
}

// The unknowns of six-node triangles are numbered node by node, each free
// node followed by the free middles of the sides of which it is the smaller
// node: every free point once, and each rank of the solver program, a band
// of unknowns, holds the corners and the middles of one part of the plate
// (with the middles after all the nodes, multigrid's setup took eight
// times as long on four ranks). Threads number them the same.
TEST(SixNodeUnknowns, FollowTheNodesAndCoverEveryFreePoint) {
    PlateShape shape{40, 30};
    shape.jitter = 0.2;
    shape.randomDiagonals = true;
    const Mesh mesh = MakeMesh(MakePlate(shape), "test.mod");
    const MeshPoints points(mesh, 3, 2);
    // Left side and one inner node fixed; at order 2 the left side's middles too.
    std::vector<double> fixed(static_cast<std::size_t>(points.Count()), HeatProblem::kFree);
    for (int j = 0; j <= shape.rows; ++j) {
        fixed[PlateNode(shape, 0, j)] = 0;
        if (j < shape.rows)
            fixed[points.MidPoint(PlateNode(shape, 0, j), PlateNode(shape, 0, j + 1))] = 0;
    }
    fixed[PlateNode(shape, 7, 5)] = 1;
    // The node a point follows: itself, or a middle's smaller node.
    std::vector<std::int32_t> owner(static_cast<std::size_t>(points.Count()), -1);
    for (std::int32_t node = 0; node < mesh.tables.numNodes; ++node) owner[node] = node;
    for (std::int32_t t = 0; t < mesh.tables.numTriangles; ++t)
        for (int k = 0; k < 3; ++k)
            owner[points.TrianglePoint(t, 3 + k)] =
                std::min(points.TrianglePoint(t, k), points.TrianglePoint(t, (k + 1) % 3));
    for (int threads : {1, 4}) {
        const Unknowns unknowns(points, fixed, threads);
        std::int32_t free = 0;
        for (std::int32_t p = 0; p < points.Count(); ++p) {
            free += std::isnan(fixed[p]) ? 1 : 0;
            if (std::isnan(fixed[p]))
                ASSERT_EQ(unknowns.PointOf(unknowns.Of(p)), p) << "point " << p;
            else
                EXPECT_EQ(unknowns.Of(p), -1) << "point " << p;
        }
        ASSERT_EQ(unknowns.Count(), free);
        for (std::int32_t u = 1; u < unknowns.Count(); ++u) {
            const std::int32_t before = unknowns.PointOf(u - 1), point = unknowns.PointOf(u);
            ASSERT_LE(owner[before], owner[point]) << "unknown " << u;
            // A node comes before the middles that follow it.
            if (owner[before] == owner[point]) {
                ASSERT_NE(point, owner[point]) << "unknown " << u;
            }
        }
    }
}

TEST(OrderStatement, TakesOneOrTwoOnce) {
    EXPECT_EQ(ParseProblemFile("model m\n", "p.pbm").order, 1);
    EXPECT_EQ(ParseProblemFile("model m\norder 2\n", "p.pbm").order, 2);
    EXPECT_EQ(ParseProblemFile("order 1\nmodel m\n", "p.pbm").order, 1);
    for (const char* bad :
         {"order 3", "order", "order 2 2", "order two", "order 2\norder 2", "order 1.5"}) {
        try {
            ParseProblemFile(std::string("model m\n") + bad + "\n", "p.pbm");
            ADD_FAILURE() << bad << " was taken";
        } catch (const automation::AutomationError& error) {
            EXPECT_NE(std::string(error.what()).find("order"), std::string::npos) << error.what();
        }
    }
}

// -k T'' = q with T(0) = 0 and the other sides insulated: T = (q / k)
// (2 x - x^2 / 2) on [0, 2], a parabola in x on a jittered plate.
constexpr double kParabolaK = 1.5, kParabolaQ = 2;
double Parabola(double x) { return kParabolaQ / kParabolaK * (2 * x - x * x / 2); }
double ParabolaSlope(double x) { return kParabolaQ / kParabolaK * (2 - x); }

TEST(SixNodeProblemFile, GridAndNodeValuesOfAParabolaAreExact) {
    PlateShape shape{6, 3};
    shape.jitter = 0.3;
    shape.randomDiagonals = true;
    const std::string text =
        "model m\nblock Plate conductivity 1.5 source 2\nedge Left temperature 0\norder 2\n";
    SolvedMesh solved = SolveOnMesh(MakePlate(shape), text);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    const double range = Parabola(2);
    // Points of no node: the quadratic between the nodes and its gradient.
    for (double x : {0.05, 0.37, 1.01, 1.66, 1.97})
        for (double y : {0.03, 0.41, 0.88}) {
            const auto values = solved.At(x, y);
            EXPECT_NEAR(values.temperature, Parabola(x), 1e-11 * range) << x << ", " << y;
            EXPECT_NEAR(values.fluxX, -kParabolaK * ParabolaSlope(x), 1e-10 * range)
                << x << ", " << y;
            EXPECT_NEAR(values.fluxY, 0, 1e-10 * range) << x << ", " << y;
        }
    const auto& tables = solved.mesh->GetMesh().tables;
    for (int node = 0; node < tables.numNodes; ++node) {
        const auto values = solved.result->NodeValues(node);
        EXPECT_NEAR(values->ScalarValue(), Parabola(tables.nodes[node].x), 1e-11 * range) << node;
    }
    // Linear triangles miss the parabola between the nodes.
    SolvedMesh linear = SolveOnMesh(MakePlate(shape),
                                    "model m\nblock Plate conductivity 1.5 "
                                    "source 2\nedge Left temperature 0\n");
    ASSERT_TRUE(linear.outcome.solved) << linear.outcome.reason;
    EXPECT_GT(std::abs(linear.At(1.01, 0.41).temperature - Parabola(1.01)), 1e-4 * range);
}

// Both orders offer the balance of their own equations (order 2 used to
// offer none): the source's heat leaves through the one fixed side.
TEST(SixNodeProblemFile, OffersTheHeatBalanceOfItsOwnEquations) {
    const std::string text =
        "model m\nblock Plate conductivity 1 source 2\nedge Left temperature 0\n";
    for (int order : {1, 2}) {
        SolvedMesh solved = SolveOnMesh(MakePlate({4, 2}), text + (order == 2 ? "order 2\n" : ""));
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        auto balance = std::dynamic_pointer_cast<automation::SolverHeatBalance>(solved.result);
        ASSERT_NE(balance, nullptr) << "order " << order;
        ASSERT_EQ(balance->LabelCount(), 1) << "order " << order;
        EXPECT_EQ(balance->LabelName(0), "Left");
        EXPECT_NEAR(balance->SourceHeat(), 4, 1e-13);
        EXPECT_NEAR(balance->LabelHeatIn(0), -4, 1e-12) << "order " << order;
    }
}

TEST(SixNodeProblemFile, RefusesASegmentThatIsNoSideOfATriangle) {
    // A flux segment across the plate's square, between two corners that
    // share no triangle side (the diagonal runs the other way).
    PlateShape shape{2, 1};
    meshdump::MeshTables tables = MakePlate(shape);
    auto mesh = std::make_shared<const Mesh>(MakeMesh(std::move(tables), "test.mod"));
    HeatProblem problem;
    problem.order = 2;
    problem.conductivity.assign(mesh->tables.numTriangles, 1);
    problem.source.assign(mesh->tables.numTriangles, 0);
    problem.fixedTemperature.assign(mesh->tables.numNodes, HeatProblem::kFree);
    problem.fixedTemperature[PlateNode(shape, 0, 0)] = 0;
    problem.fluxSegments.push_back({{PlateNode(shape, 1, 0), PlateNode(shape, 0, 1)}, 1});
    ConductionSolver solver(mesh);
    const auto outcome = solver.Solve(problem);
    EXPECT_FALSE(outcome.solved);
    EXPECT_NE(outcome.reason.find("no side of a triangle"), std::string::npos) << outcome.reason;
    problem.order = 1;
    EXPECT_TRUE(solver.Solve(problem).solved);
}

}  // namespace
}  // namespace veltrex::testing
