#pragma once
// Linear (or, at HeatProblem::order 2, six-node) triangle finite elements
// for the steady heat problem, run as named
// stages (veltrex/engine/): the terms of the problem (veltrex/terms/) and
// their checks (Solvability) → the unknowns (Unknowns) → the pattern and the
// entries (Assembly) → the units (Scaling) → the solve (SolveStage) → the
// checks of the answer (Verification) → the temperatures (Recovery). The
// pattern is built once for a mesh, its fixed points and the terms'
// couplings; the factor (the hierarchy) is kept and reused while only the
// loads change. Every answer is checked (backward error, residual per node,
// a lower bound of the condition number) before it is given; one that fails
// is no answer.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/Mesh.h"
#include "veltrex/engine/EngineLimits.h"
#include "veltrex/engine/Unknowns.h"

namespace veltrex {

class MultigridSolve;
class SolverPolicy;
struct LinearSystem;

class ConductionSolver {
  public:
    // Models of at least this many free nodes are solved iteratively, unless
    // VELTREX_ITERATIVE_FROM gives another number when the solver is made,
    // where the matrix suits multigrid (veltrex/SolverPolicy.h); an iterative
    // solve that fails or whose answer the verdict cannot take is done again
    // directly where memory allows.
    // With OpenBLAS the direct factor's first solve is within a fifth of
    // multigrid's up to 5 x 10^5 nodes and its re-solves four times faster;
    // at 10^6 it is 40 % slower and needs 1.15 GB against 0.72 GB. With the
    // reference BLAS it keeps up only to a few hundred thousand nodes.
    static constexpr std::int64_t kIterativeFrom = 750'000;
    static constexpr std::int64_t kIterativeFromReferenceBlas = 200'000;
    static std::int64_t DefaultIterativeFrom();

    explicit ConductionSolver(std::shared_ptr<const Mesh> mesh);
    ~ConductionSolver();

    struct Outcome {
        bool solved = false;
        std::string reason;               // why not, when not solved
        std::vector<double> temperature;  // per node; NaN at nodes of no triangle
        // Order 2: per triangle, the temperatures at the middles of its
        // sides 0-1, 1-2 and 2-0; empty at order 1.
        std::vector<double> midSideTemperature;
    };

    // Solves the problem, or tells why it has no unique solution: a part of
    // the mesh with neither a fixed temperature nor convection, or a matrix
    // that cannot be factored. Throws std::invalid_argument for a problem
    // whose tables do not fit the mesh (a segment with a node on no triangle
    // among them).
    Outcome Solve(const HeatProblem& problem);

    using Method = SolveMethod;
    // How the last Solve solved its system; kNone when it had no free node or
    // found no solution.
    Method LastMethod() const { return lastMethod_; }
    // Whether the last Solve could reuse the factor (or the multigrid
    // hierarchy) of the one before.
    bool ReusedFactor() const { return reusedFactor_; }
    // Whether the last Solve kept the matrix pattern of the one before (and
    // with it the direct solver's order and symbolic analysis).
    bool ReusedPattern() const { return reusedPattern_; }
    // Iterations of the last iterative solve; 0 after a direct one.
    int LastIterations() const;
    // The multigrid solver of the last iterative solve (its phases and
    // processes), for measurements; null after a direct one.
    const MultigridSolve* LastMultigrid() const;
    // The direct solver's fill-reducing order ("AMD"), empty when the last
    // system was not solved directly.
    std::string DirectOrder() const;

    // Free nodes from which on the iterative solver is used; for tests and
    // measurements. Takes effect at the next new pattern.
    void SetIterativeFrom(std::int64_t unknowns);
    // Which solver answers and where a failure goes; tests give it solvers
    // of their own.
    SolverPolicy& Policy() { return *policy_; }
    // Threads for the assembly; all cores the process may use unless set.
    // The results do not depend on it.
    void SetThreads(int threads) { threads_ = std::max(1, threads); }

    // The limits of the verdict on an answer (veltrex/AnswerVerdict.h):
    // every temperature within kMostError of the largest, and the condition
    // number of the unit-diagonal matrix at most kMostCondition.
    static constexpr double kMostError = VerdictLimits::kMostError;
    static constexpr double kMostCondition = VerdictLimits::kMostCondition;
    // Conductivities and coefficients (times the mesh's size) may span this
    // many powers of two.
    static constexpr int kWidestSpanExponent = veltrex::kWidestSpanExponent;

    // Of the last solve's scaled system: the relative residual
    // ||b - Ax|| / ||b||, the backward error, and the largest residual of a
    // row over its diagonal relative to the largest temperature.
    double LastResidual() const { return report_.residual; }
    double LastBackwardError() const { return report_.backwardError; }
    double LastLocalResidual() const { return report_.localResidual; }
    // The componentwise (Oettli-Prager) backward error of the answer.
    double LastComponentwiseBackward() const { return report_.componentwiseBackward; }
    // The condition number of the last matrix: the largest of a lower bound
    // from the matrix alone, the solver's own (the factor's pivots) and the
    // estimate from the solver's probes; and that estimate alone.
    double LastConditionBound() const { return lastConditionBound_; }
    double LastConditionEstimate() const { return report_.conditionEstimate; }
    // The solves that estimate took (once per matrix; 0 when the matrix was
    // kept), for measurements.
    int LastConditionSolves() const;
    // The bound of the temperatures' error relative to the largest, by the
    // check that took the answer ("normwise", "refinement", "componentwise"),
    // and the refinement steps it took.
    double LastErrorBound() const { return report_.errorBound; }
    const char* LastCheck() const { return report_.check; }
    int LastRefinements() const { return report_.refinements; }
    // Why the last solve went to the direct solver after the iterative one
    // was chosen; reason kNone when it did not.
    const FallBack& LastFallBack() const { return report_.fallBack; }
    // The largest positive coupling of the last matrix.
    double LargestCoupling() const;
    // Seconds the last Solve spent in each phase; 0 for a phase it skipped.
    struct Phases {
        double solvable = 0;        // the check that every part of the mesh is held
        double pattern = 0;         // the matrix's pattern
        double assemble = 0;        // the matrix, scaled
        double scale = 0;           // of it, the scaling to a unit diagonal
        double conditionBound = 0;  // from the matrix alone, before the solver
        double prepare = 0;         // factor or hierarchy, with the factor's checks
        double load = 0;
        double solve = 0;    // with its checks, refinement and any fall-back
        double choose = 0;   // the choice of solver, with the multigrid's scaling
        double recover = 0;  // the temperatures from the solution
    };
    const Phases& LastPhases() const { return lastPhases_; }

  private:
    void AssembleConstantFieldLoad(const HeatProblem& problem, const MeshPoints& points,
                                   const std::vector<double>* pointFixed,
                                   LinearSystem& system) const;

    std::shared_ptr<const Mesh> meshHeld_;
    const Mesh& mesh_;  // *meshHeld_
    MeshPoints points_;
    std::unique_ptr<MeshPoints> quadraticPoints_;  // made at the first solve of order 2
    std::unique_ptr<LinearSystem> system_;
    std::unique_ptr<SolverPolicy> policy_;
    int threads_;
    Method lastMethod_ = Method::kNone;
    bool reusedFactor_ = false;
    bool reusedPattern_ = false;
    SolveReport report_;
    double lastConditionBound_ = 0;
    Phases lastPhases_;
};

}  // namespace veltrex
