// The linear solvers behind the heat solver: the kept matrix pattern after a
// change of values, the iterative path against the direct one, and the
// direct solver's fill-reducing order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"

namespace veltrex::testing {
namespace {

// A jittered plate turned by 0.6 rad and moved far from the origin.
meshdump::MeshTables TurnedPlate(PlateShape shape) {
    // Turned first and then shifted, so the plate's origin lands at (20000, -7500). Element
    // matrices that depended on the axes or lost digits to large coordinates would show in the
    // comparisons.
    meshdump::MeshTables tables = MakePlate(shape);
    const double c = std::cos(0.6), s = std::sin(0.6);
    for (int node = 0; node < tables.numNodes; ++node) {
        auto& p = tables.nodes[node];
        // Both coordinates are copied because the assignment below overwrites the node they come
        // from.
        const double x = p.x, y = p.y;
        p = {2.0e4 + c * x - s * y, -7.5e3 + s * x + c * y};
    }
    return tables;
}

const PlateShape kShape{12, 7, 2, 1, 6, 0.3, 5};

// A difference in size fails the test but does not stop it, so the loop ends with the shorter
// vector.
double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    EXPECT_EQ(a.size(), b.size());
    double difference = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        difference = std::max(difference, std::abs(a[i] - b[i]));
    return difference;
}

// The largest magnitude, used to turn the tolerances of the comparisons into relative ones.
double Largest(const std::vector<double>& values) {
    double largest = 0;
    for (double v : values) largest = std::max(largest, std::abs(v));
    return largest;
}

// Solves the text on the turned plate with the given method.
SolvedMesh Solve(const std::string& text, bool iterative) {
    // SolveOnMesh solves at once, so it gets a bare model here. The real problem follows below,
    // once the method has been chosen on the solver.
    SolvedMesh solved = SolveOnMesh(TurnedPlate(kShape), "model m\n");
    solved.definition = ParseProblemFile(text, "test.pbm");
    solved.binding =
        std::make_unique<LabelBinding>(solved.definition, solved.mesh->SharedMesh(), "test.mod");
    // The threshold is a problem size: from 0 on every problem is iterative, and from the largest
    // integer on none of these is.
    solved.solver->SetIterativeFrom(iterative ? 0 : std::numeric_limits<std::int64_t>::max());
    solved.Resolve();
    return solved;
}

// Touches each part of the system: Left and Corner take nodes out of the unknowns, Top adds
// convection to the matrix, and the sources and the flux on Right change only the right-hand side.
const char* const kProblem =
    "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40 source -1\n"
    "edge Left temperature 1\nedge Top convection 3 4\nedge Right flux -1\n"
    "vertex Corner temperature 0.5\n";

// Three solves on one solver: the first builds everything, the second keeps the pattern but
// factors again, and the third keeps the factor too.
TEST(PatternReuse, NewConductivityRefillsTheKeptPatternAndMatchesAFreshSolve) {
    SolvedMesh solved = Solve(kProblem, false);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    EXPECT_FALSE(solved.solver->ReusedPattern());
    EXPECT_EQ(solved.solver->LastMethod(), ConductionSolver::Method::kDirect);

    // A new conductivity changes the matrix but not its pattern: the values
    // are filled again and factored in the kept order.
    for (auto& label : solved.definition.labels)
        if (label.condition == Condition::kBlock) label.conductivity *= 3.5;
    solved.Resolve();
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    EXPECT_TRUE(solved.solver->ReusedPattern());
    EXPECT_FALSE(solved.solver->ReusedFactor());

    // The same problem written out with the scaled values: 1.5 * 3.5 = 5.25 and 40 * 3.5 = 140.
    std::string changed =
        "model m\nblock Plate conductivity 5.25 source 2\nblock Plate2 conductivity 140 source -1\n"
        "edge Left temperature 1\nedge Top convection 3 4\nedge Right flux -1\n"
        "vertex Corner temperature 0.5\n";
    // A separate solver with nothing kept from before gives the reference answer.
    SolvedMesh fresh = Solve(changed, false);
    ASSERT_TRUE(fresh.outcome.solved);
    EXPECT_LE(LargestDifference(solved.outcome.temperature, fresh.outcome.temperature),
              1e-12 * Largest(fresh.outcome.temperature));
    // The old answer is not the new one.
    EXPECT_GT(
        LargestDifference(Solve(kProblem, false).outcome.temperature, fresh.outcome.temperature),
        1e-3);

    // Loads alone keep the factor as well.
    for (auto& label : solved.definition.labels) label.mainValue -= 0.25;
    // This holds only while mainValue stays out of the matrix for every kind of label, convection
    // included. A value that entered the matrix would need a new factor.
    solved.Resolve();
    ASSERT_TRUE(solved.outcome.solved);
    EXPECT_TRUE(solved.solver->ReusedPattern());
    EXPECT_TRUE(solved.solver->ReusedFactor());
}

// The pattern depends on which nodes are free and which segments have convection, not on the
// values given to them.
TEST(PatternReuse, OtherFixedNodesOrConvectionSegmentsMakeANewPattern) {
    SolvedMesh solved = Solve(kProblem, false);
    ASSERT_TRUE(solved.outcome.solved);
    struct Change {
        const char* text;
        bool samePattern;
    };
    // The order matters, because each entry is compared with the pattern that the entry before it
    // left. The third fixes and convects on the same labels as kProblem, yet expects a new
    // pattern, since the second has replaced the first one. The fourth differs from the third in
    // values alone and so reuses its pattern.
    const Change changes[] = {
        // Bottom fixed as well: fewer free nodes.
        {"model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40\n"
         "edge Left temperature 1\nedge Top convection 3 4\nedge Bottom temperature 2\n",
         false},
        // Convection moves from Top to Bottom; Top is insulated.
        {"model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40\n"
         "edge Left temperature 1\nedge Bottom convection 3 4\n",
         false},
        // Back to fixed Left and convection on Top, other values.
        {"model m\nblock Plate conductivity 2 source 1\nblock Plate2 conductivity 4\n"
         "edge Left temperature -3\nedge Top convection 0.5 4\nvertex Corner temperature 9\n",
         false},
        {"model m\nblock Plate conductivity 2 source 7\nblock Plate2 conductivity 4\n"
         "edge Left temperature 3\nedge Top convection 0.5 2\nvertex Corner temperature 1\n",
         true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.text);
        solved.definition = ParseProblemFile(change.text, "test.pbm");
        // The binding is made from the definition, so a newly parsed definition gets a new one
        // before Resolve.
        solved.binding = std::make_unique<LabelBinding>(solved.definition,
                                                        solved.mesh->SharedMesh(), "test.mod");
        solved.Resolve();
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        EXPECT_EQ(solved.solver->ReusedPattern(), change.samePattern);
        // Values left over in a reused pattern would show here as a difference from a solver that
        // starts empty.
        SolvedMesh fresh = Solve(change.text, false);
        EXPECT_LE(LargestDifference(solved.outcome.temperature, fresh.outcome.temperature),
                  1e-12 * Largest(fresh.outcome.temperature));
    }
}

// A refused problem must not spoil what the solver keeps for the next one.
TEST(PatternReuse, AnUnsolvableProblemBetweenTwoSolvesLeavesTheRightAnswer) {
    SolvedMesh solved = Solve(kProblem, false);
    ASSERT_TRUE(solved.outcome.solved);
    const std::vector<double> first = solved.outcome.temperature;
    // With flux alone, any constant could be added to the temperature, so there is no single
    // answer and the solve has to be refused.
    solved.definition = ParseProblemFile(
        "model m\nblock Plate conductivity 1\nblock Plate2 conductivity 1\nedge Top flux 1\n",
        "test.pbm");
    solved.binding =
        std::make_unique<LabelBinding>(solved.definition, solved.mesh->SharedMesh(), "test.mod");
    solved.Resolve();
    EXPECT_FALSE(solved.outcome.solved);
    EXPECT_NE(solved.outcome.reason.find("neither a fixed temperature"), std::string::npos);
    solved.definition = ParseProblemFile(kProblem, "test.pbm");
    solved.binding =
        std::make_unique<LabelBinding>(solved.definition, solved.mesh->SharedMesh(), "test.mod");
    solved.Resolve();
    ASSERT_TRUE(solved.outcome.solved);
    // Compared exactly, without a tolerance: the same problem has to give the same bits as before
    // the refusal.
    EXPECT_EQ(solved.outcome.temperature, first);
}

struct MethodCase {
    const char* name;
    const char* problem;
};

// The second case has no fixed temperature, and convection alone makes the answer unique. In the
// third the conductivities differ by a factor of 1e3 / 1e-2 = 1e5 between the blocks, which is
// hard on an iterative method.
const MethodCase kMethodCases[] = {
    {"FixedConvectionFluxTwoBlocks", kProblem},
    {"OnlyConvection",
     "model m\nblock Plate conductivity 0.7 source 5\nblock Plate2 conductivity 0.7 source 5\n"
     "edge Bottom convection 25 -3\nedge Right convection 0.01 100\n"},
    {"OnlyTheCornersFixed",
     "model m\nblock Plate conductivity 1e3\nblock Plate2 conductivity 1e-2 source 1e4\n"
     "vertex Corner temperature 300\n"},
};

class IterativeTest : public ::testing::TestWithParam<MethodCase> {};

// The direct answer is the reference for the iterative one, first on a new solver and then after a
// change of loads.
TEST_P(IterativeTest, AgreesWithTheDirectSolveAndKeepsItsHierarchy) {
    SolvedMesh direct = Solve(GetParam().problem, false);
    SolvedMesh iterative = Solve(GetParam().problem, true);
    ASSERT_TRUE(direct.outcome.solved) << direct.outcome.reason;
    ASSERT_TRUE(iterative.outcome.solved) << iterative.outcome.reason;
    EXPECT_EQ(direct.solver->LastMethod(), ConductionSolver::Method::kDirect);
    EXPECT_EQ(iterative.solver->LastMethod(), ConductionSolver::Method::kIterative);
    const double scale = Largest(direct.outcome.temperature);
    EXPECT_LE(LargestDifference(direct.outcome.temperature, iterative.outcome.temperature),
              1e-10 * scale);

    // New loads reuse the hierarchy and still agree.
    for (auto* solved : {&direct, &iterative}) {
        // Doubling and adding one also changes a load of 0, which becomes 1. Both solvers get the
        // same change, so their answers stay comparable.
        for (auto& label : solved->definition.labels) label.mainValue = 2 * label.mainValue + 1;
        solved->Resolve();
        ASSERT_TRUE(solved->outcome.solved);
        // For the iterative solver this flag stands for the kept hierarchy, for the direct one for
        // the kept factor.
        EXPECT_TRUE(solved->solver->ReusedFactor());
    }
    EXPECT_LE(LargestDifference(direct.outcome.temperature, iterative.outcome.temperature),
              1e-10 * Largest(direct.outcome.temperature));
    EXPECT_EQ(iterative.solver->LastMethod(), ConductionSolver::Method::kIterative);
}

// GoogleTest builds the test names from these, so each case name must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IterativeTest, ::testing::ValuesIn(kMethodCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SolverChoice, TheThresholdComesFromTheEnvironmentWhenItIsANumber) {
    struct Case {
        const char* value;
        ConductionSolver::Method method;
    };
    // A threshold of 0 makes this plate iterative, and a million lies above its size. A text that
    // is not a number leaves the built-in threshold, under which the plate is solved directly.
    for (const Case& c : {Case{"0", ConductionSolver::Method::kIterative},
                          Case{"1000000", ConductionSolver::Method::kDirect},
                          Case{"many", ConductionSolver::Method::kDirect},
                          Case{"", ConductionSolver::Method::kDirect}}) {
        SCOPED_TRACE(c.value);
        ::setenv("VELTREX_ITERATIVE_FROM", c.value, 1);
        // Called directly and not through Solve, which sets the threshold itself and would hide
        // the variable. The variable is removed again before the assertion, since a failed ASSERT
        // leaves the test at once and later tests would still see it.
        SolvedMesh solved = SolveOnMesh(TurnedPlate(kShape), kProblem);
        ::unsetenv("VELTREX_ITERATIVE_FROM");
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        EXPECT_EQ(solved.solver->LastMethod(), c.method);
    }
}

