#include "veltrex/engine/SolveStage.h"

#include <algorithm>

#include "veltrex/AnswerVerdict.h"
#include "veltrex/engine/Scaling.h"
#include "veltrex/engine/Verification.h"

namespace veltrex {

namespace {

// The system's solver as the verdict and the estimates use it: from zero.
SolveLoad SolverOf(LinearSystem& system) {
    return [&system](const Eigen::VectorXd& load, Eigen::VectorXd& x) {
        x.setZero(load.size());
        return system.solve->Solve(load, x);
    };
}

// The same to a residual given: for the probes and the corrections, whose
// results are judged.
ToleranceSolve RoughSolverOf(LinearSystem& system) {
    return [&system](const Eigen::VectorXd& load, Eigen::VectorXd& x, double relativeResidual) {
        x.setZero(load.size());
        return system.solve->SolveRough(load, x, relativeResidual);
    };
}

// The condition estimate of the prepared matrix from the solver's probes,
// with the solver's own bound; the reason when a probe fails (probe) or the
// matrix is too ill-conditioned for any answer (condition).
struct ConditionCheck {
    std::optional<std::string> probe, condition;
};
ConditionCheck CheckCondition(LinearSystem& system) {
    ConditionCheck check;
    system.condition =
        EstimateCondition(system.matrix, SolverOf(system), system.threads, RoughSolverOf(system));
    if (!system.condition.ok()) {
        check.probe = "a probe of the condition estimate failed: " + system.condition.error;
        return check;
    }
    system.conditionBound = std::max(
        {system.conditionBound, system.solve->OwnConditionBound(), system.condition.condition});
    if (!(system.conditionBound <= VerdictLimits::kMostCondition))
        check.condition = IllConditioned(system.conditionBound);
    return check;
}

// Whatever happens, the multigrid hierarchy is of no more use; without a
// solver the next solve prepares one afresh.
std::optional<std::string> FallBackToDirect(const SolverPolicy& policy, LinearSystem& system,
                                            FallBack cause, SolveReport& report) {
    UndoMultigridScale(system);
    system.solve.reset();
    system.prepared = false;
    const std::string why = cause.Text();
    SolverPolicy::Prepared direct = policy.PrepareDirect(system.matrix);
    if (!direct.solve) return why + "; " + direct.reason;
    system.solve = std::move(direct.solve);
    system.method = system.solve->Method();
    system.prepared = true;
    report.fallBack = std::move(cause);
    const ConditionCheck check = CheckCondition(system);
    if (check.probe) return why + "; " + *check.probe;
    return check.condition;
}

}  // namespace

void ChooseSolver(const SolverPolicy& policy, int threads, LinearSystem& system) {
    if (!system.solve) {
        const MatrixTraits traits{system.Size(), system.largestCoupling, system.diagonalSpread};
        system.solve = policy.Make(policy.Choose(traits));
        system.method = system.solve->Method();
    }
    if (system.method == SolveMethod::kIterative) ScaleForMultigrid(system, threads);
}

std::optional<std::string> PrepareSolver(const SolverPolicy& policy, LinearSystem& system,
                                         SolveReport& report) {
    const bool fallsBack = SolverPolicy::FallsBack(system.method);
    // The solver program takes an answer on the verdict's own limits,
    // measured on the same unit-diagonal system.
    policy.SetAcceptance(*system.solve, system.relative);
    if (auto reason = system.solve->Prepare(system.matrix)) {
        if (!fallsBack) return reason;
        return FallBackToDirect(policy, system, {FallBackReason::kCannotPrepare, *reason}, report);
    }
    const ConditionCheck check = CheckCondition(system);
    if (check.probe && fallsBack)
        return FallBackToDirect(policy, system, {FallBackReason::kSolveFailed, *check.probe},
                                report);
    if (check.probe) return check.probe;
    return check.condition;
}

std::optional<std::string> SolveVerified(const SolverPolicy& policy, LinearSystem& system,
                                         double largestFixed, SolveReport& report) {
    auto solve = [&]() { return system.solve->Solve(system.load, system.solution); };
    AnswerVerdict verdict;
    // In the solver's units, which the fall-back changes.
    auto judge = [&] {
        const Eigen::VectorXd temperatureScale = system.rowScale.cwiseQuotient(system.relative);
        const bool field = system.constantLoad.size() == system.Size();
        Eigen::VectorXd constantLoad;
        if (field) constantLoad = system.constantLoad.cwiseQuotient(system.relative);
        verdict =
            JudgeAnswer(system.matrix, system.load, system.solution, temperatureScale, largestFixed,
                        system.condition, SolverOf(system), field ? &constantLoad : nullptr,
                        system.threads, RoughSolverOf(system));
    };
    {
        const Eigen::VectorXd temperatureScale = system.rowScale.cwiseQuotient(system.relative);
        system.solve->SetTargetResidual(TargetResidual(system.matrix, system.load, temperatureScale,
                                                       largestFixed, system.condition,
                                                       system.threads));
    }
    const bool guessed = system.solution.size() > 0 && !system.solution.isZero(0);
    std::optional<std::string> failure = solve();
    if (!failure) judge();
    const bool fallsBack = SolverPolicy::FallsBack(system.method);
    if (fallsBack && guessed && (failure || !verdict.trusted)) {
        // Started from the last solution, multigrid can stall at a residual
        // that it reaches from zero (2e-12 against 2.3e-13 after a SetValue
        // on 10^6 nodes): once more from zero before the direct factor.
        system.solution.setZero(system.Size());
        failure = solve();
        if (!failure) judge();
    }
    if (fallsBack && (failure || !verdict.trusted)) {
        FallBack cause = failure ? FallBack{FallBackReason::kSolveFailed, *failure}
                                 : FallBack{FallBackReason::kNotRefined, verdict.reason};
        if (auto reason = FallBackToDirect(policy, system, std::move(cause), report)) return reason;
        system.solution.setZero(system.Size());
        failure = solve();
        if (!failure) judge();
    }
    if (failure) return failure;
    const AnswerFigures& f = verdict.figures;
    report.residual = f.relativeResidual;
    report.backwardError = f.normwiseBackward;
    report.localResidual = f.local;
    report.componentwiseBackward = f.componentwiseBackward;
    report.conditionEstimate = system.condition.condition;
    report.refinements = f.refinements;
    report.check = f.check;
    report.errorBound = std::string(f.check) == "normwise"        ? f.normwiseBound
                        : std::string(f.check) == "refinement"    ? f.refinementBound
                        : std::string(f.check) == "componentwise" ? f.componentwiseBound
                                                                  : 0;
    if (!verdict.trusted) return verdict.reason;
    return CheckAnswerCondition(system);
}

}  // namespace veltrex
