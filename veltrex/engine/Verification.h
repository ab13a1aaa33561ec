#pragma once
// The verification: no answer leaves the engine before these checks have
// passed on it. A lower bound of the condition number from the matrix alone
// (before any solver) and from the direct factor; the accuracy of every
// solve on the unit-diagonal system; the answer's own raise of the bound.

#include <Eigen/Core>
#include <optional>
#include <string>

#include "veltrex/engine/EngineLimits.h"
#include "veltrex/engine/LinearSystem.h"

namespace veltrex {

// How far a solution x of the scaled system D A D x = D b is off:
//  - relative: ||r|| / ||b|| for the residual r of the scaled system, in
//    norms that do not overflow; reported, but for a matrix of condition c
//    rounding alone leaves it near c * 1e-16, so it is no measure of itself;
//  - backward: ||r|| / (||A|| ||x|| + ||b||), the relative change of the
//    matrix and load that x solves exactly, near 1e-16 for a stable solve;
//  - local: the largest residual of an unscaled row divided by the row's
//    diagonal, the change of that node's temperature that would balance it
//    alone, relative to the largest temperature. The norms of the scaled
//    system can hide a whole region whose rows are small beside others
//    (nodes held by strong convection next to conducting ones).
// All are 0 for b = 0 and x = 0, and infinite when they cannot be told.
struct Accuracy {
    double relative = 0, backward = 0, local = 0;
    bool Trusted(double mostBackward, double mostLocal) const {
        return backward <= mostBackward && local <= mostLocal;
    }
};

// Of the system's solution; residual gets b - Ax.
Accuracy Measure(const LinearSystem& system, Eigen::VectorXd& residual);

// A lower bound of the condition number of the unit-diagonal matrix from the
// matrix alone: for a set S of points, v = 1 on S gives a Rayleigh quotient
// that bounds the smallest eigenvalue from above. The sets: each block
// label's free points and all free points. Made on that many threads, the
// same bound whatever the number.
double IndicatorConditionBound(const MeshPoints& points, const LinearSystem& system, int threads);

// Raises the system's bound with the direct factor's pivots and one solve
// of A^-1 e; the reason when the bound or the solve fails.
std::optional<std::string> CheckFactorCondition(LinearSystem& system);

// Raises the system's bound with the answer, ||x|| / ||b||; the reason when
// it passes the limit.
std::optional<std::string> CheckAnswerCondition(LinearSystem& system);

std::string IllConditioned(double bound);
// "1.2e-13"
std::string Scientific(double value);

}  // namespace veltrex
