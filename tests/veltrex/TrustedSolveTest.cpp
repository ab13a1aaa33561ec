// Answers that can be trusted or none: loads and coefficients at the ends of
// the range of numbers, problems held too weakly to be solved, and the same
// verdict from the direct and the iterative solver.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "automation/Automation.h"
#include "tests/veltrex/StandInFixture.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"
#include "veltrex/CholeskySolve.h"
#include "veltrex/Problem.h"
#include "veltrex/SolverPolicy.h"

namespace veltrex::testing {
namespace {

using automation::ObjectRef;

enum class Verdict { kSolved, kRefused, kEither };

struct ExtremeCase {
    const char* name;
    const char* problem;  // after the model line
    Verdict verdict;
    // When solved: the temperature expected at (x, y), relative to its size.
    double x = 0, y = 0, expected = 0, tolerance = 0;
    // Set "Corner" to this after a first solve and solve again; NaN for none.
    double cornerAfterwards = std::numeric_limits<double>::quiet_NaN();
    // A matrix multigrid is not given even when asked for: its diagonal
    // spans too many powers of two.
    bool directOnly = false;
    // What the reason says when refused.
    const char* refusal = "ill-conditioned";
    // Why the direct factor answers when multigrid was asked for: never, for
    // every case here. A fall-back without cause is a fault.
    FallBackReason fallBack = FallBackReason::kNone;
};

// Problems on the plate [0, 2] x [0, 1] at the ends of the range of numbers,
// each with its exact answer at one point.
const ExtremeCase kExtremeCases[] = {
    // -T'' = q with T(0) = 0 and T'(2) = 0: T(2) = 2q, exact at the nodes.
    {"HugeSource", "block Plate conductivity 1 source 1e160\nedge Left temperature 0\n",
     Verdict::kSolved, 2, 0.5, 2e160, 1e-9},
    {"LargestSource", "block Plate conductivity 1 source 1e300\nedge Left temperature 0\n",
     Verdict::kSolved, 2, 0.5, 2e300, 1e-9},
    // 2e308 is beyond the largest number.
    {"TemperatureBeyondNumbers",
     "block Plate conductivity 1 source 1e308\nedge Left temperature 0\n", Verdict::kRefused, 0, 0,
     0, 0, std::numeric_limits<double>::quiet_NaN(), false, "too large for numbers"},
    // A flux into the right side with the left held: T(2) = 2 flux / k.
    {"HugeFlux",
     "block Plate conductivity 1e-300\nedge Left temperature 0\nedge Right flux 1e-10\n",
     Verdict::kSolved, 2, 0.5, 2e290, 1e-9},
    {"LargestConductivity",
     "block Plate conductivity 1e300 source 1e300\nedge Left temperature 0\n", Verdict::kSolved, 2,
     0.5, 2, 1e-9},
    // Conduction so strong that the plate takes the left side's temperature.
    {"HugeConductivity",
     "block Plate conductivity 1e200 source 2\nedge Left temperature 1\n"
     "edge Right convection 5 0\nedge Top convection 5 0\nvertex Corner temperature 1\n",
     Verdict::kSolved, 2, 0.5, 1, 1e-9},
    {"LargeConductivity",
     "block Plate conductivity 1e155 source 2\nedge Left temperature 1\n"
     "edge Right convection 5 0\nedge Top convection 5 0\n",
     Verdict::kSolved, 2, 0.5, 1, 1e-9},
    {"TinyConductivity", "block Plate conductivity 1e-300 source 1e-300\nedge Left temperature 0\n",
     Verdict::kSolved, 2, 0.5, 2, 1e-9},
    // Convection so strong that the right side takes the ambient temperature,
    // but for the top left corner held at 0: along the convection sides the
    // elements' [2 1; 1 2] weights pass that on by a factor of 2 - sqrt(3)
    // from node to node, 1.9e-6 at (2, 0.5), ten nodes away.
    {"HugeConvection",
     "block Plate conductivity 1 source 2\nedge Left temperature 0\n"
     "edge Right convection 1e308 1\nedge Top convection 1e308 1\n",
     Verdict::kSolved, 2, 0.5, 1 - 1.9e-6, 1e-7, std::numeric_limits<double>::quiet_NaN(), true},
    // All heat (2 x 2) leaves through the right side (length 1): the plate
    // stands 4 / H above the ambient temperature, give or take 2.
    {"WeakConvection", "block Plate conductivity 1 source 2\nedge Right convection 1e-14 1\n",
     Verdict::kEither, 1, 0.5, 4e14, 1e-6},
    {"WeakerConvection", "block Plate conductivity 1 source 2\nedge Right convection 1e-16 1\n",
     Verdict::kRefused},
    {"TinyConvection", "block Plate conductivity 1 source 2\nedge Right convection 1e-20 1\n",
     Verdict::kRefused},
    {"NegligibleConvection",
     "block Plate conductivity 1 source 2\nedge Right convection 1e-100 1\n", Verdict::kRefused},
    // Nothing heats the plate: every temperature is 0, on either solver
    // without a fall-back (the solver program's reply to a load of zeros
    // once lacked a field, and every such problem went to the factor).
    {"ZeroLoad", "block Plate conductivity 1\nedge Left temperature 0\n", Verdict::kSolved, 2, 0.5,
     0, 0},
    // The corner held at 1e300 after a first solve at 1.
    {"HugeCornerAfterASolve",
     "block Plate conductivity 1 source 2\nedge Left temperature 0\n"
     "edge Right convection 5 0\nedge Top convection 5 0\nvertex Corner temperature 1\n",
     Verdict::kSolved, 2, 1, 1e300, 1e-12, 1e300},
};

class ExtremeValues : public StandInTest, public ::testing::WithParamInterface<ExtremeCase> {
  protected:
    // The temperatures on a grid over the plate, or none when refused; the
    // reason goes to *reason.
    std::optional<std::vector<double>> SolveWith(bool iterative, std::string* reason) {
        if (iterative)
            ::setenv("VELTREX_ITERATIVE_FROM", "1", 1);
        else
            ::unsetenv("VELTREX_ITERATIVE_FROM");
        // A new application: the solver takes its choice when the mesh is read.
        application_ = QueryInterface<automation::SolverApplication>(
            automation::CreateObject(automation::kApplicationClass));
        auto problem = Open("extreme.pbm");
        ObjectRef results = Solve(*problem);
        if (!std::isnan(GetParam().cornerAfterwards)) {
            EXPECT_NE(results, nullptr) << "the first solve";
            SetItem(*problem, "Corner", GetParam().cornerAfterwards);
            results = Solve(*problem);
        }
        ::unsetenv("VELTREX_ITERATIVE_FROM");
        const auto& state = std::dynamic_pointer_cast<Problem>(problem)->State();
        *reason = state.UnsolvableReason();
        if (!results) return std::nullopt;
        // The iterative solver hands over to the direct one only with the
        // cause the case expects.
        const ConductionSolver& solver = *state.Solver();
        EXPECT_EQ(solver.LastFallBack().reason,
                  iterative ? GetParam().fallBack : FallBackReason::kNone)
            << solver.LastFallBack().Text();
        if (iterative && !solver.LastFallBack() && !GetParam().directOnly)
            EXPECT_EQ(solver.LastMethod(), ConductionSolver::Method::kIterative);
        else
            EXPECT_EQ(solver.LastMethod(), ConductionSolver::Method::kDirect);
        std::vector<double> values;
        for (double y = 0; y <= 1; y += 0.25)
            for (double x = 0; x <= 2; x += 0.25) values.push_back(TemperatureAt(results, x, y));
        values.push_back(TemperatureAt(results, GetParam().x, GetParam().y));
        return values;
    }
};

TEST_P(ExtremeValues, AreSolvedAlikeByBothSolversOrRefusedByBoth) {
    const ExtremeCase& c = GetParam();
    WriteModel("plate.mod", PlateShape2x1(8, 4));
    WriteFile("extreme.pbm", std::string("model plate.mod\n") + c.problem);
    std::string directReason, iterativeReason;
    const auto direct = SolveWith(false, &directReason);
    const auto iterative = SolveWith(true, &iterativeReason);
    ASSERT_EQ(direct.has_value(), iterative.has_value())
        << "direct: " << directReason << "\niterative: " << iterativeReason;
    if (c.verdict == Verdict::kSolved) {
        ASSERT_TRUE(direct) << directReason;
    }
    if (c.verdict == Verdict::kRefused) {
        ASSERT_FALSE(direct);
    }
    if (!direct) {
        EXPECT_EQ(directReason, iterativeReason);
        EXPECT_NE(directReason.find(c.refusal), std::string::npos) << directReason;
        return;
    }
    EXPECT_TRUE(directReason.empty()) << directReason;
    double largest = 0;
    for (double value : *direct) largest = std::max(largest, std::abs(value));
    ASSERT_TRUE(std::isfinite(largest));
    for (std::size_t i = 0; i < direct->size(); ++i)
        EXPECT_NEAR((*iterative)[i], (*direct)[i], 1e-8 * largest) << "point " << i;
    EXPECT_NEAR(direct->back(), c.expected, c.tolerance * std::abs(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtremeValues, ::testing::ValuesIn(kExtremeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// When the multigrid solver cannot run at all (here its program is missing),
// the direct factor gives the answer, with the same bits as a direct solve.
TEST(FallBack, AMultigridSolverThatCannotRunHandsOverToTheDirectFactor) {
    const PlateShape shape{12, 6, 2, 1, 6, 0.2, 4};
    const char* const text =
        "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40 source -1\n"
        "edge Left temperature 1\nedge Top convection 3 4\n";
    SolvedMesh direct = SolveOnMesh(MakePlate(shape), text);
    ASSERT_TRUE(direct.outcome.solved) << direct.outcome.reason;
    ASSERT_EQ(direct.solver->LastMethod(), ConductionSolver::Method::kDirect);

    ::setenv("VELTREX_SOLVER", "/nonexistent/veltrex_solver", 1);
    SolvedMesh handed = SolveOnMesh(MakePlate(shape), "model m\n");
    handed.binding =
        std::make_unique<LabelBinding>(handed.definition = ParseProblemFile(text, "test.pbm"),
                                       handed.mesh->SharedMesh(), "test.mod");
    handed.solver->SetIterativeFrom(0);
    handed.Resolve();
    ::unsetenv("VELTREX_SOLVER");
    ASSERT_TRUE(handed.outcome.solved) << handed.outcome.reason;
    EXPECT_EQ(handed.solver->LastFallBack().reason, FallBackReason::kCannotPrepare);
    EXPECT_NE(handed.solver->LastFallBack().detail.find("/nonexistent/veltrex_solver"),
              std::string::npos)
        << handed.solver->LastFallBack().Text();
    EXPECT_EQ(handed.solver->LastMethod(), ConductionSolver::Method::kDirect);
    EXPECT_EQ(handed.outcome.temperature, direct.outcome.temperature);
}

// A stand-in for the iterative solver that fails in a chosen way, to see
// that each failure reaches the direct factor with its own cause.
class FailingSolve : public LinearSolve {
  public:
    enum Mode { kPrepareFails, kSolveFails, kAnswerWrong };
    explicit FailingSolve(Mode mode) : mode_(mode) {}
    SolveMethod Method() const override { return SolveMethod::kIterative; }
    std::string Name() const override { return "the failing solver"; }
    std::optional<std::string> Prepare(const LowerMatrix& matrix) override {
        if (mode_ == kPrepareFails) return std::string("no hierarchy today");
        return direct_.Prepare(matrix);
    }
    std::optional<std::string> Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) override {
        if (mode_ == kSolveFails) return std::string("no answer today");
        auto reason = direct_.Solve(load, x);
        x *= 3;  // every answer three times too large: corrections never shrink
        return reason;
    }

  private:
    Mode mode_;
    CholeskySolve direct_;
};

TEST(FallBack, EachFailureOfTheIterativeSolverHandsOverWithItsOwnCause) {
    const PlateShape shape{12, 6, 2, 1, 6, 0.2, 4};
    const char* const text =
        "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40 source -1\n"
        "edge Left temperature 1\nedge Top convection 3 4\n";
    SolvedMesh direct = SolveOnMesh(MakePlate(shape), text);
    ASSERT_TRUE(direct.outcome.solved) << direct.outcome.reason;
    struct Case {
        FailingSolve::Mode mode;
        FallBackReason reason;
        const char* detail;
    };
    for (const Case& c :
         {Case{FailingSolve::kPrepareFails, FallBackReason::kCannotPrepare, "no hierarchy today"},
          Case{FailingSolve::kSolveFails, FallBackReason::kSolveFailed, "no answer today"},
          Case{FailingSolve::kAnswerWrong, FallBackReason::kNotRefined, "cannot be shown"}}) {
        SCOPED_TRACE(c.detail);
        SolvedMesh handed = SolveOnMesh(MakePlate(shape), "model m\n");
        handed.definition = ParseProblemFile(text, "test.pbm");
        handed.binding = std::make_unique<LabelBinding>(handed.definition,
                                                        handed.mesh->SharedMesh(), "test.mod");
        handed.solver->SetIterativeFrom(0);
        handed.solver->Policy().SetFactory([&](SolveMethod method) -> std::unique_ptr<LinearSolve> {
            if (method == SolveMethod::kIterative) return std::make_unique<FailingSolve>(c.mode);
            return std::make_unique<CholeskySolve>();
        });
        handed.Resolve();
        ASSERT_TRUE(handed.outcome.solved) << handed.outcome.reason;
        EXPECT_EQ(handed.solver->LastFallBack().reason, c.reason)
            << handed.solver->LastFallBack().Text();
        EXPECT_NE(handed.solver->LastFallBack().detail.find(c.detail), std::string::npos)
            << handed.solver->LastFallBack().Text();
        EXPECT_EQ(handed.solver->LastMethod(), ConductionSolver::Method::kDirect);
        double largest = 0;
        for (std::size_t i = 0; i < direct.outcome.temperature.size(); ++i) {
            largest = std::max(largest, std::abs(direct.outcome.temperature[i]));
            EXPECT_NEAR(handed.outcome.temperature[i], direct.outcome.temperature[i],
                        1e-12 * std::max(1.0, largest));
        }
    }
}

// Two blocks of conductivities 10^12 apart, with the left side held at 0 and
// a flux of 1 entering at the right: T(x) = x / k1 in the left block and
// 1 / k1 + (x - 1) / k2 in the right one. The field is linear in each block,
// so the elements hold it exactly and only rounding can be off. Either block
// may be the poor conductor.
TEST(Contrast, TwoBlocksOfVeryDifferentConductivityAreSolvedRightOrRefused) {
    struct Case {
        double left, right;
    };
    for (const Case& c : {Case{1, 1e12}, Case{1e12, 1}, Case{1, 1e4}, Case{1e4, 1}}) {
        for (bool iterative : {false, true}) {
            SCOPED_TRACE(std::to_string(c.left) + " | " + std::to_string(c.right) +
                         (iterative ? " iterative" : " direct"));
            const PlateShape shape{16, 4, 2, 1, 8};
            std::string text = "model m\nblock Plate conductivity " + std::to_string(c.left) +
                               "\nblock Plate2 conductivity " + std::to_string(c.right) +
                               "\nedge Left temperature 0\nedge Right flux 1\n";
            SolvedMesh solved = SolveOnMesh(MakePlate(shape), "model m\n");
            solved.definition = ParseProblemFile(text, "test.pbm");
            solved.binding = std::make_unique<LabelBinding>(solved.definition,
                                                            solved.mesh->SharedMesh(), "test.mod");
            solved.solver->SetIterativeFrom(iterative ? 0
                                                      : std::numeric_limits<std::int64_t>::max());
            solved.Resolve();
            const bool modest = std::max(c.left, c.right) / std::min(c.left, c.right) < 1e6;
            if (!solved.outcome.solved) {
                EXPECT_FALSE(modest) << solved.outcome.reason;
                EXPECT_NE(solved.outcome.reason.find("ill-conditioned"), std::string::npos)
                    << solved.outcome.reason;
                continue;
            }
            const auto exact = [&](double x) {
                return x <= 1 ? x / c.left : 1 / c.left + (x - 1) / c.right;
            };
            const auto& tables = solved.mesh->GetMesh().tables;
            double largest = 0, error = 0;
            for (int node = 0; node < tables.numNodes; ++node) {
                const double t = exact(tables.nodes[node].x);
                largest = std::max(largest, std::abs(t));
                error = std::max(error, std::abs(solved.outcome.temperature[node] - t));
            }
            EXPECT_LE(error, 1e-6 * largest);
        }
    }
}

}  // namespace
}  // namespace veltrex::testing
