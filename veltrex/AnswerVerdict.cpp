#include "veltrex/AnswerVerdict.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "veltrex/CompensatedResidual.h"
#include "veltrex/Parallel.h"
#include "veltrex/engine/SymmetricProduct.h"

namespace veltrex {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kRounding = std::numeric_limits<double>::epsilon();  // 2^-52
constexpr double kUnitRoundoff = kRounding / 2;
// The residual's largest row against its 2-norm is not the load's: on a
// plate of 4e6 nodes the target of a quarter of kMostError left 8e-9.
constexpr double kTargetMargin = 16;
// Of the rows that keep a rough probe from bounding an M-matrix's inverse;
// the least tightness of the bound that is taken from a rough probe.
constexpr int kMostRowCorrections = 3;
constexpr double kTightness = 0.9;

std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", value);
    return text;
}

// 1 / sqrt of the diagonal: the scale to the unit-diagonal matrix.
Eigen::VectorXd UnitScale(const LowerMatrix& matrix, int threads) {
    Eigen::VectorXd scale(matrix.cols());
    ParallelFor(matrix.cols(), threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) {
            const int first = matrix.outerIndexPtr()[j];
            const bool hasDiagonal =
                first < matrix.outerIndexPtr()[j + 1] && matrix.innerIndexPtr()[first] == j;
            const double diagonal = hasDiagonal ? matrix.valuePtr()[first] : 0;
            scale[j] = diagonal > 0 ? 1 / std::sqrt(diagonal) : kInfinity;
        }
    });
    return scale;
}

// The largest of value(i) over [0, count), on the threads.
template <typename Value>
double Largest(std::int64_t count, int threads, Value&& value) {
    double largest = 0;
    std::mutex lock;
    ParallelFor(count, threads, [&](std::int64_t begin, std::int64_t end) {
        double here = 0;
        for (std::int64_t i = begin; i < end; ++i) here = std::max(here, value(i));
        const std::lock_guard<std::mutex> hold(lock);
        largest = std::max(largest, here);
    });
    return largest;
}

// Whether some entry off the diagonal is positive.
bool HasPositiveCoupling(const LowerMatrix& matrix, int threads) {
    std::atomic<bool> found{false};
    ParallelFor(matrix.cols(), threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end && !found.load(std::memory_order_relaxed); ++j)
            for (int k = matrix.outerIndexPtr()[j]; k < matrix.outerIndexPtr()[j + 1]; ++k)
                if (matrix.innerIndexPtr()[k] != j && matrix.valuePtr()[k] > 0) {
                    found = true;
                    break;
                }
    });
    return found;
}

// A bound of ||U^-1||_inf for U = S M S, S = diag(scale), M a matrix without
// a positive entry off its diagonal, from y, near the solution of
// M y = S^-1 e: with v = S^-1 y, a v > 0 with U v > 0 shows that U is a
// nonsingular M-matrix, so U^-1 >= 0 and U^-1 (U v) = v give
// ||U^-1||_inf <= max v / min U v. U v = S M y is bounded from below by its
// computed value less the rounding of the product (Higham's gamma of the
// longest row, twice for the rounding of |M| |y| itself). Nothing when y
// does not show it.
// Higham's gamma of the longest row of the symmetric matrix: the rounding of
// a row's product, relative to |M| |y| of the row.
double RowProductGamma(const LowerMatrix& matrix, int threads) {
    const std::int64_t longestColumn = Largest(matrix.cols(), threads, [&](std::int64_t j) {
        return static_cast<double>(matrix.outerIndexPtr()[j + 1] - matrix.outerIndexPtr()[j]);
    });
    const double terms = 2 * longestColumn + 1;
    return terms * kUnitRoundoff / (1 - terms * kUnitRoundoff);
}

