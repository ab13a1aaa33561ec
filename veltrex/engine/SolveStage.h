#pragma once
// The solve: which solver takes the system, preparing it (the factor or the
// multigrid hierarchy), the solve itself with its refinement, and the
// fall-back from multigrid to the direct factor. Every answer goes through
// the verification (veltrex/engine/Verification.h) before it is kept.

#include <cstdint>
#include <optional>
#include <string>

#include "veltrex/engine/EngineLimits.h"
#include "veltrex/engine/LinearSystem.h"

namespace veltrex {

// Gives a system without a solver its solver, and scales the matrix for it.
void ChooseSolver(const SolverChoice& choice, LinearSystem& system);
// Prepares the solver for the system's matrix (with the factor's checks).
std::optional<std::string> PrepareSolver(LinearSystem& system, SolveReport& report);
// Solves for the system's load from its solution as the first guess, and
// verifies the answer; the reason when there is no trusted answer.
std::optional<std::string> SolveVerified(LinearSystem& system, SolveReport& report);
// Iterations of the last multigrid solve; 0 for the direct solver.
int IterationsOf(const LinearSystem& system);

}  // namespace veltrex
