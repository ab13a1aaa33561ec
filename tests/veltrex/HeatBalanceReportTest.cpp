// The heat balance that the result object reports: the heat through each
// boundary label and from the sources closes to rounding on problems of every
// kind of term, and matches the heats known in closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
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

class HeatBalanceReport : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(HeatBalanceReport, ClosesToRounding) {
    const BalanceCase& c = GetParam();
    SolvedMesh solved = SolveOnMesh(MakePlate(c.shape), c.problem);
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

INSTANTIATE_TEST_SUITE_P(Problems, HeatBalanceReport, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace veltrex::testing