struct InverseBound {
    double bound = 0;
    // min U v over max U v: the bound is at most the norm over it, near 1
    // for a good y.
    double tightness = 0;
};
std::optional<InverseBound> MMatrixInverseBound(const LowerMatrix& matrix,
                                                const Eigen::VectorXd& scale,
                                                const Eigen::VectorXd& y, int threads) {
    const std::int64_t n = matrix.cols();
    if (n == 0 || y.size() != n || !(y.minCoeff() > 0)) return std::nullopt;
    Eigen::VectorXd product, magnitude;
    SymmetricProduct(matrix, y, product, threads);
    SymmetricProduct(matrix, y, magnitude, threads, true);
    const double gamma = RowProductGamma(matrix, threads);
    std::atomic<bool> shown{true};
    std::mutex lock;
    double leastImage = kInfinity, largestImage = 0, largestV = 0;
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        double least = kInfinity, most = 0, largest = 0;
        for (std::int64_t i = begin; i < end; ++i) {
            const double image = scale[i] * (product[i] - 2 * gamma * magnitude[i]);
            least = std::min(least, image);
            most = std::max(most, scale[i] * (product[i] + 2 * gamma * magnitude[i]));
            largest = std::max(largest, y[i] / scale[i]);
        }
        if (!(least > 0) || !std::isfinite(largest) || !std::isfinite(most)) shown = false;
        const std::lock_guard<std::mutex> hold(lock);
        leastImage = std::min(leastImage, least);
        largestImage = std::max(largestImage, most);
        largestV = std::max(largestV, largest);
    });
    if (!shown || !(leastImage > 0)) return std::nullopt;
    // The last roundings: of v, of the image's product and difference, of
    // the quotient.
    return InverseBound{largestV / leastImage * (1 + 8 * kUnitRoundoff), leastImage / largestImage};
}

// A rough answer of M y = w leaves its largest residuals in few rows (a
// corner, a node between two conditions), where they can spoil the bound
// above: those rows of y are corrected at once, each by its own residual
// over its diagonal (Jacobi's step on them alone).
void CorrectWorstRows(const LowerMatrix& matrix, const Eigen::VectorXd& scale,
                      const Eigen::VectorXd& w, Eigen::VectorXd& y, int threads) {
    Eigen::VectorXd product;
    SymmetricProduct(matrix, y, product, threads);
    ParallelFor(matrix.cols(), threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            const double residual = w[i] - product[i];
            if (std::abs(scale[i] * residual) > 0.1) y[i] += residual * scale[i] * scale[i];
        }
    });
}

// The product with C = U^-1 = W M^-1 W (W = S^-1) for the norm estimate,
// by a rough solve, made a lower bound as the exact product is: with y the
// rough answer of M y = W v + r, C v = W y - C W^-1 r, so
// ||C||_1 >= ||W y||_1 / (||v||_1 + ||W^-1 r||_1), and the product is W y
// times ||v||_1 / (||v||_1 + ||W^-1 r||_1), r bounded with its rounding.
MatrixProduct DeflatedProduct(const LowerMatrix& matrix, const Eigen::VectorXd& scale,
                              const ToleranceSolve& rough, int threads) {
    const double gamma = RowProductGamma(matrix, threads);
    return [&matrix, &scale, &rough, threads, gamma](
               const Eigen::VectorXd& v, Eigen::VectorXd& out) -> std::optional<std::string> {
        const std::int64_t n = matrix.cols();
        const Eigen::VectorXd load = v.cwiseQuotient(scale);
        Eigen::VectorXd y;
        if (auto reason = rough(load, y, VerdictLimits::kProbeResidual)) return reason;
        if (y.size() != n || !y.allFinite()) return "a product of the estimate is not finite";
        Eigen::VectorXd product, magnitude;
        SymmetricProduct(matrix, y, product, threads);
        SymmetricProduct(matrix, y.cwiseAbs(), magnitude, threads, true);
        const double residual = BlockedSum(n, threads, [&](std::int64_t i) {
            return (std::abs(load[i] - product[i]) +
                    2 * gamma * (magnitude[i] + std::abs(load[i]))) *
                   scale[i];
        });
        const double size = v.lpNorm<1>();
        const double deflation = size > 0 ? size / (size + residual) * (1 - 4 * kUnitRoundoff) : 0;
        if (!std::isfinite(deflation)) return "a product of the estimate is not finite";
        out = y.cwiseQuotient(scale) * deflation;
        return std::nullopt;
    };
}

