#include "veltrex/CompensatedResidual.h"

#include <cmath>
#include <limits>
#include <vector>

namespace veltrex {

DoubleDouble TwoProduct(double a, double b) {
    const double product = a * b;
    return {product, std::fma(a, b, -product)};
}

ResidualRows CompensatedResidual(const LowerMatrix& lower, const Eigen::VectorXd& load,
                                 const Eigen::VectorXd& x) {
    const Eigen::Index n = lower.cols();
    std::vector<DoubleDouble> sum(static_cast<std::size_t>(n));
    ResidualRows rows;
    rows.magnitude = load.cwiseAbs();
    for (Eigen::Index i = 0; i < n; ++i) sum[i].hi = load[i];
    const int* start = lower.outerIndexPtr();
    const int* row = lower.innerIndexPtr();
    const double* value = lower.valuePtr();
    // Each stored entry a_ij (i >= j) takes a_ij x_j from row i and, below
    // the diagonal, a_ij x_i from row j.
    for (Eigen::Index j = 0; j < n; ++j)
        for (int k = start[j]; k < start[j + 1]; ++k) {
            const Eigen::Index i = row[k];
            const double a = value[k];
            Accumulate(sum[i], TwoProduct(-a, x[j]));
            rows.magnitude[i] += std::abs(a * x[j]);
            if (i != j) {
                Accumulate(sum[j], TwoProduct(-a, x[i]));
                rows.magnitude[j] += std::abs(a * x[i]);
            }
        }
    rows.residual.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) rows.residual[i] = sum[i].hi + sum[i].lo;
    return rows;
}

ResidualRows CompensatedResidual(const LowerMatrix& lower, const Eigen::VectorXd& load,
                                 const Eigen::VectorXd& x, const ConstantField& field) {
    const Eigen::Index n = lower.cols();
    const Eigen::VectorXd& u = field.unit;
    const Eigen::VectorXd t = x.cwiseQuotient(u);  // exact: u holds powers of two
    std::vector<DoubleDouble> sum(static_cast<std::size_t>(n));
    ResidualRows rows;
    rows.magnitude = load.cwiseAbs();
    for (Eigen::Index i = 0; i < n; ++i) {
        sum[i].hi = load[i];
        Accumulate(sum[i], TwoProduct(-field.load[i], t[i]));
    }
    const int* start = lower.outerIndexPtr();
    const int* row = lower.innerIndexPtr();
    const double* value = lower.valuePtr();
    // a_ij u_j (t_j - t_i): the difference exactly as two parts, the product
    // of its large part exactly, of its small part rounded (far below).
    auto add = [&](Eigen::Index i, Eigen::Index j, double a) {
        const DoubleDouble difference = TwoSum(t[j], -t[i]);
        const double coupling = a * u[j];
        Accumulate(sum[i], TwoProduct(-coupling, difference.hi));
        Accumulate(sum[i], DoubleDouble{-coupling * difference.lo, 0});
    };
    for (Eigen::Index j = 0; j < n; ++j)
        for (int k = start[j]; k < start[j + 1]; ++k) {
            const Eigen::Index i = row[k];
            const double a = value[k];
            rows.magnitude[i] += std::abs(a * x[j]);
            if (i == j) continue;
            rows.magnitude[j] += std::abs(a * x[i]);
            add(i, j, a);
            add(j, i, a);
        }
    rows.residual.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) rows.residual[i] = sum[i].hi + sum[i].lo;
    return rows;
}

double ComponentwiseBackwardError(const ResidualRows& rows) {
    double largest = 0;
    for (Eigen::Index i = 0; i < rows.residual.size(); ++i) {
        const double r = std::abs(rows.residual[i]);
        if (r == 0) continue;
        const double m = rows.magnitude[i];
        if (!(m > 0) || !std::isfinite(r)) return std::numeric_limits<double>::infinity();
        largest = std::max(largest, r / m);
    }
    return std::isnan(largest) ? std::numeric_limits<double>::infinity() : largest;
}

}  // namespace veltrex
