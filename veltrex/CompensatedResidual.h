#pragma once
// The residual b - A x of a symmetric system computed in twice the working
// precision: every product is split exactly into its rounded value and its
// error (an FMA), every sum keeps its rounding error (TwoSum), so the
// residual of a good solution, which is the small difference of large
// terms, comes out correct to the last bit of the double it is rounded to.
// Iterative refinement needs that: with a residual in working precision the
// refined solution is only as good as the condition number times the unit
// roundoff, with this one it is good to the unit roundoff itself while the
// solver's own error is below one (condition number below about 10^15).
//
// Besides the residual it gives, row by row, the magnitude
// (|A| |x| + |b|)_i, against which the componentwise (Oettli-Prager)
// backward error judges it.

#include <Eigen/Core>
#include <cstdint>

#include "veltrex/LinearSolve.h"

namespace veltrex {

// A number in double-double form: hi + lo with |lo| at most half an ulp of hi.
struct DoubleDouble {
    double hi = 0, lo = 0;
};

// a + b = sum + error exactly (Knuth's TwoSum, no branch on the magnitudes).
inline DoubleDouble TwoSum(double a, double b) {
    const double sum = a + b;
    const double bVirtual = sum - a;
    const double aVirtual = sum - bVirtual;
    return {sum, (a - aVirtual) + (b - bVirtual)};
}

// a * b = product + error exactly (where the product neither overflows nor
// falls below the normal range).
DoubleDouble TwoProduct(double a, double b);

// Adds a double-double to an accumulator, keeping the error of the sum.
inline void Accumulate(DoubleDouble& sum, DoubleDouble term) {
    const DoubleDouble high = TwoSum(sum.hi, term.hi);
    const double low = high.lo + sum.lo + term.lo;
    sum.hi = high.hi + low;
    sum.lo = low - (sum.hi - high.hi);
}

// Rows per block of the residual's sums on the threads.
inline constexpr std::int64_t kRowBlock = 1 << 16;

struct ResidualRows {
    Eigen::VectorXd residual;   // b - A x, rounded once from double-double
    Eigen::VectorXd magnitude;  // (|A| |x| + |b|) per row
};

// Of the symmetric matrix whose lower triangle is given (columns compressed,
// rows sorted, the diagonal first in each column).
// On the threads given, the same on any number of them.
ResidualRows CompensatedResidual(const LowerMatrix& lower, const Eigen::VectorXd& load,
                                 const Eigen::VectorXd& x, int threads = 1);

// The residual of a heat problem's matrix in the form of its physics: with
// u the unknowns of a field of temperature 1 everywhere and c = A u the load
// that field needs (what the fixed temperatures and convection give, 0 at a
// node held by conduction alone), row i of A x is
//     c_i t_i + sum_j a_ij u_j (t_j - t_i),   t = x / u.
// In that form a field that is constant where nothing holds it has a
// residual of exactly 0, as it has in the problem: the matrix's diagonal,
// the sum of its couplings rounded, would leave rounding of the size of the
// couplings in every row, and in a block of a good conductor beside a poor
// one (conductivities 10^8 apart) that rounding alone moves the whole block's
// temperature by 5e-7 of the range. u must be powers of two (the scales of
// the rows), so that a_ij u_j is exact.
struct ConstantField {
    Eigen::VectorXd unit;  // u
    Eigen::VectorXd load;  // c
};
ResidualRows CompensatedResidual(const LowerMatrix& lower, const Eigen::VectorXd& load,
                                 const Eigen::VectorXd& x, const ConstantField& field,
                                 int threads = 1);

// The componentwise backward error of x: the smallest e such that
// (A + dA) x = b + db with |dA| <= e |A| and |db| <= e |b| (Oettli and
// Prager): max_i |r_i| / (|A| |x| + |b|)_i. A row of zero magnitude counts
// only where its residual is not zero: then the error is infinite.
double ComponentwiseBackwardError(const ResidualRows& rows);

}  // namespace veltrex