// The rough solve at the probes' residual (times finer); empty without one.
SolveLoad ProbeSolve(const ToleranceSolve& rough, double finer = 1) {
    if (!rough) return {};
    return [&rough, finer](const Eigen::VectorXd& load, Eigen::VectorXd& x) {
        return rough(load, x, finer * VerdictLimits::kProbeResidual);
    };
}

}  // namespace

double TargetResidual(const LowerMatrix& matrix, const Eigen::VectorXd& load,
                      const Eigen::VectorXd& temperatureScale, double largestFixed,
                      const ConditionEstimate& condition, int threads) {
    const std::int64_t n = matrix.cols();
    if (n == 0 || !(largestFixed > 0) || !(condition.inverseNorm > 0)) return 0;
    const Eigen::VectorXd scale = UnitScale(matrix, threads);
    const double largestUnit = Largest(
        n, threads, [&](std::int64_t i) { return std::abs(temperatureScale[i] * scale[i]); });
    const double largestLoad =
        Largest(n, threads, [&](std::int64_t i) { return std::abs(load[i] * scale[i]); });
    const double target = VerdictLimits::kMostError * std::abs(largestFixed) /
                          (kTargetMargin * largestUnit * condition.inverseNorm * largestLoad);
    return std::isfinite(target) && target > 0 ? target : 0;
}

ConditionEstimate EstimateCondition(const LowerMatrix& matrix, const SolveLoad& solve, int threads,
                                    const ToleranceSolve& rough) {
    ConditionEstimate estimate;
    const std::int64_t n = matrix.cols();
    const Eigen::VectorXd scale = UnitScale(matrix, threads);
    if (!scale.allFinite()) {
        estimate.error = "the matrix has a diagonal entry that is not positive";
        return estimate;
    }
    // U = S M S with S = diag(scale): ||U^-1|| = ||S^-1 M^-1 S^-1||.
    const Eigen::VectorXd weight = scale.cwiseInverse();
    // A positive definite matrix without a positive entry off its diagonal
    // (the heat problem's on grids without obtuse angles and without
    // convection) has an inverse of no negative entry: one rough solve of
    // M y = S^-1 e bounds the norm (MMatrixInverseBound); where it cannot,
    // the largest entry of U^-1 e from a full solve is the norm.
    NormEstimate inverse;
    if (n > 0 && !HasPositiveCoupling(matrix, threads)) {
        // Rough, then a thousand times less rough, then the full solve.
        const SolveLoad probe = rough ? ProbeSolve(rough) : solve;
        const SolveLoad finer = rough ? ProbeSolve(rough, 1e-3) : SolveLoad{};
        const SolveLoad* solvers[] = {&probe, rough ? &finer : nullptr, rough ? &solve : nullptr};
        std::optional<InverseBound> best;
        for (const SolveLoad* solver : solvers) {
            if (!solver) continue;
            Eigen::VectorXd y;
            ++inverse.products;
            if (auto reason = (*solver)(weight, y)) {
                inverse.error = *reason;
                break;
            }
            if (y.size() != weight.size() || !y.allFinite()) {
                inverse.error = "a product of the estimate is not finite";
                break;
            }
            for (int correction = 0; correction <= kMostRowCorrections; ++correction) {
                if (correction > 0) CorrectWorstRows(matrix, scale, weight, y, threads);
                const std::optional<InverseBound> here =
                    MMatrixInverseBound(matrix, scale, y, threads);
                if (here && (!best || here->bound < best->bound)) best = here;
                if (best && best->tightness >= kTightness) break;
            }
            // A bound that a low image leaves loose (more than a tenth
            // above the norm) sends the probe to the full solve.
            if (best && best->tightness >= kTightness) break;
            if (!best)
                inverse.value =
                    Largest(n, threads, [&](std::int64_t i) { return std::abs(y[i] * weight[i]); });
        }
        if (best && inverse.ok()) {
            inverse.value = best->bound;
            estimate.bounded = true;
        }
    } else {
        inverse = rough ? EstimateOneNorm(n, DeflatedProduct(matrix, scale, rough, threads))
                        : EstimateWeightedInverseNorm(solve, weight, weight);
    }
    estimate.solves = inverse.products;
    if (!inverse.ok()) {
        estimate.error = inverse.error;
        return estimate;
    }
    Eigen::VectorXd rowSums;
    SymmetricProduct(matrix, scale, rowSums, threads, true);  // |M| S e
    const double largestRow =
        Largest(n, threads, [&](std::int64_t i) { return rowSums[i] * scale[i]; });
    estimate.inverseNorm = inverse.value;
    estimate.condition = largestRow * inverse.value;
    return estimate;
}

