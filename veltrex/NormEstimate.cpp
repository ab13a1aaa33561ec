/*
 * Estimates a matrix norm from products alone. EstimateWeightedInverseNorm wraps a solver in two
 * diagonal scalings and gives the result to EstimateOneNorm as a product. EstimateOneNorm counts
 * the products and keeps the largest value found; when one fails it returns at once with the error
 * set, whatever value it had by then.
 */
#include "veltrex/NormEstimate.h"

#include <cmath>

namespace veltrex {

namespace {

constexpr int kMostIterations = 5;  // as LAPACK's

// Zero counts as positive, so the entries are 1 or -1 and two sign vectors can be compared
// exactly.
Eigen::VectorXd Signs(const Eigen::VectorXd& y) {
    Eigen::VectorXd s(y.size());
    for (Eigen::Index i = 0; i < y.size(); ++i) s[i] = y[i] >= 0 ? 1.0 : -1.0;
    return s;
}

Eigen::Index LargestMagnitude(const Eigen::VectorXd& z) {
    Eigen::Index at = 0;
    for (Eigen::Index i = 1; i < z.size(); ++i)
        if (std::abs(z[i]) > std::abs(z[at])) at = i;
    return at;
}

}  // namespace

// Costs at most 11 products: two to start, two in each of four rounds, and the guard.
NormEstimate EstimateOneNorm(Eigen::Index n, const MatrixProduct& product,
                             const MatrixProduct& transposed) {
    NormEstimate estimate;
    if (n <= 0) return estimate;
    const MatrixProduct& productT = transposed ? transposed : product;
    Eigen::VectorXd x = Eigen::VectorXd::Constant(n, 1.0 / static_cast<double>(n)), y, z;
    // A failed product is counted too. The size check comes before the values are used, as f may
    // leave out at any length.
    auto apply = [&](const MatrixProduct& f, const Eigen::VectorXd& in, Eigen::VectorXd& out) {
        ++estimate.products;
        if (auto reason = f(in, out)) {
            estimate.error = *reason;
            return false;
        }
        if (out.size() != n || !out.allFinite()) {
            estimate.error = "a product of the estimate is not finite";
            return false;
        }
        return true;
    };
    if (!apply(product, x, y)) return estimate;
    estimate.value = y.lpNorm<1>();
    if (n == 1) return estimate;
    Eigen::VectorXd signs = Signs(y);
    // For a symmetric C with a product of no negative entry, C^T sign(y) is
    // n y: the first climb costs no product then.
    if (!transposed && signs.minCoeff() > 0)
        z = y * static_cast<double>(n);
    else if (!apply(productT, signs, z))
        return estimate;
    Eigen::Index j = LargestMagnitude(z);
    for (int iteration = 2; iteration <= kMostIterations; ++iteration) {
        // With x a unit vector, y is column j of C, so its 1-norm is a true lower bound.
        x.setZero();
        x[j] = 1;
        if (!apply(product, x, y)) return estimate;
        const double last = estimate.value;
        estimate.value = std::max(estimate.value, y.lpNorm<1>());
        const Eigen::VectorXd newSigns = Signs(y);
        // Unchanged signs would lead to the same z and the same column again, and a norm that has
        // not grown ends the climb.
        if (newSigns == signs || !(y.lpNorm<1>() > last)) break;
        signs = newSigns;
        if (!apply(productT, signs, z)) return estimate;
        const Eigen::Index previous = j;
        j = LargestMagnitude(z);
        // No column promises more than the one just tried.
        if (std::abs(z[previous]) >= std::abs(z[j])) break;
    }
    // The guard: a vector of alternating signs and growing size.
    for (Eigen::Index i = 0; i < n; ++i)
        x[i] = (i % 2 ? -1.0 : 1.0) * (1 + static_cast<double>(i) / static_cast<double>(n - 1));
    if (!apply(product, x, y)) return estimate;
    // The entries of x have magnitudes that sum to 3n/2, hence the factor: for n = 4 they are 1,
    // 4/3, 5/3 and 2, together 6. The return for n = 1 keeps n - 1 from being zero.
    estimate.value = std::max(estimate.value, 2 * y.lpNorm<1>() / (3 * static_cast<double>(n)));
    return estimate;
}

NormEstimate EstimateWeightedInverseNorm(const SolveLoad& solve, const Eigen::VectorXd& left,
                                         const Eigen::VectorXd& right) {
    // ||L A^-1 R||_inf = ||R A^-1 L||_1: C = R A^-1 L, C^T = L A^-1 R.
    const bool symmetric = left == right;
    MatrixProduct product = [&](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
        Eigen::VectorXd y;
        if (auto reason = solve(v.cwiseProduct(left), y)) return reason;
        out = y.cwiseProduct(right);
        return std::optional<std::string>();
    };
    // Stays empty for equal weights, which tells EstimateOneNorm to use product for both.
    MatrixProduct transposed;
    if (!symmetric)
        transposed = [&](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
            Eigen::VectorXd y;
            if (auto reason = solve(v.cwiseProduct(right), y)) return reason;
            out = y.cwiseProduct(left);
            return std::optional<std::string>();
        };
    return EstimateOneNorm(left.size(), product, transposed);
}

}  // namespace veltrex
