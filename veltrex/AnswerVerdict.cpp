#include "veltrex/AnswerVerdict.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "veltrex/CompensatedResidual.h"

namespace veltrex {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kRounding = std::numeric_limits<double>::epsilon();  // 2^-52

std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", value);
    return text;
}

// 1 / sqrt of the diagonal: the scale to the unit-diagonal matrix.
Eigen::VectorXd UnitScale(const LowerMatrix& matrix) {
    Eigen::VectorXd scale(matrix.cols());
    for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
        const int first = matrix.outerIndexPtr()[j];
        const bool hasDiagonal =
            first < matrix.outerIndexPtr()[j + 1] && matrix.innerIndexPtr()[first] == j;
        const double diagonal = hasDiagonal ? matrix.valuePtr()[first] : 0;
        scale[j] = diagonal > 0 ? 1 / std::sqrt(diagonal) : kInfinity;
    }
    return scale;
}

}  // namespace

ConditionEstimate EstimateCondition(const LowerMatrix& matrix, const SolveLoad& solve) {
    ConditionEstimate estimate;
    const Eigen::VectorXd scale = UnitScale(matrix);
    if (!scale.allFinite()) {
        estimate.error = "the matrix has a diagonal entry that is not positive";
        return estimate;
    }
    // U = S M S with S = diag(scale): ||U^-1|| = ||S^-1 M^-1 S^-1||.
    const Eigen::VectorXd weight = scale.cwiseInverse();
    // A positive definite matrix without a positive entry off its diagonal
    // (the heat problem's on grids without obtuse angles and without
    // convection) has an inverse of no negative entry: the norm is the
    // largest entry of U^-1 e, one solve.
    bool noPositiveCoupling = true;
    for (Eigen::Index j = 0; j < matrix.cols() && noPositiveCoupling; ++j)
        for (int k = matrix.outerIndexPtr()[j] + 1; k < matrix.outerIndexPtr()[j + 1]; ++k)
            if (matrix.valuePtr()[k] > 0) {
                noPositiveCoupling = false;
                break;
            }
    NormEstimate inverse;
    if (noPositiveCoupling && matrix.cols() > 0) {
        Eigen::VectorXd y;
        inverse.products = 1;
        if (auto reason = solve(weight, y)) {
            inverse.error = *reason;
        } else if (y.size() != weight.size() || !y.allFinite()) {
            inverse.error = "a product of the estimate is not finite";
        } else {
            inverse.value = y.cwiseProduct(weight).cwiseAbs().maxCoeff();
        }
    } else {
        inverse = EstimateWeightedInverseNorm(solve, weight, weight);
    }
    estimate.solves = inverse.products;
    if (!inverse.ok()) {
        estimate.error = inverse.error;
        return estimate;
    }
    Eigen::VectorXd rowSums = Eigen::VectorXd::Zero(matrix.cols());
    for (Eigen::Index j = 0; j < matrix.cols(); ++j)
        for (int k = matrix.outerIndexPtr()[j]; k < matrix.outerIndexPtr()[j + 1]; ++k) {
            const Eigen::Index i = matrix.innerIndexPtr()[k];
            const double entry = std::abs(matrix.valuePtr()[k]) * scale[i] * scale[j];
            rowSums[i] += entry;
            if (i != j) rowSums[j] += entry;
        }
    estimate.inverseNorm = inverse.value;
    estimate.condition = (rowSums.size() ? rowSums.maxCoeff() : 0) * inverse.value;
    return estimate;
}

