// The heat balance that the result object reports: the heat through each
// boundary label and from the sources closes to rounding on problems of every
// kind of term, and matches the heats known in closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "automation/Automation.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"

namespace veltrex::testing {
namespace {

struct BalanceCase {
    const char* name;
    PlateShape shape;
    const char* problem;
    // Heats known in closed form (label, heat in), checked to 1e-10 of the
    // largest heat; the block source too.
    std::map<std::string, double> known;
    double source = NAN;
};

PlateShape Diagonals(PlateShape shape) {
    shape.randomDiagonals = true;
    return shape;
}

const BalanceCase kCases[] = {
    // Every side fixed to 0 and a source: all of it leaves through the sides.
    {"SourceOnly",
     {20, 10, 2, 1, -1, 0.2, 4},
     "model m\nblock Plate conductivity 2.5 source 0.2\nedge Left temperature 0\n"
     "edge Right temperature 0\nedge Bottom temperature 0\nedge Top temperature 0\n",
     {},
     0.4},
    // The demo's kinds: fixed left side and corner, an insulated bottom,
    // convection on the right and the top.
    {"DemoKinds",
     Diagonals({24, 12, 2, 1, -1, 0.2, 5}),
     "model m\nblock Plate conductivity 1 source 2\nedge Left temperature 0\n"
     "edge Bottom flux 0\nedge Right convection 5 0\nedge Top convection 5 0\n"
     "vertex Corner temperature 0.2\n",
     {{"Bottom", 0}},
     4},
    // Heat in by a flux on the right, out through the fixed left side: the
    // field is linear, so the left side takes exactly what the right gives.
    {"FluxThroughToAFixedSide",
     {16, 8, 2, 1, -1, 0.3, 6},
     "model m\nblock Plate conductivity 3\nedge Left temperature 1\nedge Right flux 0.75\n",
     {{"Right", 0.75}, {"Left", -0.75}},
     0},
    // Two blocks of conductivities 10^4 apart, a source in the poor one,
    // convection and a fixed side.
    {"HighContrast",
     Diagonals({20, 10, 2, 1, 12, 0.2, 7}),
     "model m\nblock Plate conductivity 1e-2 source 5\nblock Plate2 conductivity 100\n"
     "edge Left convection 0.5 -2\nedge Right temperature 3\nedge Top flux -0.1\n",
     {{"Top", -0.2}},
     NAN},
    // Convection alone holds the plate: what the source gives leaves there.
    {"ConvectionOnly",
     {12, 6, 2, 1, -1, 0.25, 8},
     "model m\nblock Plate conductivity 0.7 source -1.5\nedge Left convection 2 10\n"
     "edge Right convection 0.3 -5\n",
     {},
     -3},
};

// Each case with linear and with six-node triangles ("order 2"): the
// balance of either is made of its own equations.
class HeatBalanceReport : public ::testing::TestWithParam<std::tuple<BalanceCase, int>> {};

TEST_P(HeatBalanceReport, ClosesToRounding) {
    const auto& [c, order] = GetParam();
    SolvedMesh solved =
        SolveOnMesh(MakePlate(c.shape), std::string(c.problem) + (order == 2 ? "order 2\n" : ""));
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    auto balance = automation::QueryInterface<automation::SolverHeatBalance>(solved.result);
    double sum = balance->SourceHeat() + balance->PointSourceHeat();
    double largest = std::abs(balance->SourceHeat());
    std::map<std::string, double> heats;
    for (int i = 0; i < balance->LabelCount(); ++i) {
        heats[balance->LabelName(i)] = balance->LabelHeatIn(i);
        sum += balance->LabelHeatIn(i);
        largest = std::max(largest, std::abs(balance->LabelHeatIn(i)));
        std::printf("  %s: %s %.12g\n", c.name, balance->LabelName(i).c_str(),
                    balance->LabelHeatIn(i));
    }
    std::printf("  %s: source %.12g, imbalance %.3g\n", c.name, balance->SourceHeat(), sum);
    EXPECT_GT(largest, 0.1);
    EXPECT_LT(std::abs(sum), 1e-11 * largest) << "imbalance " << sum << " of " << largest;
    if (!std::isnan(c.source)) {
        EXPECT_NEAR(balance->SourceHeat(), c.source, 1e-12 * largest);
    }
    for (const auto& [label, heat] : c.known) {
        ASSERT_TRUE(heats.count(label)) << label;
        EXPECT_NEAR(heats[label], heat, 1e-10 * largest) << label;
    }
    // Every label with a condition is reported; the block labels are not.
    EXPECT_FALSE(heats.count("Plate"));
    EXPECT_THROW(balance->LabelName(balance->LabelCount()), automation::AutomationError);
    EXPECT_THROW(balance->LabelHeatIn(-1), automation::AutomationError);
}

INSTANTIATE_TEST_SUITE_P(Problems, HeatBalanceReport,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(1, 2)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_Order" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Six-node triangles are exact where the temperature is quadratic: then
// each label's heat of the balance is the integral of the exact field's
// normal flux over its sides, and nothing else can give it. Fields along x
// (two blocks meeting at x = 1, the plate's nodes moved along the line
// between them) and along y; the other sides insulated.
struct QuadraticField {
    const char* name;
    PlateShape shape;
    std::string problem;
    std::map<std::string, double> heats;  // exact, per label
    double source;
};

std::vector<QuadraticField> QuadraticFields() {
    std::vector<QuadraticField> fields;
    {
        // Blocks of k1 = 1 (x < 1) and k2 = 4 with sources q1 = 3, q2 = -1,
        // T(0) = 0 and T(2) = 1: T_i = -q_i / (2 k_i) x^2 + a_i x + b_i, T and
        // k T' continuous at x = 1.
        const double k1 = 1, k2 = 4, q1 = 3, q2 = -1;
        const double r = 1 + 1.5 * q2 / k2 + q1 / (2 * k1);
        const double a1 = (r + (q1 - q2) / k2) / (1 + k1 / k2);
        const double a2 = (k1 * a1 - q1 + q2) / k2;
        const double slope2 = -q2 / k2 * 2 + a2;  // T2'(2)
        fields.push_back(
            {"TwoBlocksAlongX",
             {12, 6, 2, 1, 6, 0.25, 11},
             "model m\nblock Plate conductivity 1 source 3\nblock Plate2 conductivity 4 source -1\n"
             "edge Left temperature 0\nedge Right temperature 1\nedge Top flux 0\n"
             "edge Bottom flux 0\norder 2\n",
             // Heat in is k dT/dn outwards: -k1 T1'(0) at the left.
             {{"Left", -k1 * a1}, {"Right", k2 * slope2}, {"Top", 0}, {"Bottom", 0}},
             q1 + q2});
    }
    {
        // T = A - B y^2 + C y, k = 2, q = 2 B k; convection h = 5 at the
        // bottom with the ambient that gives T = A there, the top fixed.
        const double k = 2, a = 0.5, b = 1.5, c = 0.75, h = 5;
        const double ambient = a - k * c / h;
        char text[256];
        std::snprintf(text, sizeof text,
                      "model m\nblock Plate conductivity %.17g source %.17g\n"
                      "edge Bottom convection %.17g %.17g\nedge Top temperature %.17g\n"
                      "edge Left flux 0\nedge Right flux 0\norder 2\n",
                      k, 2 * b * k, h, ambient, a - b + c);
        PlateShape shape{10, 8, 2, 1, -1, 0.25, 12};
        shape.randomDiagonals = true;
        fields.push_back({"ConvectionAlongY",
                          shape,
                          text,
                          {{"Bottom", -2 * k * c}, {"Top", 2 * k * (c - 2 * b)}},
                          4 * b * k});
    }
    return fields;
}

TEST(HeatBalanceReport, SixNodeHeatsAreTheExactFieldsBoundaryIntegrals) {
    for (const QuadraticField& field : QuadraticFields()) {
        SCOPED_TRACE(field.name);
        SolvedMesh solved = SolveOnMesh(MakePlate(field.shape), field.problem);
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        auto balance = automation::QueryInterface<automation::SolverHeatBalance>(solved.result);
        std::map<std::string, double> heats;
        double largest = std::abs(balance->SourceHeat()), sum = balance->SourceHeat();
        for (int i = 0; i < balance->LabelCount(); ++i) {
            heats[balance->LabelName(i)] = balance->LabelHeatIn(i);
            largest = std::max(largest, std::abs(balance->LabelHeatIn(i)));
            sum += balance->LabelHeatIn(i);
            std::printf("  %s: %s %.15g\n", field.name, balance->LabelName(i).c_str(),
                        balance->LabelHeatIn(i));
        }
        EXPECT_NEAR(balance->SourceHeat(), field.source, 1e-12 * largest);
        EXPECT_LT(std::abs(sum), 1e-11 * largest);
        for (const auto& [label, heat] : field.heats) {
            ASSERT_TRUE(heats.count(label)) << label;
            EXPECT_NEAR(heats[label], heat, 1e-10 * largest) << label;
        }
    }
}

// The recovered flux integrated along a side approaches the side's heat of
// the balance as the mesh is refined: the table's fluxes can be checked
// against it. Jittered plates with a source and T = 0 on the rim, the left
// side (trapezoidal rule over its nodes).
TEST(HeatBalanceReport, MatchesTheRecoveredFluxAlongASide) {
    std::vector<double> gaps;
    for (int rows : {10, 20, 40}) {
        PlateShape shape{2 * rows, rows, 2, 1, -1, 0.2, 3};
        shape.randomDiagonals = true;
        SolvedMesh solved = SolveOnMesh(MakePlate(shape),
                                        "model m\nblock Plate conductivity 2.5 source 0.2\n"
                                        "edge Left temperature 0\nedge Right temperature 0\n"
                                        "edge Bottom temperature 0\nedge Top temperature 0\n");
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        auto balance = automation::QueryInterface<automation::SolverHeatBalance>(solved.result);
        double left = NAN;
        for (int i = 0; i < balance->LabelCount(); ++i)
            if (balance->LabelName(i) == "Left") left = balance->LabelHeatIn(i);
        ASSERT_FALSE(std::isnan(left));
        // Heat entering through x = 0 is the flux density along +x there.
        double integral = 0;
        for (int j = 0; j < rows; ++j) {
            const double y0 = double(j) / rows, y1 = double(j + 1) / rows;
            integral += (solved.At(0, y0).fluxX + solved.At(0, y1).fluxX) / 2 * (y1 - y0);
        }
        gaps.push_back(std::abs(integral - left) / std::abs(left));
        std::printf("h = 1/%d: heat through the left side %.9f, recovered flux along it %.9f\n",
                    rows, left, integral);
    }
    EXPECT_LT(gaps.back(), 0.01);
    EXPECT_LT(gaps.back(), gaps.front() / 4);
}

// Where the field is no polynomial, the six-node heats of each label and the
// linear triangles' ones approach the same figures as the meshes are
// refined, the six-node ones much faster: the demo's kinds of sides (fixed,
// insulated, two convecting) with a source, on plates of moved nodes and
// random diagonals. The reference: the linear triangles' heats at 64 and 128
// rows, extrapolated (their error falls four times per halving).
TEST(HeatBalanceReport, SixNodeAndLinearHeatsApproachTheSameFigures) {
    const std::string text =
        "model m\nblock Plate conductivity 1 source 2\nedge Left temperature 0\n"
        "edge Bottom flux 0\nedge Right convection 5 0\nedge Top convection 5 0\n";
    auto heatsOf = [&](int rows, int order) {
        PlateShape shape{2 * rows, rows, 2, 1, -1, 0.2, 21};
        shape.randomDiagonals = true;
        SolvedMesh solved = SolveOnMesh(MakePlate(shape), text + (order == 2 ? "order 2\n" : ""));
        EXPECT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        std::map<std::string, double> heats;
        if (!solved.result) return heats;
        auto balance = automation::QueryInterface<automation::SolverHeatBalance>(solved.result);
        for (int i = 0; i < balance->LabelCount(); ++i)
            heats[balance->LabelName(i)] = balance->LabelHeatIn(i);
        return heats;
    };
    const auto fine = heatsOf(128, 1), half = heatsOf(64, 1);
    const auto quadratic = heatsOf(32, 2), linear = heatsOf(32, 1);
    for (const char* label : {"Left", "Right", "Top"}) {
        ASSERT_TRUE(fine.count(label) && half.count(label) && quadratic.count(label) &&
                    linear.count(label))
            << label;
        const double reference = (4 * fine.at(label) - half.at(label)) / 3;
        std::printf("%s: order 2 at 32 rows %.10f, order 1 %.10f, order 1 extrapolated %.10f\n",
                    label, quadratic.at(label), linear.at(label), reference);
        // The source gives 4: within 10^-6 of it.
        EXPECT_NEAR(quadratic.at(label), reference, 4e-6) << label;
        EXPECT_LT(std::abs(quadratic.at(label) - reference),
                  std::abs(linear.at(label) - reference) / 10)
            << label;
    }
}

}  // namespace
}  // namespace veltrex::testing
