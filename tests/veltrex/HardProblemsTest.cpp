// Problems that are ill-conditioned in the normwise sense but whose answer
// is determined to rounding: layers of conductivities 10^8 apart, a block of
// a far poorer conductor beside good ones in a constant field, a long strip.
// Each has an exact answer (the elements hold it), and each path (the direct
// factor; multigrid on one, three and four ranks) must give it within 10^-8
// of its range or refuse it, the same verdict on every path, and multigrid
// must not hand over to the factor.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/veltrex/StandInFixture.h"
#include "testsupport/LayeredPlate.h"
#include "veltrex/Problem.h"
#include "veltrex/SolverPolicy.h"

namespace veltrex::testing {
namespace {

struct HardCase {
    const char* name;
    std::function<modelgen::ModelShape()> shape;
    const char* problem;  // after the model line
    std::function<double(double x, double y)> exact;
    double range;  // of the exact temperatures
};

modelgen::ModelShape Layered(int cells) {
    modelgen::ModelShape shape = PlateShape2x1(cells, cells, 16, 8);
    // Block by block, row by row: columns 0-3, 4-7, 8-11, 12-15.
    for (const char* label : {"L1", "L2", "L3", "L4"})
        for (int i = 0; i < 4; ++i) shape.blockLabelList.push_back(label);
    return shape;
}

const char* const kLayeredProblem =
    "block L1 conductivity 1\nblock L2 conductivity 1e8\nblock L3 conductivity 1\n"
    "block L4 conductivity 1e8\nedge Left temperature 0\nedge Right temperature 1\n";

const HardCase kCases[] = {
    {"LayeredCoarse", [] { return Layered(2); }, kLayeredProblem,
     veltrex::testing::LayeredPlateExact, 1},
    {"LayeredFine", [] { return Layered(6); }, kLayeredProblem, veltrex::testing::LayeredPlateExact,
     1},
    // Conductivities 476, 965 and 10^-7 on 2 x 3 blocks, one side held, no
    // source: the whole plate takes the held temperature. The poor conductor
    // is the column along the held side, so the good ones beside it are held
    // through it alone.
    {"ConstantField",
     [] {
         modelgen::ModelShape shape = PlateShape2x1(20, 12, 2, 3);
         shape.blockLabelList = {"B3", "B1", "B3", "B2", "B3", "B1"};
         return shape;
     },
     "block B1 conductivity 476\nblock B2 conductivity 965\nblock B3 conductivity 1e-7\n"
     "edge Left temperature 7.25\n",
     [](double, double) { return 7.25; }, 7.25},
    // A strip 10,000 squares long: T = x / L exactly.
    {"LongStrip",
     [] {
         modelgen::ModelShape shape = PlateShape2x1(1000, 1, 10, 1);
         shape.x1 = 10000;
         shape.y1 = 1;
         return shape;
     },
     "block Plate conductivity 3\nedge Left temperature 0\nedge Right temperature 1\n",
     [](double x, double) { return x / 10000; }, 1},
};

struct Path {
    const char* name;
    int ranks;  // 0: the direct factor
};
const Path kPaths[] = {{"Direct", 0}, {"OneRank", 1}, {"ThreeRanks", 3}, {"FourRanks", 4}};

struct Answer {
    bool solved = false;
    std::string reason;
    double error = 0;  // largest at a node, over the range
    FallBack fallBack;
    SolveMethod method = SolveMethod::kNone;
    double conditionEstimate = 0;
    std::string figures;
};

class HardProblems : public StandInTest,
                     public ::testing::WithParamInterface<std::tuple<HardCase, Path>> {
  protected:
    Answer SolveOn(const HardCase& c, const Path& path) {
        if (path.ranks > 0) {
            ::setenv("VELTREX_ITERATIVE_FROM", "1", 1);
            ::setenv("VELTREX_RANKS", std::to_string(path.ranks).c_str(), 1);
        }
        // A new application: the solver takes its choice when the mesh is read.
        application_ = QueryInterface<automation::SolverApplication>(
            automation::CreateObject(automation::kApplicationClass));
        auto problem = Open("hard.pbm");
        problem->RunFirstStep(0);
        problem->RunSecondStep();
        ::unsetenv("VELTREX_ITERATIVE_FROM");
        ::unsetenv("VELTREX_RANKS");
        const auto& state = std::dynamic_pointer_cast<Problem>(problem)->State();
        Answer answer;
        const ConductionSolver& solver = *state.Solver();
        answer.fallBack = solver.LastFallBack();
        answer.method = solver.LastMethod();
        answer.conditionEstimate = solver.LastConditionEstimate();
        char text[256];
        std::snprintf(text, sizeof text,
                      "check %s, error bound %.2e, condition estimate %.3g, bound %.3g, "
                      "%d refinements, componentwise backward error %.2e",
                      solver.LastCheck(), solver.LastErrorBound(), solver.LastConditionEstimate(),
                      solver.LastConditionBound(), solver.LastRefinements(),
                      solver.LastComponentwiseBackward());
        answer.figures = text;
        answer.reason = state.UnsolvableReason();
        const auto solution = state.Results();
        if (!solution) return answer;
        answer.solved = true;
        const auto& tables = solution->GetIndexedMesh().GetMesh().tables;
        for (int node = 0; node < tables.numNodes; ++node) {
            const double t = solution->Temperature()[node];
            if (std::isnan(t)) continue;
            const double exact = c.exact(tables.nodes[node].x, tables.nodes[node].y);
            answer.error = std::max(answer.error, std::abs(t - exact) / c.range);
        }
        return answer;
    }
};

TEST_P(HardProblems, AreAnsweredWithinTheirLimitOrRefusedAlikeOnEveryPath) {
    const auto& [c, path] = GetParam();
    WriteModel("hard.mod", c.shape());
    WriteFile("hard.pbm", std::string("model hard.mod\n") + c.problem);
    const Answer direct = SolveOn(c, kPaths[0]);
    const Answer answer = path.ranks == 0 ? direct : SolveOn(c, path);
    SCOPED_TRACE(std::string("direct: ") + (direct.solved ? "solved, " : direct.reason + "; ") +
                 direct.figures + "\n" + path.name + ": " +
                 (answer.solved ? "solved, " : answer.reason + "; ") + answer.figures);
    EXPECT_EQ(answer.solved, direct.solved);
    // The condition estimate comes from probes solved by the answering
    // solver, the same way on every path; multigrid solves the probe of an
    // M-matrix roughly, and its bound then lies at most a ninth above the
    // norm, never below it.
    EXPECT_GT(direct.conditionEstimate, 1);
    EXPECT_GE(answer.conditionEstimate, (1 - 1e-3) * direct.conditionEstimate);
    EXPECT_LE(answer.conditionEstimate, (1 + 1e-3) * direct.conditionEstimate / 0.9);
    EXPECT_FALSE(answer.fallBack) << answer.fallBack.Text();
    if (answer.solved) {
        EXPECT_EQ(answer.method, path.ranks ? SolveMethod::kIterative : SolveMethod::kDirect);
        EXPECT_LE(answer.error, ConductionSolver::kMostError);
    } else {
        EXPECT_NE(answer.reason.find("cannot be shown"), std::string::npos) << answer.reason;
    }
    // Every case here is within reach of the refinement.
    EXPECT_TRUE(direct.solved) << direct.reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, HardProblems,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(kPaths)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace veltrex::testing
