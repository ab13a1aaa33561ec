#pragma once
// The solvers of the symmetric positive definite systems that the heat
// problem gives. A solver is prepared once for a matrix (factored, or its
// multigrid hierarchy built) and then solves for any number of right-hand
// sides; preparing it again for new values of the same pattern keeps what
// depends on the pattern alone.

#include <Eigen/SparseCore>
#include <optional>
#include <string>

namespace veltrex {

// The lower triangle of the matrix, columns compressed and rows sorted.
using LowerMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

class LinearSolve {
  public:
    virtual ~LinearSolve() = default;
    // Prepares for the matrix; the reason when it cannot be solved (not
    // positive definite, too large). A later call must pass a matrix of the
    // same pattern. Throws std::bad_alloc when memory runs out.
    virtual std::optional<std::string> Prepare(const LowerMatrix& matrix) = 0;
    // Solves matrix * x = load for the prepared matrix; x holds a first guess
    // on entry where the solver can use one. The reason when it found no
    // finite solution.
    virtual std::optional<std::string> Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) = 0;
};

}  // namespace veltrex
