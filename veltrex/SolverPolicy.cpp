/*
 * Picks a solver for a linear system from its size and matrix traits, and builds it. Choose names
 * the method and Make turns it into an unprepared solver, while PrepareDirect hands back a direct
 * solver already prepared, or the words for why there is none. A factory, once set, supplies the
 * solvers in both.
 */
#include "veltrex/SolverPolicy.h"

#include <cstdio>

#include "veltrex/AvailableMemory.h"
#include "veltrex/CholeskySolve.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/engine/EngineLimits.h"

namespace veltrex {

namespace {

std::string Gigabytes(double bytes) {
    char text[32];
    // Decimal gigabytes, not powers of two: 2.5e9 bytes print as "2.5 GB".
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

}  // namespace

const char* Describe(FallBackReason reason) {
    switch (reason) {
        case FallBackReason::kNone:
            return "none";
        case FallBackReason::kCannotPrepare:
            return "the iterative solver could not be prepared";
        case FallBackReason::kSolveFailed:
            return "the iterative solver gave no answer";
        case FallBackReason::kNotRefined:
            return "the iterative solver's answer did not reach the accuracy of the checks";
    }
    return "unknown";
}

std::string FallBack::Text() const {
    std::string text = Describe(reason);
    if (!detail.empty()) text += ": " + detail;
    return text;
}

SolverPolicy::SolverPolicy(std::int64_t iterativeFrom) : iterativeFrom_(iterativeFrom) {}

SolveMethod SolverPolicy::Choose(const MatrixTraits& traits) const {
    // All three limits are inclusive: a coupling of 0.5 still passes, 0.51 goes direct however
    // many unknowns there are. A NaN coupling fails the comparison and goes direct too.
    if (traits.unknowns >= iterativeFrom_ && traits.largestCoupling <= kIterativeCouplingLimit &&
        traits.diagonalSpread <= kIterativeDiagonalSpread)
        return SolveMethod::kIterative;
    return SolveMethod::kDirect;
}

std::unique_ptr<LinearSolve> SolverPolicy::Make(SolveMethod method) const {
    if (factory_) return factory_(method);
    if (method == SolveMethod::kIterative) return std::make_unique<MultigridSolve>();
    // kNone ends here as well as kDirect.
    return std::make_unique<CholeskySolve>();
}

void SolverPolicy::SetAcceptance(LinearSolve& solve, const Eigen::VectorXd& unitScale) {
    // The cast goes by the object's real type, so a factory's solver that is no MultigridSolve is
    // left untouched.
    if (auto* multigrid = dynamic_cast<MultigridSolve*>(&solve))
        multigrid->SetAcceptance({VerdictLimits::kIterateBackwardError,
                                  VerdictLimits::kIterateLocalResidual, unitScale});
}

SolverPolicy::Fit SolverPolicy::DirectFit(double factorBytes) {
    Fit fit;
    fit.needed = factorBytes;
    fit.available = AvailableBytes();
    fit.fits = !(factorBytes > fit.available);
    return fit;
}

SolverPolicy::Prepared SolverPolicy::PrepareDirect(const LowerMatrix& matrix) const {
    Prepared prepared;
    std::unique_ptr<LinearSolve> solve;
    if (factory_) {
        // A factory's solver skips the memory check below.
        solve = factory_(SolveMethod::kDirect);
    } else {
        auto direct = std::make_unique<CholeskySolve>();
        if (auto reason = direct->Analyse(matrix)) {
            prepared.reason = *reason;
            return prepared;
        }
        // Checked between Analyse and Prepare, so that a factor too large for memory is refused
        // before Prepare runs.
        const Fit fit = DirectFit(direct->FactorBytes() + CholeskySolve::kBlasBufferBytes);
        if (!fit.fits) {
            prepared.reason = fit.Text();
            return prepared;
        }
        solve = std::move(direct);
    }
    if (auto reason = solve->Prepare(matrix)) {
        prepared.reason = *reason;
        return prepared;
    }
    // Set only on success: after each refusal above, solve stays null and reason says why.
    prepared.solve = std::move(solve);
    return prepared;
}

std::string SolverPolicy::Fit::Text() const {
    return "the direct solver would need " + Gigabytes(needed) + " with " + Gigabytes(available) +
           " available";
}

}  // namespace veltrex
