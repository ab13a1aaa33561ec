#pragma once
// Linear-triangle finite elements for the steady heat problem. The matrix is
// assembled sparse over the free nodes (fixed ones are eliminated) straight
// into compressed columns, whose pattern is built once for a mesh and a set of
// fixed nodes; only the values are filled again when they change. It is
// solved by sparse Cholesky, or for the largest models by conjugate gradients
// with an algebraic multigrid preconditioner; the factor (the hierarchy) is
// kept and reused while only the loads change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/Mesh.h"

namespace veltrex {

class LinearSolve;

class ConductionSolver {
  public:
    // Models of at least this many free nodes are solved iteratively, unless
    // VELTREX_ITERATIVE_FROM gives another number when the solver is made.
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

    enum class Method { kNone, kDirect, kIterative };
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
    // The direct solver's fill-reducing order ("AMD"), empty when the last
    // system was not solved directly.
    std::string DirectOrder() const;

    // Free nodes from which on the iterative solver is used; for tests and
    // measurements. Takes effect at the next new pattern.
    void SetIterativeFrom(std::int64_t unknowns) { iterativeFrom_ = unknowns; }

  private:
    struct System;
    std::optional<std::string> CheckEveryPartHeld(const HeatProblem& problem) const;
    bool SamePattern(const HeatProblem& problem) const;
    bool SameValues(const HeatProblem& problem) const;
    std::optional<std::string> BuildPattern(const HeatProblem& problem);
    void FillValues(const HeatProblem& problem);
    void AssembleLoad(const HeatProblem& problem);  // into the system's load

    std::shared_ptr<const Mesh> meshHeld_;
    const Mesh& mesh_;              // *meshHeld_
    std::vector<char> inTriangle_;  // per node
    std::unique_ptr<System> system_;
    std::int64_t iterativeFrom_;
    Method lastMethod_ = Method::kNone;
    bool reusedFactor_ = false;
    bool reusedPattern_ = false;
};

}  // namespace veltrex
