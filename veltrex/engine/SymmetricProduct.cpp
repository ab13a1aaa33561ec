#include "veltrex/engine/SymmetricProduct.h"

#include <utility>

namespace veltrex {

void SymmetricProduct(const LowerMatrix& matrix, const Eigen::VectorXd& x, Eigen::VectorXd& y,
                      int threads, bool magnitudes) {
    const std::int64_t n = matrix.cols();
    y.setZero(n);
    const int* outer = matrix.outerIndexPtr();
    const int* inner = matrix.innerIndexPtr();
    const double* values = matrix.valuePtr();
    // Each block of columns is also the block of rows it writes: an entry
    // (i, j) below the diagonal adds to row j and to row i, and the part for
    // a row of a later block is kept aside and added after all blocks, in
    // block order.
    const std::int64_t blocks = (n + kSumBlock - 1) / kSumBlock;
    std::vector<std::vector<std::pair<std::int32_t, double>>> later(
        static_cast<std::size_t>(blocks));
    ParallelFor(
        blocks, threads,
        [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t block = first; block < end; ++block) {
                const std::int64_t begin = block * kSumBlock;
                const std::int64_t last = std::min(n, begin + kSumBlock);
                auto& aside = later[static_cast<std::size_t>(block)];
                for (std::int64_t j = begin; j < last; ++j)
                    for (int k = outer[j]; k < outer[j + 1]; ++k) {
                        const std::int32_t i = inner[k];
                        const double value = magnitudes ? std::abs(values[k]) : values[k];
                        if (i == j) {
                            y[j] += value * x[j];
                            continue;
                        }
                        y[j] += value * x[i];
                        if (i < last)
                            y[i] += value * x[j];
                        else
                            aside.emplace_back(i, value * x[j]);
                    }
            }
        },
        1);
    for (const auto& aside : later)
        for (const auto& [i, part] : aside) y[i] += part;
}

}  // namespace veltrex
