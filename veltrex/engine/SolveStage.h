#pragma once
// The solve: the policy's solver takes the system (veltrex/SolverPolicy.h),
// is prepared for it (the factor or the multigrid hierarchy) with the
// condition estimate from its probes, solves, and its answer goes through the
// one verdict (veltrex/AnswerVerdict.h) before it is kept. An iterative
// solver that cannot be prepared, gives no answer or an answer the verdict
// cannot take hands over to the direct factor, with the cause kept.

#include <cstdint>
#include <optional>
#include <string>

#include "veltrex/SolverPolicy.h"
#include "veltrex/engine/EngineLimits.h"
#include "veltrex/engine/LinearSystem.h"

namespace veltrex {

// Gives a system without a solver the policy's solver, and scales the matrix
// for it.
void ChooseSolver(const SolverPolicy& policy, int threads, LinearSystem& system);
// Prepares the solver for the system's matrix and estimates its condition;
// the reason when there is no solver for it.
std::optional<std::string> PrepareSolver(const SolverPolicy& policy, LinearSystem& system,
                                         SolveReport& report);
// Solves for the system's load from its solution as the first guess, and
// judges the answer; largestFixed is the largest fixed temperature in the
// load's unit. The reason when there is no trusted answer.
std::optional<std::string> SolveVerified(const SolverPolicy& policy, LinearSystem& system,
                                         double largestFixed, SolveReport& report);

}  // namespace veltrex
