#include "veltrex/engine/Scaling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "veltrex/Parallel.h"
#include "veltrex/engine/SymmetricProduct.h"

namespace veltrex {

namespace {

// The exponent of a power of four near value: 4^(e/2) <= value < 4^(e/2 + 1).
int EvenExponent(double value) {
    const int e = std::ilogb(value);
    return e - (e & 1);
}

const char* const kSpan =
    "the conductivities and convection coefficients of the problem differ by too many "
    "orders of magnitude to be solved together";

}  // namespace

std::optional<std::string> ChooseMatrixUnit(const Mesh& mesh, const TermList& terms,
                                            LinearSystem& system) {
    // The unit of the matrix: the middle between the smallest and the
    // largest of the conductivities and of the convection coefficients times
    // the mesh's size, so that both ends stay far inside the range of
    // numbers.
    int largest = std::numeric_limits<int>::min(), smallest = std::numeric_limits<int>::max();
    auto include = [&](int e) {
        largest = std::max(largest, e);
        smallest = std::min(smallest, e);
    };
    for (const auto& term : terms) term->MatrixExponents(mesh, include);
    if (largest - smallest > kWidestSpanExponent) return kSpan;
    int exponent = largest / 2 + smallest / 2;
    exponent -= exponent & 1;
    system.matrixExponent = exponent;
    system.largestExponent = largest;
    for (const auto& term : terms)
        if (!term->FitsUnit(exponent)) return kSpan;
    return std::nullopt;
}

std::optional<std::string> ScaleToUnitDiagonal(int threads, LinearSystem& system) {
    LowerMatrix& matrix = system.matrix;
    const std::int32_t n = system.Size();
    system.rowScale.resize(n);
    // The diagonals' scales on the threads; the parts' smallest and largest
    // exponents are integers, the same joined in any order.
    struct Part {
        bool bad = false;
        int smallest = std::numeric_limits<int>::max();
        int largest = std::numeric_limits<int>::min();
    };
    Part joined;
    std::mutex joinLock;
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        Part part;
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j) {
            // The diagonal comes first in its column: rows are sorted.
            const double diagonal = matrix.valuePtr()[matrix.outerIndexPtr()[j]];
            if (!std::isnormal(diagonal) || diagonal < 0 || !std::isfinite(diagonal)) {
                part.bad = true;
                break;
            }
            system.rowScale[j] = std::ldexp(1.0, -EvenExponent(diagonal) / 2);
            part.smallest = std::min(part.smallest, std::ilogb(diagonal));
            part.largest = std::max(part.largest, std::ilogb(diagonal));
        }
        const std::lock_guard<std::mutex> hold(joinLock);
        joined.bad = joined.bad || part.bad;
        joined.smallest = std::min(joined.smallest, part.smallest);
        joined.largest = std::max(joined.largest, part.largest);
    });
    if (joined.bad) return kSpan;
    const int smallestDiagonal = joined.smallest, largestDiagonal = joined.largest;
    // Column by column on the threads: each entry is scaled on its own, and
    // the largest coupling of the ranges is the same whichever thread found
    // it. A column reads the unscaled diagonals of the columns below it, so
    // the diagonals are scaled after all off-diagonal entries.
    double largestCoupling = 0;
    std::mutex couplingLock;
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        double largestHere = 0;
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j) {
            const int first = matrix.outerIndexPtr()[j], last = matrix.outerIndexPtr()[j + 1];
            const double diagonal = matrix.valuePtr()[first];
            for (int k = first + 1; k < last; ++k) {
                const int i = matrix.innerIndexPtr()[k];
                double& value = matrix.valuePtr()[k];
                if (value > 0)
                    largestHere = std::max(
                        largestHere, value / std::sqrt(diagonal) /
                                         std::sqrt(matrix.valuePtr()[matrix.outerIndexPtr()[i]]));
                value *= system.rowScale[i] * system.rowScale[j];
            }
        }
        const std::lock_guard<std::mutex> hold(couplingLock);
        largestCoupling = std::max(largestCoupling, largestHere);
    });
    // The diagonals scaled and their largest (a maximum, the same in any
    // order) on the threads.
    double largestScaled = 0;
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        double largestHere = 0;
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j) {
            double& diagonal = matrix.valuePtr()[matrix.outerIndexPtr()[j]];
            diagonal *= system.rowScale[j] * system.rowScale[j];
            largestHere = std::max(largestHere, diagonal);
        }
        const std::lock_guard<std::mutex> hold(couplingLock);
        largestScaled = std::max(largestScaled, largestHere);
    });
    system.largestCoupling = largestCoupling;
    system.relative.setOnes(n);
    system.diagonalSpread = n > 0 ? largestDiagonal - smallestDiagonal : 0;
    system.largestDiagonal = largestScaled;
    // The largest row sum of magnitudes, which bounds the 2-norm of the
    // symmetric matrix: |A| times ones, on the threads.
    Eigen::VectorXd rowSums;
    SymmetricProduct(matrix, Eigen::VectorXd::Ones(n), rowSums, threads, true);
    system.matrixNorm = n == 0 ? 0 : rowSums.maxCoeff();
    return std::nullopt;
}

