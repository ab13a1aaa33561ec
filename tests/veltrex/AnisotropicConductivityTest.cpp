// Anisotropic conductivity of a block: K = R(angle) diag(KX, KY) R(angle)'.
// A linear field T = T0 + g . x is exact for any K; the heat it carries,
// -K g, enters through the sides as their fluxes, so a term that took K's
// axes wrong gives a wrong field and a wrong flux.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

#include "tests/veltrex/StandInFixture.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"
#include "veltrex/HeatBalance.h"

namespace veltrex::testing {
namespace {

struct LinearCase {
    const char* name;
    double kx, ky, degrees;
    bool alongX;  // the gradient along x (Left and Right fixed), else along y
    double gradient;
};

const LinearCase kLinearCases[] = {
    {"Turned30AlongX", 5, 1, 30, true, 2},
    {"Turned30AlongY", 5, 1, 30, false, -3},
    {"Turned120StrongContrast", 1e4, 1, 120, true, 0.5},
    {"WeakAcrossTurned45", 1e-3, 2, -45, false, 7},
    {"AlongTheAxes", 4, 0.25, 0, true, 1},
};

std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The plate [0, 2] x [0, 1], jittered, with T = 10 + g x (or g y): the two
// sides across the gradient fixed, the other two given the flux K g . n
// that the field carries in.
std::string LinearProblem(const LinearCase& c) {
    const ConductivityTensor k = ConductivityTensor::FromAxes(c.kx, c.ky, c.degrees);
    const double wx = c.alongX ? k.xx * c.gradient : k.xy * c.gradient;  // K grad T
    const double wy = c.alongX ? k.xy * c.gradient : k.yy * c.gradient;
    std::string text = "model plate.mod\nblock Plate conductivity " + Number(c.kx) + " " +
                       Number(c.ky) + " angle " + Number(c.degrees) + "\n";
    if (c.alongX)
        text += "edge Left temperature 10\nedge Right temperature " + Number(10 + 2 * c.gradient) +
                "\nedge Bottom flux " + Number(-wy) + "\nedge Top flux " + Number(wy) + "\n";
    else
        text += "edge Bottom temperature 10\nedge Top temperature " + Number(10 + c.gradient) +
                "\nedge Left flux " + Number(-wx) + "\nedge Right flux " + Number(wx) + "\n";
    return text;
}

class LinearFields : public ::testing::TestWithParam<LinearCase> {};

TEST_P(LinearFields, AreExactAndCarryTheFluxMinusKTimesTheGradient) {
    const LinearCase& c = GetParam();
    PlateShape shape;
    shape.columns = 12;
    shape.rows = 7;
    shape.jitter = 0.3;
    shape.seed = 5;
    for (bool iterative : {false, true}) {
        SCOPED_TRACE(iterative ? "multigrid" : "direct");
        SolvedMesh solved = SolveOnMesh(MakePlate(shape), LinearProblem(c));
        if (iterative) {
            solved.solver = std::make_unique<ConductionSolver>(solved.mesh->SharedMesh());
            solved.solver->SetIterativeFrom(0);
            solved.Resolve();
        }
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        const auto& tables = solved.mesh->GetMesh().tables;
        const double range = std::abs(c.gradient) * (c.alongX ? 2 : 1);
        auto exact = [&](double x, double y) { return 10 + c.gradient * (c.alongX ? x : y); };
        for (std::int32_t node = 0; node < tables.numNodes; ++node) {
            const auto& p = tables.nodes[node];
            EXPECT_NEAR(solved.outcome.temperature[node], exact(p.x, p.y), 1e-11 * range)
                << "node " << node;
        }
        const ConductivityTensor k = ConductivityTensor::FromAxes(c.kx, c.ky, c.degrees);
        const double gx = c.alongX ? c.gradient : 0, gy = c.alongX ? 0 : c.gradient;
        const double qx = -(k.xx * gx + k.xy * gy), qy = -(k.xy * gx + k.yy * gy);
        const double scale = std::hypot(qx, qy);
        for (double y : {0.0, 0.3, 0.5, 1.0})
            for (double x : {0.0, 0.7, 1.3, 2.0}) {
                const auto values = solved.At(x, y);
                EXPECT_NEAR(values.temperature, exact(x, y), 1e-10 * range);
                EXPECT_NEAR(values.fluxX, qx, 1e-9 * scale) << "at (" << x << ", " << y << ")";
                EXPECT_NEAR(values.fluxY, qy, 1e-9 * scale) << "at (" << x << ", " << y << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinearFields, ::testing::ValuesIn(kLinearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo-like plate with a source and convection, where the answer is no
// linear field: the same material written three ways gives the same answer.
TEST(AnisotropicConductivity, TheSameMaterialWrittenAnotherWayGivesTheSameAnswer) {
    const std::string rest =
        " source 2\nedge Left temperature 0\nedge Right convection 5 0\nedge Top convection 5 0\n";
    PlateShape shape;
    shape.columns = 10;
    shape.rows = 6;
    shape.jitter = 0.25;
    auto solve = [&](const std::string& conductivity) {
        SolvedMesh solved =
            SolveOnMesh(MakePlate(shape), "model plate.mod\nblock Plate " + conductivity + rest);
        EXPECT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        return solved.outcome.temperature;
    };
    auto largestDifference = [](const std::vector<double>& a, const std::vector<double>& b) {
        double d = 0;
        for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    };
    // Equal conductivities at any angle are the isotropic material, bit for bit.
    EXPECT_EQ(solve("conductivity 3 3 angle 25"), solve("conductivity 3"));
    // Axes turned by 90 degrees swap the conductivities.
    const auto turned = solve("conductivity 3 0.5 angle 90");
    const auto swapped = solve("conductivity 0.5 3");
    EXPECT_LT(largestDifference(turned, swapped), 1e-12);
    // And turning by 180 degrees changes nothing.
    EXPECT_LT(largestDifference(solve("conductivity 3 0.5 angle 20"),
                                solve("conductivity 3 0.5 angle 200")),
              1e-12);
    // Anisotropy matters: the answer differs from either isotropic one.
    EXPECT_GT(largestDifference(swapped, solve("conductivity 3")), 1e-2);
    EXPECT_GT(largestDifference(swapped, solve("conductivity 0.5")), 1e-2);
}

// T = x^2 + 3xy - y^2 has div(K grad T) = 2 kxx + 6 kxy - 2 kyy, a constant:
// the block's source q = -(that) with T fixed on the whole boundary gives it
// back, to second order in h on jittered meshes.
TEST(AnisotropicConductivity, AQuadraticFieldWithItsSourceIsApproachedToSecondOrder) {
    const ConductivityTensor k = ConductivityTensor::FromAxes(3, 0.2, 35);
    const double q = -(2 * k.xx + 6 * k.xy - 2 * k.yy);
    auto exact = [](double x, double y) { return x * x + 3 * x * y - y * y; };
    double last = 0;
    for (int n : {6, 12, 24}) {
        PlateShape shape;
        shape.columns = 2 * n;
        shape.rows = n;
        shape.jitter = 0.25;
        shape.seed = 3;
        SolvedMesh solved = SolveOnMesh(MakePlate(shape),
                                        "model m\nblock Plate conductivity 3 0.2 angle 35 source " +
                                            Number(q) + "\nedge Left temperature 0\n");
        HeatProblem problem;
        ASSERT_FALSE(solved.binding->MakeHeatProblem(solved.definition, problem));
        const auto& tables = solved.mesh->GetMesh().tables;
        for (std::int32_t s = 0; s < tables.numSegments; ++s)
            for (std::int32_t node : tables.segments[s].nodes)
                problem.fixedTemperature[node] = exact(tables.nodes[node].x, tables.nodes[node].y);
        const ConductionSolver::Outcome outcome = solved.solver->Solve(problem);
        ASSERT_TRUE(outcome.solved) << outcome.reason;
        double error = 0;
        for (std::int32_t node = 0; node < tables.numNodes; ++node)
            error = std::max(error, std::abs(outcome.temperature[node] -
                                             exact(tables.nodes[node].x, tables.nodes[node].y)));
        std::printf("%d x %d squares: largest nodal error %.3e\n", 2 * n, n, error);
        if (last > 0) {
            EXPECT_LT(error, last / 2.5) << n;
        }
        last = error;
    }
    EXPECT_LT(last, 2e-3);
}

// The heat balance of an anisotropic problem with a source, convection and
// a point source sums to zero: the fixed side's heat is taken with K.
TEST(AnisotropicConductivity, TheHeatBalanceCountsTheConductivityMatrix) {
    PlateShape shape;
    shape.columns = 10;
    shape.rows = 6;
    shape.jitter = 0.25;
    SolvedMesh solved = SolveOnMesh(MakePlate(shape),
                                    "model m\nblock Plate conductivity 1 4 angle 30 source 2\n"
                                    "edge Left temperature 0\nedge Right convection 5 0\n"
                                    "edge Top convection 5 0\nvertex Corner source 0.2\n");
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    HeatProblem problem;
    ASSERT_FALSE(solved.binding->MakeHeatProblem(solved.definition, problem));
    const HeatBalance balance =
        BalanceOf(solved.mesh->GetMesh(), problem, solved.outcome.temperature);
    EXPECT_LT(std::abs(balance.Imbalance()), 1e-12 * balance.Largest());
    EXPECT_GT(balance.Largest(), 1);
    // Six-node triangles: the balance of their own equations, with K too.
    HeatProblem quadratic = problem;
    quadratic.order = 2;
    const ConductionSolver::Outcome outcome = solved.solver->Solve(quadratic);
    ASSERT_TRUE(outcome.solved) << outcome.reason;
    const HeatBalance six = BalanceOf(solved.mesh->GetMesh(), quadratic, outcome.temperature,
                                      outcome.midSideTemperature);
    EXPECT_LT(std::abs(six.Imbalance()), 1e-12 * six.Largest());
    EXPECT_GT(six.Largest(), 1);
    // Not the linear equations' balance: the fixed side's heat differs.
    ASSERT_EQ(six.labels.size(), balance.labels.size());
    EXPECT_GT(std::abs(six.labels[0].heatIn - balance.labels[0].heatIn), 1e-6);
    EXPECT_THROW(BalanceOf(solved.mesh->GetMesh(), quadratic, outcome.temperature, {}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace veltrex::testing

// Both new terms as the window reaches them: a model file, a problem file,
// the automation objects, a value set on "Corner".
namespace veltrex::testing {
namespace {

class NewTermsThroughTheObjects : public StandInTest {};

TEST_F(NewTermsThroughTheObjects, AnAnisotropicBlockAndAVertexSourceAreSolvedAndSet) {
    WriteModel("plate.mod", PlateShape2x1(10, 5));
    // T = 10 + 2 x in a block turned by 30 degrees: the field carries
    // K grad T, whose y part enters through the top and leaves by the bottom.
    const ConductivityTensor k = ConductivityTensor::FromAxes(5, 1, 30);
    WriteFile("turned.pbm",
              "model plate.mod\nblock Plate conductivity 5 1 angle 30\n"
              "edge Left temperature 10\nedge Right temperature 14\n"
              "edge Bottom flux " +
                  Number(-2 * k.xy) + "\nedge Top flux " + Number(2 * k.xy) +
                  "\nvertex Corner temperature 14\n");
    auto turned = Open("turned.pbm");
    automation::ObjectRef results = Solve(*turned);
    ASSERT_NE(results, nullptr);
    for (double x : {0.0, 0.55, 1.3, 2.0})
        for (double y : {0.0, 0.45, 1.0}) {
            EXPECT_NEAR(TemperatureAt(results, x, y), 10 + 2 * x, 1e-10);
            auto flux = automation::QueryInterface<automation::SolverResult>(results)
                            ->LocalValues(application_->MakePoint(x, y))
                            ->VectorValue();
            EXPECT_NEAR(flux->X(), -2 * k.xx, 1e-9);
            EXPECT_NEAR(flux->Y(), -2 * k.xy, 1e-9);
        }

    // A source at the top right corner, its power set as the window sets
    // "Corner": with no other load the field scales with the power.
    WriteFile("point.pbm",
              "model plate.mod\nblock Plate conductivity 2\nedge Left temperature 0\n"
              "vertex Corner source 1\n");
    auto point = Open("point.pbm");
    automation::ObjectRef first = Solve(*point);
    ASSERT_NE(first, nullptr);
    const double atOne[3] = {TemperatureAt(first, 2, 1), TemperatureAt(first, 1, 0.5),
                             TemperatureAt(first, 1.5, 0)};
    // All the heat leaves through the left side at T = 0: the plate warms
    // towards the corner.
    EXPECT_GT(atOne[0], atOne[1]);
    EXPECT_GT(atOne[1], 0);
    SetItem(*point, "Corner", 0.2);
    automation::ObjectRef second = Solve(*point);
    ASSERT_NE(second, nullptr);
    EXPECT_NEAR(TemperatureAt(second, 2, 1), 0.2 * atOne[0], 1e-12 * atOne[0]);
    EXPECT_NEAR(TemperatureAt(second, 1, 0.5), 0.2 * atOne[1], 1e-12 * atOne[0]);
    EXPECT_NEAR(TemperatureAt(second, 1.5, 0), 0.2 * atOne[2], 1e-12 * atOne[0]);
}

}  // namespace
}  // namespace veltrex::testing
