// The checks' products and norms on threads: against Eigen's own product and
// norm, and bit for bit the same on any number of threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "veltrex/engine/SymmetricProduct.h"

namespace veltrex::testing {
namespace {

// The sizes are compared first, since memcmp would otherwise read past the shorter vector.
// Comparing bytes is stricter than ==: it tells 0 from -0, and a NaN matches itself.
bool SameBits(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) ==
               0;
}

// A symmetric matrix held as its lower triangle, over several blocks of the
// sums: neighbours within a band, and some entries far below the diagonal
// whose mirror lands in a later block.
LowerMatrix MakeMatrix(int n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1, 1);
    std::uniform_int_distribution<int> far(0, n - 1);
    std::vector<Eigen::Triplet<double>> entries;
    for (int j = 0; j < n; ++j) {
        // The diagonal lies between 3 and 5. Since only the lower triangle is held, every other
        // entry needs a row below its column.
        entries.emplace_back(j, j, 4 + value(random));
        for (int d : {1, 7, 900})
            if (j + d < n) entries.emplace_back(j + d, j, value(random));
        // Every fifth column may get one far entry, up to 1000 times larger than the rest, so that
        // a changed order of summation shows in the last bits. Rows on or above the diagonal are
        // dropped.
        if (j % 5 == 0) {
            const int i = far(random);
            if (i > j) entries.emplace_back(i, j, value(random) * 1e3);
        }
    }
    LowerMatrix matrix(n, n);
    // A far entry can fall on a place already filled by the band; setFromTriplets adds the two.
    matrix.setFromTriplets(entries.begin(), entries.end());
    return matrix;
}

TEST(SymmetricProduct, AgreesWithTheFullProductAndIsTheSameOnAnyNumberOfThreads) {
    // The extra 1234 rows keep the size from being fixed at a whole number of blocks, so the end
    // of the range is tested too.
    const int n = 3 * static_cast<int>(kSumBlock) + 1234;
    const LowerMatrix matrix = MakeMatrix(n, 5);
    std::mt19937 random(6);
    std::uniform_real_distribution<double> value(-1, 1);
    Eigen::VectorXd x(n);
    for (int i = 0; i < n; ++i) x[i] = value(random);
    const Eigen::VectorXd full = matrix.selfadjointView<Eigen::Lower>() * x;
    const LowerMatrix magnitudes = matrix.cwiseAbs();
    // The last argument of SymmetricProduct makes it use the magnitudes of the matrix entries. The
    // vector is not covered by it, so the caller passes x.cwiseAbs().
    const Eigen::VectorXd fullMagnitudes =
        magnitudes.selfadjointView<Eigen::Lower>() * Eigen::VectorXd(x.cwiseAbs());
    Eigen::VectorXd one, oneMagnitudes;
    SymmetricProduct(matrix, x, one, 1);
    SymmetricProduct(matrix, x.cwiseAbs(), oneMagnitudes, 1, true);
    // Eigen adds the terms in another order, so agreement with it is only up to rounding. Between
    // thread counts the bits must match, which requires that the grouping of the sums does not
    // depend on the number of threads.
    EXPECT_LT((one - full).lpNorm<Eigen::Infinity>(), 1e-12 * full.lpNorm<Eigen::Infinity>());
    EXPECT_LT((oneMagnitudes - fullMagnitudes).lpNorm<Eigen::Infinity>(),
              1e-12 * fullMagnitudes.lpNorm<Eigen::Infinity>());
    for (int threads : {2, 3, 8, 15}) {
        Eigen::VectorXd many, manyMagnitudes;
        SymmetricProduct(matrix, x, many, threads);
        SymmetricProduct(matrix, x.cwiseAbs(), manyMagnitudes, threads, true);
        EXPECT_TRUE(SameBits(one, many)) << threads;
        EXPECT_TRUE(SameBits(oneMagnitudes, manyMagnitudes)) << threads;
    }
    // An empty matrix gives an empty product.
    Eigen::VectorXd none(3);
    // The output starts with three elements, so this also shows that the product sets its size.
    SymmetricProduct(LowerMatrix(0, 0), Eigen::VectorXd(), none, 4);
    EXPECT_EQ(none.size(), 0);
}

TEST(SymmetricProduct, TheBlockedNormAgreesWithEigensAndNeitherOverflowsNorUnderflows) {
    const std::int64_t n = 2 * kSumBlock + 77;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1, 1);
    Eigen::VectorXd v(n);
    for (std::int64_t i = 0; i < n; ++i) v[i] = value(random);
    struct Case {
        const char* what;
        double scale;
    };
    // Squares of values near 1e300 overflow to infinity and those near 1e-300 become 0, so a plain
    // sum of squares fails in both cases although the norm itself fits in a double.
    for (const Case& c : {Case{"plain", 1}, Case{"huge", 1e300}, Case{"tiny", 1e-300}}) {
        SCOPED_TRACE(c.what);
        const Eigen::VectorXd w = v * c.scale;
        const double one = BlockedNorm(n, 1, [&](std::int64_t i) { return w[i]; });
        EXPECT_TRUE(std::isfinite(one));
        // The ratio is compared with 1 because an absolute tolerance would mean nothing at these
        // scales.
        EXPECT_NEAR(one / w.stableNorm(), 1, 1e-13);
        for (int threads : {2, 5, 15}) {
            const double many = BlockedNorm(n, threads, [&](std::int64_t i) { return w[i]; });
            EXPECT_EQ(std::memcmp(&one, &many, sizeof one), 0) << threads;
        }
    }
    // The function would return 1 for any index, so a result of 0 shows that nothing was added for
    // an empty range.
    EXPECT_EQ(BlockedNorm(0, 4, [](std::int64_t) { return 1.0; }), 0);
    // Scaling by the largest magnitude would divide 0 by 0 here and give NaN, so zeros need care.
    EXPECT_EQ(BlockedNorm(n, 4, [](std::int64_t) { return 0.0; }), 0);
    Eigen::VectorXd bad = v;
    // The bad value sits in the second block and has to survive the joining of the blocks. A
    // search for the largest magnitude with < would pass over a NaN without notice.
    bad[kSumBlock + 3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(std::isfinite(BlockedNorm(n, 4, [&](std::int64_t i) { return bad[i]; })));
    bad[kSumBlock + 3] = std::numeric_limits<double>::infinity();
    // An infinite entry must give infinity and not the NaN that dividing infinity by itself
    // produces.
    EXPECT_EQ(BlockedNorm(n, 4, [&](std::int64_t i) { return bad[i]; }),
              std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace veltrex::testing