TEST(DirectSolver, OrdersByApproximateMinimumDegree) {
    // Large enough that the factor's analysis has real choices to make.
    SolvedMesh solved = SolveOnMesh(TurnedPlate({120, 60, 2, 1, -1, 0.3, 9}), kProblem);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    EXPECT_EQ(solved.solver->DirectOrder(), "AMD");
    EXPECT_EQ(Solve(kProblem, true).solver->DirectOrder(), "");
}

// Reads the thread count that Linux reports for this process, or -1 if there is no such line. The
// prefix is 8 characters long, and std::stoi skips the blanks after it.
int ThreadsOfTheProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Worker threads that a library started for the factoring and kept alive would raise the count
// taken before the solve.
TEST(DirectSolver, FactorsOnTheCallingThreadAlone) {
    const int before = ThreadsOfTheProcess();
    SolvedMesh solved = SolveOnMesh(TurnedPlate({150, 80, 2, 1, 75, 0.2, 8}), kProblem);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    // Without this the thread count could pass on a solve that never factored directly.
    ASSERT_EQ(solved.solver->LastMethod(), ConductionSolver::Method::kDirect);
    EXPECT_EQ(ThreadsOfTheProcess(), before);
}

// The plate has four nodes and all of them are corners, so the vertex condition fixes every one at
// 4. No unknown is left, and the solve succeeds with the method kNone.
TEST(DirectSolver, NoFreeNodeNeedsNoSolve) {
    SolvedMesh solved = SolveOnMesh(
        MakePlate({1, 1}), "model m\nblock Plate conductivity 1\nvertex Corner temperature 4\n");
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    EXPECT_EQ(solved.outcome.temperature, std::vector<double>(4, 4.0));
    EXPECT_EQ(solved.solver->LastMethod(), ConductionSolver::Method::kNone);
}

}  // namespace
}  // namespace veltrex::testing
