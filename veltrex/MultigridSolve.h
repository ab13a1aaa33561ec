#pragma once
// The iterative solver for the largest models: conjugate gradients
// preconditioned by one V-cycle of algebraic multigrid (hypre's BoomerAMG),
// in the package's own process on a single rank. The hierarchy is built when
// the matrix is prepared and serves every right-hand side after it.

#include <memory>

#include "veltrex/LinearSolve.h"

namespace veltrex {

class MultigridSolve : public LinearSolve {
  public:
    // Iterations stop at this residual, relative to the load's. The error
    // can be larger by the matrix's condition: on a plate held only by weak
    // convection a residual of 1e-10 left 4e-9 of the largest temperature,
    // while 1e-12 keeps the answers within 1e-10 of the direct solver's, at
    // three iterations more on a million nodes.
    static constexpr double kRelativeResidual = 1e-12;
    // A problem that needs more has no use for the answer.
    static constexpr int kMostIterations = 500;

    MultigridSolve();
    ~MultigridSolve() override;

    std::optional<std::string> Prepare(const LowerMatrix& matrix) override;
    // Starts from x: after a change of the loads alone the last solution is
    // a good guess.
    std::optional<std::string> Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) override;

    // Iterations of the last Solve.
    int Iterations() const { return iterations_; }

  private:
    struct Hypre;
    std::unique_ptr<Hypre> hypre_;
    int iterations_ = 0;
};

}  // namespace veltrex