AnswerVerdict JudgeAnswer(const LowerMatrix& matrix, const Eigen::VectorXd& load,
                          Eigen::VectorXd& x, const Eigen::VectorXd& temperatureScale,
                          double largestFixed, const ConditionEstimate& condition,
                          const SolveLoad& solve, const Eigen::VectorXd* constantLoad) {
    AnswerVerdict verdict;
    ConstantField field;
    if (constantLoad) {
        field.unit = temperatureScale.cwiseInverse();
        field.load = *constantLoad;
    }
    AnswerFigures& f = verdict.figures;
    const Eigen::Index n = matrix.cols();
    const Eigen::VectorXd scale = UnitScale(matrix);
    // The temperature of an unknown of the unit-diagonal system is
    // temperatureScale * scale times it; the error of x is M^-1 r =
    // S U^-1 (S r), so the temperatures' error is at most
    // max(temperatureScale * scale) ||U^-1|| ||S r||.
    const double largestUnit = temperatureScale.cwiseProduct(scale).cwiseAbs().maxCoeff();
    double largestTemperature = 0;
    ResidualRows rows;
    auto evaluate = [&] {
        rows = constantLoad ? CompensatedResidual(matrix, load, x, field)
                            : CompensatedResidual(matrix, load, x);
        largestTemperature = std::abs(largestFixed);
        double largestLocal = 0;
        for (Eigen::Index i = 0; i < n; ++i) {
            largestTemperature = std::max(largestTemperature, std::abs(temperatureScale[i] * x[i]));
            // |r_i| / m_ii in temperatures
            largestLocal = std::max(largestLocal, std::abs(rows.residual[i]) * scale[i] * scale[i] *
                                                      std::abs(temperatureScale[i]));
        }
        const Eigen::VectorXd unitResidual = rows.residual.cwiseProduct(scale);
        const Eigen::VectorXd unitLoad = load.cwiseProduct(scale);
        const double residualNorm = unitResidual.stableNorm(), loadNorm = unitLoad.stableNorm();
        const double unitNorm =
            condition.inverseNorm > 0 ? condition.condition / condition.inverseNorm : 0;
        const double xNorm = x.cwiseQuotient(scale).stableNorm();
        auto ratio = [](double a, double b) { return b > 0 ? a / b : a == 0 ? 0 : kInfinity; };
        f.relativeResidual = ratio(residualNorm, loadNorm);
        f.normwiseBackward = ratio(residualNorm, unitNorm * xNorm + loadNorm);
        f.componentwiseBackward = ComponentwiseBackwardError(rows);
        f.local = ratio(largestLocal, largestTemperature);
        f.normwiseBound =
            ratio(largestUnit * condition.inverseNorm * unitResidual.cwiseAbs().maxCoeff(),
                  largestTemperature);
        for (double* figure :
             {&f.relativeResidual, &f.normwiseBackward, &f.local, &f.normwiseBound})
            if (std::isnan(*figure)) *figure = kInfinity;
    };
    auto take = [&](const char* check) {
        verdict.trusted = true;
        f.check = check;
        return verdict;
    };
    if (n == 0) return take("normwise");
    if (!x.allFinite()) {
        verdict.reason = "the solution is not finite";
        return verdict;
    }
    evaluate();
    if (f.normwiseBound <= VerdictLimits::kMostError) return take("normwise");

    // Refinement: each correction solves for the residual of the last
    // answer, which is exact to rounding of its own size.
    double lastCorrection = kInfinity;
    bool converged = false;
    Eigen::VectorXd correction;
    for (int step = 0; step < VerdictLimits::kMostRefinements; ++step) {
        ++f.solves;
        if (auto reason = solve(rows.residual, correction)) {
            verdict.reason = "the solve of a refinement step failed: " + *reason;
            return verdict;
        }
        if (correction.size() != n || !correction.allFinite()) {
            verdict.reason = "a refinement step gave a correction that is not finite";
            return verdict;
        }
        double size = 0;
        for (Eigen::Index i = 0; i < n; ++i)
            size = std::max(size, std::abs(temperatureScale[i] * correction[i]));
        size = largestTemperature > 0 ? size / largestTemperature : size == 0 ? 0 : kInfinity;
        if (step > 0)
            f.contraction = std::max(f.contraction, lastCorrection > 0 ? size / lastCorrection : 0);
        if (step > 0 && size > VerdictLimits::kMostContraction * lastCorrection) break;  // stalled
        x += correction;
        ++f.refinements;
        evaluate();
        lastCorrection = size;
        if (f.normwiseBound <= VerdictLimits::kMostError) return take("normwise");
        if (size <= 4 * kRounding) {
            converged = f.refinements >= 2;
            if (converged) break;
        }
    }
    if (converged) {
        // The error left is at most the last correction over (1 - rate).
        const double rate = std::min(f.contraction, VerdictLimits::kMostContraction);
        f.refinementBound = lastCorrection / (1 - rate);
        if (condition.condition <= VerdictLimits::kMostCondition &&
            f.refinementBound <= VerdictLimits::kMostError)
            return take("refinement");
    }

    // Componentwise: |x - x*| <= |A^-1| |r| <= w |A^-1| (|A||x| + |b|).
    const NormEstimate skeel =
        EstimateWeightedInverseNorm(solve, temperatureScale.cwiseAbs(), rows.magnitude);
    f.solves += skeel.products;
    if (skeel.ok() && largestTemperature > 0) {
        f.skeelCondition = skeel.value / largestTemperature;
        f.componentwiseBound = f.componentwiseBackward * f.skeelCondition;
        if (f.componentwiseBound <= VerdictLimits::kMostError) return take("componentwise");
    } else {
        f.skeelCondition = f.componentwiseBound = kInfinity;
    }
    verdict.reason =
        "the answer cannot be shown to hold within " + Figure(VerdictLimits::kMostError) +
        " of the largest temperature (normwise: condition " + Figure(condition.condition) +
        ", error bound " + Figure(f.normwiseBound) +
        "; refinement: " + std::to_string(f.refinements) + " steps, " +
        (converged ? "error bound " + Figure(f.refinementBound)
                   : std::string("corrections did not shrink to rounding")) +
        "; componentwise: backward error " + Figure(f.componentwiseBackward) + ", condition " +
        Figure(f.skeelCondition) + ", error bound " + Figure(f.componentwiseBound) + ")";
    return verdict;
}

}  // namespace veltrex