AnswerVerdict JudgeAnswer(const LowerMatrix& matrix, const Eigen::VectorXd& load,
                          Eigen::VectorXd& x, const Eigen::VectorXd& temperatureScale,
                          double largestFixed, const ConditionEstimate& condition,
                          const SolveLoad& solve, const Eigen::VectorXd* constantLoad, int threads,
                          const ToleranceSolve& rough) {
    AnswerVerdict verdict;
    ConstantField field;
    if (constantLoad) {
        field.unit = temperatureScale.cwiseInverse();
        field.load = *constantLoad;
    }
    AnswerFigures& f = verdict.figures;
    const Eigen::Index n = matrix.cols();
    const Eigen::VectorXd scale = UnitScale(matrix, threads);
    // The temperature of an unknown of the unit-diagonal system is
    // temperatureScale * scale times it; the error of x is M^-1 r =
    // S U^-1 (S r), so the temperatures' error is at most
    // max(temperatureScale * scale) ||U^-1|| ||S r||.
    const double largestUnit = Largest(
        n, threads, [&](std::int64_t i) { return std::abs(temperatureScale[i] * scale[i]); });
    double largestTemperature = 0;
    ResidualRows rows;
    auto evaluate = [&] {
        rows = constantLoad ? CompensatedResidual(matrix, load, x, field, threads)
                            : CompensatedResidual(matrix, load, x, threads);
        largestTemperature =
            std::max(std::abs(largestFixed), Largest(n, threads, [&](std::int64_t i) {
                         return std::abs(temperatureScale[i] * x[i]);
                     }));
        // |r_i| / m_ii in temperatures
        const double largestLocal = Largest(n, threads, [&](std::int64_t i) {
            return std::abs(rows.residual[i]) * scale[i] * scale[i] * std::abs(temperatureScale[i]);
        });
        const double largestUnitResidual = Largest(
            n, threads, [&](std::int64_t i) { return std::abs(rows.residual[i] * scale[i]); });
        const double residualNorm =
            BlockedNorm(n, threads, [&](std::int64_t i) { return rows.residual[i] * scale[i]; });
        const double loadNorm =
            BlockedNorm(n, threads, [&](std::int64_t i) { return load[i] * scale[i]; });
        const double unitNorm =
            condition.inverseNorm > 0 ? condition.condition / condition.inverseNorm : 0;
        const double xNorm =
            BlockedNorm(n, threads, [&](std::int64_t i) { return x[i] / scale[i]; });
        auto ratio = [](double a, double b) { return b > 0 ? a / b : a == 0 ? 0 : kInfinity; };
        f.relativeResidual = ratio(residualNorm, loadNorm);
        f.normwiseBackward = ratio(residualNorm, unitNorm * xNorm + loadNorm);
        f.componentwiseBackward = ComponentwiseBackwardError(rows);
        f.local = ratio(largestLocal, largestTemperature);
        f.normwiseBound =
            ratio(largestUnit * condition.inverseNorm * largestUnitResidual, largestTemperature);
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
        // Each correction reduces the residual by about its own relative
        // residual: as much as the normwise bound needs, and no more.
        const double needed =
            std::clamp(VerdictLimits::kMostError / (4 * f.normwiseBound),
                       VerdictLimits::kIterateBackwardError, VerdictLimits::kLoosestCorrection);
        if (auto reason = rough ? rough(rows.residual, correction, needed)
                                : solve(rows.residual, correction)) {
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
