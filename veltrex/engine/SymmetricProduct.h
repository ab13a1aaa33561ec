#pragma once
// Products and norms on the threads whose sums do not depend on the number
// of threads: the work is cut into blocks of a fixed size, each block's sums
// are made in order, and the blocks' results are joined in block order.

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "veltrex/LinearSolve.h"
#include "veltrex/Parallel.h"

namespace veltrex {

// Entries per block of the sums below.
inline constexpr std::int64_t kSumBlock = 1 << 16;

// y = A x for the symmetric matrix whose lower triangle is held, or |A| x
// with magnitudes.
void SymmetricProduct(const LowerMatrix& matrix, const Eigen::VectorXd& x, Eigen::VectorXd& y,
                      int threads, bool magnitudes = false);

// The sum of value(0), ..., value(count - 1), each block's in order and the
// blocks' in block order.
template <typename Value>
double BlockedSum(std::int64_t count, int threads, Value&& value) {
    const std::int64_t blocks = (count + kSumBlock - 1) / kSumBlock;
    std::vector<double> sums(static_cast<std::size_t>(std::max<std::int64_t>(blocks, 0)), 0.0);
    ParallelFor(
        blocks, threads,
        [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t block = first; block < end; ++block) {
                double sum = 0;
                for (std::int64_t i = block * kSumBlock;
                     i < std::min(count, (block + 1) * kSumBlock); ++i)
                    sum += value(i);
                sums[static_cast<std::size_t>(block)] = sum;
            }
        },
        1);
    double sum = 0;
    for (const double part : sums) sum += part;
    return sum;
}

// The 2-norm of the vector value(0), ..., value(count - 1), scaled by its
// largest magnitude so that neither overflows nor underflows matter.
template <typename Value>
double BlockedNorm(std::int64_t count, int threads, Value&& value) {
    if (count <= 0) return 0;
    const std::int64_t blocks = (count + kSumBlock - 1) / kSumBlock;
    double largest = 0;
    bool finite = true;
    std::mutex lock;
    ParallelFor(
        blocks, threads,
        [&](std::int64_t first, std::int64_t end) {
            double here = 0;
            bool finiteHere = true;
            for (std::int64_t i = first * kSumBlock; i < std::min(count, end * kSumBlock); ++i) {
                const double magnitude = std::abs(value(i));
                finiteHere = finiteHere && std::isfinite(magnitude);
                here = std::max(here, magnitude);
            }
            const std::lock_guard<std::mutex> hold(lock);
            largest = std::max(largest, here);
            finite = finite && finiteHere;
        },
        1);
    if (!finite) return std::numeric_limits<double>::infinity();
    if (largest == 0) return 0;
    return largest * std::sqrt(BlockedSum(count, threads, [&](std::int64_t i) {
               const double scaled = value(i) / largest;
               return scaled * scaled;
           }));
}

}  // namespace veltrex
