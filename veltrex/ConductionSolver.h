#pragma once
// Linear-triangle finite elements for the steady heat problem. The matrix is
// assembled sparse over the free nodes (fixed ones are eliminated) straight
// into compressed columns, whose pattern is built once for a mesh and a set of
// fixed nodes; only the values are filled again when they change. It is
// solved by sparse Cholesky, or for the largest models by conjugate gradients
// with an algebraic multigrid preconditioner; the factor (the hierarchy) is
// kept and reused while only the loads change. Every answer is checked
// (backward error, residual per node, a lower bound of the condition
// number) before it is given; one that fails is no answer.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/Mesh.h"
#include "veltrex/SolveMethod.h"

namespace veltrex {

class LinearSolve;
class MultigridSolve;

class ConductionSolver {
  public:
    // Models of at least this many free nodes are solved iteratively, unless
    // VELTREX_ITERATIVE_FROM gives another number when the solver is made,
    // where the matrix suits multigrid (kIterativeCouplingLimit,
    // kIterativeDiagonalSpread); an iterative solve that fails or misses the
    // checks is done again directly where memory allows.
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
    void SetIterativeFrom(std::int64_t unknowns) { iterativeFrom_ = unknowns; }
    // Threads for the assembly; all cores the process may use unless set.
    // The results do not depend on it.
    void SetThreads(int threads) { threads_ = std::max(1, threads); }

    // Every solve is checked on the system scaled to a unit diagonal: its
    // backward error ||b - Ax|| / (||A|| ||x|| + ||b||) must be at most
    // kMostBackwardError, the largest residual of a row over its diagonal,
    // relative to the largest temperature, at most kMostLocalResidual, and a
    // lower bound of the matrix's condition number at most kMostCondition.
    // The answer's relative error is bounded by the condition number times
    // the backward error; rounding alone may reach the condition number
    // times 1.1e-16, 1e-4 at the limit. The bound grows with the node count
    // (1.8e6 on the demo plate at 10^6 nodes) and with contrasts of
    // conductivity, so a tighter limit would refuse fine meshes of ordinary
    // pairs of materials.
    static constexpr double kMostBackwardError = 1e-13;
    static constexpr double kMostLocalResidual = 1e-10;
    static constexpr double kMostCondition = 1e12;
    // A direct solve above these gets one step of iterative refinement with
    // the same factor; below them the residual is at the level of rounding,
    // where a step gains nothing.
    static constexpr double kRefineBackwardAbove = 1e-15;
    static constexpr double kRefineLocalAbove = 1e-12;
    // The iterative solver is chosen only where no positive coupling
    // a_ij / sqrt(a_ii a_jj) exceeds this: 0 on grids of right triangles,
    // at most 0.41 on jittered meshes.
    static constexpr double kIterativeCouplingLimit = 0.5;
    // Nor where the assembled diagonal spans more powers of two than this:
    // multigrid gets the matrix scaled by one power of two, and its smallest
    // rows must not fall out of the range of numbers.
    static constexpr int kIterativeDiagonalSpread = 600;
    // Conductivities and coefficients (times the mesh's size) may span this
    // many powers of two.
    static constexpr int kWidestSpanExponent = 1800;

    // Of the last solve's scaled system: the relative residual
    // ||b - Ax|| / ||b||, the backward error, and the largest residual of a
    // row over its diagonal relative to the largest temperature.
    double LastResidual() const { return lastResidual_; }
    double LastBackwardError() const { return lastBackwardError_; }
    double LastLocalResidual() const { return lastLocalResidual_; }
    // The lower bound of the condition number the last solve found.
    double LastConditionBound() const { return lastConditionBound_; }
    // Whether the last solve went to the direct solver after the iterative
    // one failed.
    bool FellBack() const { return fellBack_; }
    // The largest positive coupling of the last matrix.
    double LargestCoupling() const;
    // Seconds the last Solve spent in each phase; 0 for a phase it skipped.
    struct Phases {
        double assemble = 0;        // the matrix, scaled
        double conditionBound = 0;  // from the matrix alone, before the solver
        double prepare = 0;         // factor or hierarchy, with the factor's checks
        double load = 0;
        double solve = 0;  // with its checks, refinement and any fall-back
    };
    const Phases& LastPhases() const { return lastPhases_; }

  private:
    struct System;
    std::optional<std::string> CheckEveryPartHeld(const HeatProblem& problem) const;
    bool SamePattern(const HeatProblem& problem) const;
    bool SameValues(const HeatProblem& problem) const;
    std::optional<std::string> BuildPattern(const HeatProblem& problem);
    // The scaled matrix and load; the reason when they cannot be held.
    std::optional<std::string> FillValues(const HeatProblem& problem);
    std::optional<std::string> AssembleLoad(const HeatProblem& problem);
    double IndicatorConditionBound() const;
    static std::string IllConditioned(double bound);
    static void ScaleForMultigrid(System& system);
    static void UndoMultigridScale(System& system);
    std::optional<std::string> PrepareSolver(System& system);
    std::optional<std::string> CheckFactorCondition(System& system);
    std::optional<std::string> FallBackToDirect(System& system, const std::string& why);
    std::optional<std::string> SolveVerified(System& system);
    static int LastIterationsOf(const System& system);

    std::shared_ptr<const Mesh> meshHeld_;
    const Mesh& mesh_;                          // *meshHeld_
    std::vector<char> inTriangle_;              // per node
    std::vector<std::int64_t> trianglesStart_;  // per node, into trianglesAtNode_
    std::vector<std::int32_t> trianglesAtNode_;
    std::unique_ptr<System> system_;
    std::int64_t iterativeFrom_;
    int threads_;
    Method lastMethod_ = Method::kNone;
    bool reusedFactor_ = false;
    bool reusedPattern_ = false;
    bool fellBack_ = false;
    double lastResidual_ = 0, lastBackwardError_ = 0, lastLocalResidual_ = 0;
    double lastConditionBound_ = 0;
    Phases lastPhases_;
};

}  // namespace veltrex
