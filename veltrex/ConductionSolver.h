#pragma once
// Linear-triangle finite elements for the steady heat problem. The matrix is
// assembled sparse over the free nodes (fixed ones are eliminated) and factored
// by sparse Cholesky; the factor is kept and reused while only the loads change.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/Mesh.h"

namespace veltrex {

class ConductionSolver {
  public:
    // The mesh must outlive the solver.
    explicit ConductionSolver(const Mesh& mesh);
    ~ConductionSolver();

    struct Outcome {
        bool solved = false;
        std::string reason;               // why not, when not solved
        std::vector<double> temperature;  // per node; NaN at nodes of no triangle
    };

    // Solves the problem, or tells why it has no unique solution: a part of
    // the mesh with neither a fixed temperature nor convection, or a matrix
    // that cannot be factored. Throws std::invalid_argument for a problem
    // whose tables do not fit the mesh.
    Outcome Solve(const HeatProblem& problem);

    // Whether the last Solve could reuse the factor of the one before.
    bool ReusedFactor() const { return reusedFactor_; }

  private:
    struct Factor;
    std::optional<std::string> CheckEveryPartHeld(const HeatProblem& problem) const;
    bool SameMatrixAsFactored(const HeatProblem& problem) const;
    std::optional<std::string> AssembleAndFactor(const HeatProblem& problem);
    std::vector<double> AssembleLoad(const HeatProblem& problem) const;

    const Mesh& mesh_;
    std::vector<char> inTriangle_;  // per node
    std::unique_ptr<Factor> factor_;
    bool reusedFactor_ = false;
};

}  // namespace veltrex
