// The demo problem that the build writes: the front end's change of "Corner"
// to 0.2 changes the solution, and every point that its two tasks tabulate
// lies in the mesh.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "automation/Automation.h"
#include "tests/veltrex/StandInFixture.h"
#include "veltrex/Mesh.h"
#include "veltrex/StandIn.h"

namespace veltrex::testing {
namespace {

using namespace automation;

static_assert(sizeof(VELTREX_DEMO_DIR) > 1, "the build names the demo folder");

class DemoProblem : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VELTREX_PROBLEMS", VELTREX_DEMO_DIR, 1);
        RegisterStandIn();
        application_ = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
        problem_ = QueryInterface<SolverProblem>(application_->Problems()->Item("teplo1.pbm"));
    }
    void TearDown() override { ::unsetenv("VELTREX_PROBLEMS"); }

    std::shared_ptr<SolverResult> Solve() {
        if (problem_->FirstStepPending()) problem_->RunFirstStep(0);
        if (problem_->SecondStepPending()) problem_->RunSecondStep();
        return QueryInterface<SolverResult>(problem_->Results());
    }
    double At(const std::shared_ptr<SolverResult>& results, double x, double y) {
        return results->LocalValues(application_->MakePoint(x, y))->ScalarValue();
    }

    std::shared_ptr<SolverApplication> application_;
    std::shared_ptr<SolverProblem> problem_;
};

TEST_F(DemoProblem, CornerChangesTheSolutionAndEveryTabulatedPointIsInside) {
    EXPECT_EQ(problem_->Directory(), VELTREX_DEMO_DIR);
    auto before = Solve();
    auto items = QueryInterface<SolverModel>(problem_->GetModel())->Items();
    items->BeginChange(0);
    items->Item("Corner", "0", "0")->SetValue(0.2);
    items->EndChange(0, 0);
    auto after = Solve();
    EXPECT_DOUBLE_EQ(At(before, 2, 1), 1);
    EXPECT_DOUBLE_EQ(At(after, 2, 1), 0.2);
    EXPECT_GT(std::abs(At(after, 1.8, 0.9) - At(before, 1.8, 0.9)), 1e-3);

    // The grid task: x from 0 by 0.2, y from 0 by 0.1, by repeated addition.
    int records = 0;
    for (double y = 0; y <= 1; y += 0.1)
        for (double x = 0; x <= 2; x += 0.2) {
            EXPECT_TRUE(std::isfinite(At(after, x, y))) << x << ", " << y;
            ++records;
        }
    EXPECT_EQ(records, 121);

    // The node task: the nodes as the converter prints them, five digits.
    Mesh mesh = ReadMesh(std::string(VELTREX_DEMO_DIR) + "/Teplo1_1.mod");
    for (int node = 0; node < mesh.tables.numNodes; ++node) {
        char text[64];
        std::snprintf(text, sizeof text, "%14.5g %14.5g", mesh.tables.nodes[node].x,
                      mesh.tables.nodes[node].y);
        char* end;
        const double x = std::strtod(text, &end), y = std::strtod(end, nullptr);
        EXPECT_EQ(ErrorOf([&] { At(after, x, y); }), 0) << text;
    }
}

}  // namespace
}  // namespace veltrex::testing
