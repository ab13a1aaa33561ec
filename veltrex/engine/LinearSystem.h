#pragma once
// The linear system of a heat problem over its unknowns, as the stages hand
// it on: assembled (veltrex/engine/Assembly.h), scaled (Scaling.h), solved
// (SolveStage.h) and checked (Verification.h).

#include <Eigen/SparseCore>
#include <cstdint>
#include <memory>
#include <vector>

#include "veltrex/AnswerVerdict.h"
#include "veltrex/LinearSolve.h"
#include "veltrex/engine/EngineLimits.h"
#include "veltrex/engine/Unknowns.h"

namespace veltrex {

struct LinearSystem {
    Unknowns unknowns;
    // The couplings of the terms that are in the pattern, in order, to know
    // when the pattern can be reused.
    std::vector<std::pair<std::int32_t, std::int32_t>> couplings;
    // Threads for the checks of the system and its solution.
    int threads = 1;
    LowerMatrix matrix;
    Eigen::VectorXd load, solution;
    std::unique_ptr<LinearSolve> solve;
    SolveMethod method = SolveMethod::kNone;
    // What the prepared matrix was made of, to know when it can be reused.
    bool prepared = false;
    std::vector<double> matrixValues;

    // The matrix is assembled from conductivities and coefficients times
    // 2^-matrixExponent, then scaled on both sides by the powers of two in
    // rowScale to a diagonal in [1, 4). Powers of two scale every operation
    // of the solve exactly, so they keep the numbers in range without
    // changing a bit of the answer.
    int matrixExponent = 0;
    int largestExponent = 0;  // of the largest conductivity or coefficient times size
    Eigen::VectorXd rowScale;
    // The matrix the solver is given: the one scaled to a unit diagonal
    // (held in "matrix") for the direct solver; for multigrid, which a
    // diagonal scaling slows down (22 iterations became 53 on a plate of
    // 10^5 nodes), the same matrix scaled by one power of two throughout,
    // held in "matrix" as well: relative[i] is the unit-diagonal scale of
    // row i over that one, all ones for the direct solver.
    Eigen::VectorXd relative;
    double largestDiagonal = 0;  // of the unit-diagonal matrix
    // Powers of two between the smallest and the largest assembled diagonal.
    int diagonalSpread = 0;
    // The load is assembled times 2^-loadExponent; the solution comes back
    // in the same unit.
    int loadExponent = 0;
    double largestCoupling = 0;  // a_ij / sqrt(a_ii a_jj) for i != j, the largest
    double matrixNorm = 0;       // of the scaled matrix, its largest row sum
    double conditionBound = 1;   // of the scaled matrix, from the matrix alone
    // From the prepared solver's probes, the same way for every solver.
    ConditionEstimate condition;
    // The load that a temperature of 1 everywhere needs (the fixed
    // temperatures and the ambient ones at 1, no source), assembled as the
    // load is, in the rows of the unit-diagonal matrix; empty when it could
    // not be made. The verdict's residuals are taken in temperature
    // differences with it (veltrex/CompensatedResidual.h).
    Eigen::VectorXd constantLoad;

    std::int32_t Size() const { return unknowns.Count(); }

    // Entry (i, j) of the lower triangle in the values; it must be in the
    // pattern.
    double& At(std::int32_t i, std::int32_t j) {
        if (i < j) std::swap(i, j);
        const int* rows = matrix.innerIndexPtr();
        const int* first = rows + matrix.outerIndexPtr()[j];
        const int* last = rows + matrix.outerIndexPtr()[j + 1];
        // Columns are short: a handful of neighbours on a triangle mesh.
        const int* found = first;
        while (found != last && *found != i) ++found;
        return matrix.valuePtr()[found - rows];
    }
};

}  // namespace veltrex
