#pragma once
// The checks of the condition before and after the verdict on an answer
// (veltrex/AnswerVerdict.h, which judges the answer itself): a lower bound of
// the condition number from the matrix alone, before any solver, and the
// answer's own raise of the bound.

#include <Eigen/Core>
#include <optional>
#include <string>

#include "veltrex/engine/EngineLimits.h"
#include "veltrex/engine/LinearSystem.h"

namespace veltrex {

// A lower bound of the condition number of the unit-diagonal matrix from the
// matrix alone: for a set S of points, v = 1 on S gives a Rayleigh quotient
// that bounds the smallest eigenvalue from above. The sets: each block
// label's free points and all free points. Made on that many threads, the
// same bound whatever the number.
double IndicatorConditionBound(const MeshPoints& points, const LinearSystem& system, int threads);

// Raises the system's bound with the answer, ||x|| / ||b||; the reason when
// it passes the limit.
std::optional<std::string> CheckAnswerCondition(LinearSystem& system);

std::string IllConditioned(double bound);
// "1.2e-13"
std::string Scientific(double value);

}  // namespace veltrex
