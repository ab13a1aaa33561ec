#pragma once
// The limits and the small reports of the engine's stages, apart from the
// stages themselves so that the engine's header can name them without the
// matrix library.

#include <cstdint>

#include "veltrex/FallBack.h"
#include "veltrex/SolveMethod.h"

namespace veltrex {

// Conductivities and coefficients (times the mesh's size) may span this
// many powers of two.
inline constexpr int kWidestSpanExponent = 1800;

// The verdict on an answer (veltrex/AnswerVerdict.h), the same whichever
// solver gave it.
struct VerdictLimits {
    // Every temperature within this of the largest temperature (fixed ones
    // included), shown by one of the verdict's bounds.
    static constexpr double kMostError = 1e-8;
    // Of the unit-diagonal matrix. Refinement converges, and the probes of
    // the condition estimate are right, where the solver's relative error is
    // below one: rounding makes it up to the condition number times the unit
    // roundoff (1.1e-16) and more, so beyond 1e15 nothing the solver gives
    // proves anything. Checked before any solver (a lower bound from the
    // matrix alone), with the factor's pivots and with the estimate.
    static constexpr double kMostCondition = 1e15;
    // Refinement: corrections must shrink at least this much from one step to
    // the next, and stop after this many.
    static constexpr double kMostContraction = 0.5;
    static constexpr int kMostRefinements = 10;
    // An iterative solver's answer is taken for the verdict, which refines
    // it, when on the unit-diagonal system its backward error
    // ||r|| / (||A|| ||x|| + ||b||) is at most this and its largest residual
    // of a row over its diagonal, relative to the largest unknown, at most
    // kIterateLocalResidual: the solver program applies the same test with
    // these figures (veltrex/solver/Protocol.h), so that it never refuses an
    // answer the package would take. A step of refinement takes 10^-12 to
    // rounding on a well-conditioned problem.
    static constexpr double kIterateBackwardError = 1e-12;
    static constexpr double kIterateLocalResidual = 1e-10;
    // The probe of an M-matrix's inverse norm is solved by an iterative
    // solver to this residual relative to its load: the bound made from it
    // counts the residual left. So are the products of the estimate where
    // the matrix has positive couplings, each scaled down by its residual.
    static constexpr double kProbeResidual = 1e-4;
    // A correction of refinement is solved to the residual that brings the
    // normwise bound to a quarter of kMostError, but not looser than this,
    // nor tighter than kIterateBackwardError.
    static constexpr double kLoosestCorrection = 1e-2;
};

// What the solve found, for the engine's report.
struct SolveReport {
    FallBack fallBack;  // why the direct factor answered after multigrid, if it did
    double residual = 0, backwardError = 0, localResidual = 0;
    double componentwiseBackward = 0;  // Oettli-Prager, of the answer given
    double conditionEstimate = 0;      // ||U|| ||U^-1|| of the unit-diagonal matrix, from probes
    double errorBound = 0;             // of the temperatures, by the check that took the answer
    const char* check = "";            // that check: "normwise", "refinement", "componentwise"
    int refinements = 0;
};

}  // namespace veltrex
