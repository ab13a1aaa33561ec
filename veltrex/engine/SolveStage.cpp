#include "veltrex/engine/SolveStage.h"

#include <cstdio>
#include <fstream>
#include <limits>

#include "veltrex/CholeskySolve.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/engine/Scaling.h"
#include "veltrex/engine/Verification.h"

namespace veltrex {

namespace {

// The memory the system could give a direct factor: what it reports
// available.
double AvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0;
    while (meminfo >> key >> kilobytes) {
        if (key == "MemAvailable:") return kilobytes * 1024;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::numeric_limits<double>::infinity();  // not known: let the factor try
}

std::string Gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

std::optional<std::string> FallBackToDirect(LinearSystem& system, const std::string& why,
                                            SolveReport& report) {
    // Whatever happens, the multigrid hierarchy is of no more use; without
    // a solver the next solve prepares one afresh.
    UndoMultigridScale(system);
    system.solve.reset();
    system.prepared = false;
    auto direct = std::make_unique<CholeskySolve>();
    if (auto reason = direct->Analyse(system.matrix)) return why + "; " + *reason;
    const double needed = direct->FactorBytes(), available = AvailableBytes();
    if (needed > available)
        return why + ", and the direct solver would need " + Gigabytes(needed) + " with " +
               Gigabytes(available) + " available";
    if (auto reason = direct->Prepare(system.matrix)) return why + "; " + *reason;
    system.solve = std::move(direct);
    system.method = SolveMethod::kDirect;
    system.prepared = true;
    report.fellBack = true;
    return CheckFactorCondition(system);
}

}  // namespace

void ChooseSolver(const SolverChoice& choice, LinearSystem& system) {
    if (!system.solve) {
        // Multigrid only for large systems that look like a good mesh's:
        // strong positive couplings (obtuse angles) are where it slows down
        // most, and the direct factor then wins.
        if (system.Size() >= choice.iterativeFrom &&
            system.largestCoupling <= SolverChoice::kIterativeCouplingLimit &&
            system.diagonalSpread <= SolverChoice::kIterativeDiagonalSpread) {
            system.solve = std::make_unique<MultigridSolve>();
            system.method = SolveMethod::kIterative;
        } else {
            system.solve = std::make_unique<CholeskySolve>();
            system.method = SolveMethod::kDirect;
        }
    }
    if (system.method == SolveMethod::kIterative) ScaleForMultigrid(system, choice.threads);
}

std::optional<std::string> PrepareSolver(LinearSystem& system, SolveReport& report) {
    if (system.method == SolveMethod::kIterative) {
        // The solver program takes an answer on the verdict's own limits,
        // measured on the same unit-diagonal system.
        static_cast<MultigridSolve&>(*system.solve)
            .SetAcceptance({VerdictLimits::kMostBackwardError, VerdictLimits::kMostLocalResidual,
                            system.relative});
        if (auto reason = system.solve->Prepare(system.matrix))
            return FallBackToDirect(system, *reason, report);
        return std::nullopt;
    }
    auto& direct = static_cast<CholeskySolve&>(*system.solve);
    if (auto reason = direct.Analyse(system.matrix)) return reason;
    if (auto reason = direct.Prepare(system.matrix)) return reason;
    return CheckFactorCondition(system);
}

std::optional<std::string> SolveVerified(LinearSystem& system, SolveReport& report) {
    using Limits = VerdictLimits;
    Eigen::VectorXd residual;
    auto solve = [&]() -> std::optional<std::string> {
        return system.solve->Solve(system.load, system.solution);
    };
    auto measure = [&] { return Measure(system, residual); };
    const bool guessed = system.solution.size() > 0 && !system.solution.isZero(0);
    std::optional<std::string> failure = solve();
    Accuracy accuracy;
    if (!failure) accuracy = measure();
    auto trusted = [&] {
        return accuracy.Trusted(Limits::kMostBackwardError, Limits::kMostLocalResidual);
    };
    if (system.method == SolveMethod::kIterative && guessed && (failure || !trusted())) {
        // Started from the last solution, multigrid can stall at a residual
        // that it reaches from zero (2e-12 against 2.3e-13 after a SetValue
        // on 10^6 nodes): once more from zero before the direct factor.
        system.solution.setZero(system.Size());
        failure = solve();
        if (!failure) accuracy = measure();
    }
    if (system.method == SolveMethod::kIterative && (failure || !trusted())) {
        const std::string why =
            "the iterative solver " +
            (failure ? "failed: " + *failure
                     : "did not reach its accuracy (relative residual " +
                           Scientific(accuracy.relative) + ", local " + Scientific(accuracy.local) +
                           " after " + std::to_string(IterationsOf(system)) + " iterations)");
        if (auto reason = FallBackToDirect(system, why, report)) return reason;
        system.solution.setZero(system.Size());
        failure = solve();
        if (!failure) accuracy = measure();
    }
    if (failure) return failure;
    if (system.method == SolveMethod::kDirect &&
        !accuracy.Trusted(Limits::kRefineBackwardAbove, Limits::kRefineLocalAbove) &&
        std::isfinite(accuracy.backward) && std::isfinite(accuracy.local)) {
        // One step of refinement with the same factor.
        Eigen::VectorXd correction;
        if (auto reason = system.solve->Solve(residual, correction)) return reason;
        system.solution += correction;
        accuracy = measure();
    }
    report.residual = accuracy.relative;
    report.backwardError = accuracy.backward;
    report.localResidual = accuracy.local;
    if (!trusted())
        return "the solve did not reach its accuracy (backward error " +
               Scientific(accuracy.backward) + ", local residual " + Scientific(accuracy.local) +
               ")";
    return CheckAnswerCondition(system);
}

int IterationsOf(const LinearSystem& system) {
    if (system.method != SolveMethod::kIterative) return 0;
    return static_cast<const MultigridSolve&>(*system.solve).Iterations();
}

}  // namespace veltrex
