#include "veltrex/CompensatedResidual.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "veltrex/Parallel.h"

namespace veltrex {

DoubleDouble TwoProduct(double a, double b) {
    const double product = a * b;
    return {product, std::fma(a, b, -product)};
}

namespace {

// Sums the terms of every row into sum and magnitude (which hold each row's
// first terms), on the threads and the same on any number of them: each
// block of columns is also the block of rows it writes, the terms of an
// entry (i, j) below the diagonal go to rows j and i, and those for a row
// of a later block are added after all blocks, in column order, by one
// thread (no room taken for them: with the unknowns numbered at random
// nearly every entry is such a one). terms(i, j, a, add) calls
// add(row, term, magnitude) for each term of the stored entry a = a_ij,
// i >= j.
template <typename Terms>
void SumRows(const LowerMatrix& lower, std::vector<DoubleDouble>& sum, Eigen::VectorXd& magnitude,
             int threads, Terms&& terms) {
    const std::int64_t n = lower.cols();
    const int* start = lower.outerIndexPtr();
    const int* row = lower.innerIndexPtr();
    const double* value = lower.valuePtr();
    const std::int64_t blocks = (n + kRowBlock - 1) / kRowBlock;
    auto endOfBlock = [n](std::int64_t j) { return std::min(n, (j / kRowBlock + 1) * kRowBlock); };
    ParallelFor(
        blocks, threads,
        [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t block = first; block < end; ++block) {
                const std::int64_t last = std::min(n, (block + 1) * kRowBlock);
                auto add = [&](std::int64_t i, DoubleDouble term, double size) {
                    if (i >= last) return;
                    Accumulate(sum[static_cast<std::size_t>(i)], term);
                    magnitude[i] += size;
                };
                for (std::int64_t j = block * kRowBlock; j < last; ++j)
                    for (int k = start[j]; k < start[j + 1]; ++k) terms(row[k], j, value[k], add);
            }
        },
        1);
    for (std::int64_t j = 0; j < n; ++j) {
        const std::int64_t last = endOfBlock(j);
        auto add = [&](std::int64_t i, DoubleDouble term, double size) {
            if (i < last) return;
            Accumulate(sum[static_cast<std::size_t>(i)], term);
            magnitude[i] += size;
        };
        for (int k = start[j]; k < start[j + 1]; ++k)
            if (row[k] >= last) terms(row[k], j, value[k], add);
    }
}

Eigen::VectorXd Rounded(const std::vector<DoubleDouble>& sum, int threads) {
    Eigen::VectorXd rounded(static_cast<Eigen::Index>(sum.size()));
    ParallelFor(
        static_cast<std::int64_t>(sum.size()), threads, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i)
                rounded[i] =
                    sum[static_cast<std::size_t>(i)].hi + sum[static_cast<std::size_t>(i)].lo;
        });
    return rounded;
}

}  // namespace

ResidualRows CompensatedResidual(const LowerMatrix& lower, const Eigen::VectorXd& load,
                                 const Eigen::VectorXd& x, int threads) {
    const Eigen::Index n = lower.cols();
    std::vector<DoubleDouble> sum(static_cast<std::size_t>(n));
    ResidualRows rows;
    rows.magnitude = load.cwiseAbs();
    for (Eigen::Index i = 0; i < n; ++i) sum[i].hi = load[i];
    // Each stored entry a_ij (i >= j) takes a_ij x_j from row i and, below
    // the diagonal, a_ij x_i from row j.
    SumRows(lower, sum, rows.magnitude, threads,
            [&](Eigen::Index i, Eigen::Index j, double a, auto& add) {
                add(i, TwoProduct(-a, x[j]), std::abs(a * x[j]));
                if (i != j) add(j, TwoProduct(-a, x[i]), std::abs(a * x[i]));
            });
    rows.residual = Rounded(sum, threads);
    return rows;
}

ResidualRows CompensatedResidual(const LowerMatrix& lower, const Eigen::VectorXd& load,
                                 const Eigen::VectorXd& x, const ConstantField& field,
                                 int threads) {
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
    // a_ij u_j (t_j - t_i): the difference exactly as two parts, the product
    // of its large part exactly, of its small part rounded (far below).
    auto coupling = [&](Eigen::Index i, Eigen::Index j, double a, double size, auto& add) {
        const DoubleDouble difference = TwoSum(t[j], -t[i]);
        const double c = a * u[j];
        add(i, TwoProduct(-c, difference.hi), size);
        add(i, DoubleDouble{-c * difference.lo, 0}, 0.0);
    };
    SumRows(lower, sum, rows.magnitude, threads,
            [&](Eigen::Index i, Eigen::Index j, double a, auto& add) {
                if (i == j) {
                    add(i, DoubleDouble{}, std::abs(a * x[j]));
                    return;
                }
                coupling(i, j, a, std::abs(a * x[j]), add);
                coupling(j, i, a, std::abs(a * x[i]), add);
            });
    rows.residual = Rounded(sum, threads);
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
