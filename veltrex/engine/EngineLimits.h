#pragma once
// The limits and the small reports of the engine's stages, apart from the
// stages themselves so that the engine's header can name them without the
// matrix library.

#include <cstdint>

namespace veltrex {

enum class SolveMethod { kNone, kDirect, kIterative };

// Conductivities and coefficients (times the mesh's size) may span this
// many powers of two.
inline constexpr int kWidestSpanExponent = 1800;

struct VerdictLimits {
    // Backward error ||b - Ax|| / (||A|| ||x|| + ||b||) at most this, the
    // largest residual of a row over its diagonal, relative to the largest
    // temperature, at most kMostLocalResidual, and a lower bound of the
    // matrix's condition number at most kMostCondition. The answer's
    // relative error is bounded by the condition number times the backward
    // error; rounding alone may reach the condition number times 1.1e-16,
    // 1e-4 at the limit. The bound grows with the node count (1.8e6 on the
    // demo plate at 10^6 nodes) and with contrasts of conductivity, so a
    // tighter limit would refuse fine meshes of ordinary pairs of materials.
    static constexpr double kMostBackwardError = 1e-13;
    static constexpr double kMostLocalResidual = 1e-10;
    static constexpr double kMostCondition = 1e12;
    // A direct solve above these gets one step of iterative refinement with
    // the same factor; below them the residual is at the level of rounding,
    // where a step gains nothing.
    static constexpr double kRefineBackwardAbove = 1e-15;
    static constexpr double kRefineLocalAbove = 1e-12;
};

struct SolverChoice {
    // Free unknowns from which on multigrid is used.
    std::int64_t iterativeFrom = 0;
    // Threads for the multigrid's scaling of the matrix.
    int threads = 1;
    // Multigrid only where no positive coupling a_ij / sqrt(a_ii a_jj)
    // exceeds this: 0 on grids of right triangles, at most 0.41 on jittered
    // meshes.
    static constexpr double kIterativeCouplingLimit = 0.5;
    // Nor where the assembled diagonal spans more powers of two than this:
    // multigrid gets the matrix scaled by one power of two, and its smallest
    // rows must not fall out of the range of numbers.
    static constexpr int kIterativeDiagonalSpread = 600;
};

// What the solve found, for the engine's report.
struct SolveReport {
    bool fellBack = false;  // the direct factor answered after multigrid failed
    double residual = 0, backwardError = 0, localResidual = 0;
};

}  // namespace veltrex