void ChooseLoadUnit(const Mesh& mesh, const TermList& terms, LinearSystem& system) {
    // The unit of the load: the largest term it can have, bounded from the
    // inputs (in long double, whose range holds any product of them).
    long double bound = 0;
    for (const auto& term : terms)
        bound = std::max(bound, term->LargestLoad(mesh, system.largestExponent));
    system.loadExponent =
        bound > 0 ? static_cast<int>(std::ilogb(bound)) - system.matrixExponent : 0;
}

std::optional<std::string> ScaleLoad(LinearSystem& system) {
    Eigen::VectorXd& load = system.load;
    if (!load.allFinite()) return "the loads of the problem are too large for numbers";
    load = load.cwiseProduct(system.rowScale).cwiseQuotient(system.relative);
    return std::nullopt;
}

void ScaleForMultigrid(LinearSystem& system, int threads) {
    LowerMatrix& matrix = system.matrix;
    const std::int32_t n = system.Size();
    // One power of two for every row: the largest assembled diagonal, which
    // is the unit-diagonal one over rowScale squared, to [1, 4).
    // On the threads: a maximum, and entries each scaled on its own.
    double largest = 0;
    std::mutex largestLock;
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        double largestHere = 0;
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j)
            largestHere = std::max(largestHere, matrix.valuePtr()[matrix.outerIndexPtr()[j]] /
                                                    (system.rowScale[j] * system.rowScale[j]));
        const std::lock_guard<std::mutex> hold(largestLock);
        largest = std::max(largest, largestHere);
    });
    const double uniform = std::ldexp(1.0, -EvenExponent(largest) / 2);
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j)
            system.relative[j] = system.rowScale[j] / uniform;
    });
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j)
            for (int k = matrix.outerIndexPtr()[j]; k < matrix.outerIndexPtr()[j + 1]; ++k)
                matrix.valuePtr()[k] /=
                    system.relative[j] * system.relative[matrix.innerIndexPtr()[k]];
    });
}

void UndoMultigridScale(LinearSystem& system) {
    LowerMatrix& matrix = system.matrix;
    const std::int32_t n = system.Size();
    for (std::int32_t j = 0; j < n; ++j)
        for (int k = matrix.outerIndexPtr()[j]; k < matrix.outerIndexPtr()[j + 1]; ++k)
            matrix.valuePtr()[k] *= system.relative[j] * system.relative[matrix.innerIndexPtr()[k]];
    // The load and the last solution, where there are any yet (the
    // multigrid solver may fail before the first load is assembled).
    if (system.load.size() == n) system.load = system.load.cwiseProduct(system.relative);
    if (system.solution.size() == n)
        system.solution = system.solution.cwiseQuotient(system.relative);
    else
        system.solution.setZero(n);
    system.relative.setOnes(n);
}

}  // namespace veltrex
