#pragma once
// The solvers of the symmetric positive definite systems that the heat
// problem gives. A solver is prepared once for a matrix (factored, or its
// multigrid hierarchy built) and then solves for any number of right-hand
// sides; preparing it again for new values of the same pattern keeps what
// depends on the pattern alone.

#include <Eigen/SparseCore>
#include <optional>
#include <string>

#include "veltrex/SolveMethod.h"

namespace veltrex {

// The lower triangle of the matrix, columns compressed and rows sorted.
using LowerMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

class LinearSolve {
  public:
    virtual ~LinearSolve() = default;
    virtual SolveMethod Method() const = 0;
    // How a reason names it: "the direct solver", "the iterative solver".
    virtual std::string Name() const = 0;
    // Iterations of the last Solve; 0 for a solver that does not iterate.
    virtual int Iterations() const { return 0; }
    // A lower bound of the prepared matrix's condition number that the
    // solver found on its way (a factor's pivots), 1 when it has none. The
    // condition figures that judge an answer come from probes solved by the
    // solver (Solve), the same way for every solver.
    virtual double OwnConditionBound() const { return 1; }
    // Prepares for the matrix; the reason when it cannot be solved (not
    // positive definite, too large). A later call must pass a matrix of the
    // same pattern. Throws std::bad_alloc when memory runs out.
    virtual std::optional<std::string> Prepare(const LowerMatrix& matrix) = 0;
    // Solves matrix * x = load for the prepared matrix; x holds a first guess
    // on entry where the solver can use one. The reason when it found no
    // finite solution.
    virtual std::optional<std::string> Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) = 0;
    // The same, where a few digits are enough: the probes of the condition
    // estimates and the corrections of refinement, whose use is judged
    // afterwards. An iterative solver stops at about this residual relative
    // to the load's; a direct one solves as always.
    virtual std::optional<std::string> SolveRough(const Eigen::VectorXd& load, Eigen::VectorXd& x,
                                                  double relativeResidual) {
        (void)relativeResidual;
        return Solve(load, x);
    }
    // The residual, relative to the load's, that the answers of Solve need
    // from now on, where it is below the solver's own: an iterative solver
    // runs on to it (a hint: the answer is judged whatever it reaches).
    virtual void SetTargetResidual(double relativeResidual) { (void)relativeResidual; }
};

}  // namespace veltrex
