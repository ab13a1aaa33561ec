#pragma once
// Which solver answers a system, and when an answer goes to the direct
// factor instead: the one place where either is decided, and the one that
// knows the concrete solvers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "veltrex/FallBack.h"
#include "veltrex/LinearSolve.h"

namespace veltrex {

// What the choice looks at in the assembled matrix.
struct MatrixTraits {
    std::int64_t unknowns = 0;
    // Largest positive coupling a_ij / sqrt(a_ii a_jj), i != j.
    double largestCoupling = 0;
    // Powers of two between the smallest and the largest diagonal.
    int diagonalSpread = 0;
};

class SolverPolicy {
  public:
    // The iterative solver is chosen only where no positive coupling
    // exceeds this: 0 on grids of right triangles, at most 0.41 on
    // jittered meshes; it slows down most where couplings are strong.
    static constexpr double kIterativeCouplingLimit = 0.5;
    // Nor where the assembled diagonal spans more powers of two than this:
    // multigrid gets the matrix scaled by one power of two, and its smallest
    // rows must not fall out of the range of numbers.
    static constexpr int kIterativeDiagonalSpread = 600;

    using Factory = std::function<std::unique_ptr<LinearSolve>(SolveMethod)>;

    // Systems of at least iterativeFrom unknowns go to the iterative solver
    // where their matrix suits it.
    explicit SolverPolicy(std::int64_t iterativeFrom);

    SolveMethod Choose(const MatrixTraits& traits) const;
    std::unique_ptr<LinearSolve> Make(SolveMethod method) const;
    // Gives an iterative solver the verdict's acceptance of an answer
    // (VerdictLimits::kIterate...), measured on the system scaled by
    // unitScale to its unit diagonal; nothing for the direct solver.
    static void SetAcceptance(LinearSolve& solve, const Eigen::VectorXd& unitScale);
    // Whether a failure of a solver of this method goes to the direct
    // factor.
    static bool FallsBack(SolveMethod method) { return method == SolveMethod::kIterative; }

    // Whether a factor of this many bytes fits into the memory the process
    // can still take (the system's available memory and the address-space
    // limit); the refusal's words when not.
    struct Fit {
        bool fits = true;
        double needed = 0, available = 0;
        std::string Text() const;  // "the direct solver would need X GB with Y GB available"
    };
    static Fit DirectFit(double factorBytes);

    // The direct factor of the matrix for a fall-back, when it fits into
    // memory: the prepared solver, or the reason there is none.
    struct Prepared {
        std::unique_ptr<LinearSolve> solve;
        std::string reason;
    };
    Prepared PrepareDirect(const LowerMatrix& matrix) const;

    std::int64_t IterativeFrom() const { return iterativeFrom_; }
    void SetIterativeFrom(std::int64_t unknowns) { iterativeFrom_ = unknowns; }
    // For tests: solvers of one's own in place of the package's.
    void SetFactory(Factory factory) { factory_ = std::move(factory); }

  private:
    std::int64_t iterativeFrom_;
    Factory factory_;
};

}  // namespace veltrex
