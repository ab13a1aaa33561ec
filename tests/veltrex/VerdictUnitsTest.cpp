// The pieces of the verdict on an answer, on small systems whose exact
// figures are known: the residual in twice the working precision, the
// componentwise backward error, the norm estimates of an inverse, and the
// policy of which solver answers and why it fell back.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "veltrex/AnswerVerdict.h"
#include "veltrex/AvailableMemory.h"
#include "veltrex/CholeskySolve.h"
#include "veltrex/CompensatedResidual.h"
#include "veltrex/NormEstimate.h"
#include "veltrex/SolverPolicy.h"

namespace veltrex::testing {
namespace {

TEST(ErrorFreeOperations, SumAndProductKeepTheirRoundingErrorExactly) {
    struct Case {
        double a, b, hi, lo;
    };
    const double tiny = std::ldexp(1.0, -60), half = std::ldexp(1.0, -30);
    for (const Case& c : {Case{1, tiny, 1, tiny}, Case{tiny, 1, 1, tiny}, Case{-1, 1, 0, 0},
                          Case{1e300, -1e300, 0, 0}, Case{3, 4, 7, 0}}) {
        const DoubleDouble s = TwoSum(c.a, c.b);
        EXPECT_EQ(s.hi, c.hi) << c.a << " + " << c.b;
        EXPECT_EQ(s.lo, c.lo) << c.a << " + " << c.b;
    }
    // (1 + 2^-30)^2 = 1 + 2^-29 + 2^-60: the last term is below an ulp of 1.
    const DoubleDouble p = TwoProduct(1 + half, 1 + half);
    EXPECT_EQ(p.hi, 1 + 2 * half);
    EXPECT_EQ(p.lo, tiny);
    const DoubleDouble q = TwoProduct(0.1, 3);
    EXPECT_NE(q.lo, 0);  // 0.1 * 3 rounds
    EXPECT_EQ(static_cast<long double>(q.hi) + q.lo, static_cast<long double>(0.1) * 3);
}

// A symmetric tridiagonal matrix of small integers and an x of 52-bit
// fractions: A x and b - A x are exact integers in units of 2^-52, so the
// exact residual is known; a load close to A x makes it the small
// difference of large terms.
struct ExactSystem {
    LowerMatrix lower;
    Eigen::VectorXd x, load, exactResidual;
};

ExactSystem MakeExactSystem(int n, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int64_t> fraction(std::int64_t{1} << 51,
                                                         (std::int64_t{1} << 52) - 1);
    std::vector<std::int64_t> diagonal(n), below(n, 0), units(n);
    for (int i = 0; i < n; ++i) {
        diagonal[i] = 3 + static_cast<int>(random() % 5);
        if (i + 1 < n) below[i] = -1 - static_cast<int>(random() % 2);
        units[i] = fraction(random);  // x_i = units * 2^-52, in [0.5, 1)
    }
    ExactSystem system;
    std::vector<Eigen::Triplet<double>> entries;
    for (int i = 0; i < n; ++i) {
        entries.emplace_back(i, i, static_cast<double>(diagonal[i]));
        if (i + 1 < n) entries.emplace_back(i + 1, i, static_cast<double>(below[i]));
    }
    system.lower.resize(n, n);
    system.lower.setFromTriplets(entries.begin(), entries.end());
    system.x.resize(n), system.load.resize(n), system.exactResidual.resize(n);
    for (int i = 0; i < n; ++i) system.x[i] = std::ldexp(static_cast<double>(units[i]), -52);
    for (int i = 0; i < n; ++i) {
        __int128 product = static_cast<__int128>(diagonal[i]) * units[i];
        if (i > 0) product += static_cast<__int128>(below[i - 1]) * units[i - 1];
        if (i + 1 < n) product += static_cast<__int128>(below[i]) * units[i + 1];
        // A load a few units off A x; held as the double nearest to it,
        // which is a whole number of units still.
        const __int128 load = product + static_cast<int>(random() % 7) - 3;
        system.load[i] = std::ldexp(static_cast<double>(load), -52);
        const __int128 held = static_cast<__int128>(std::ldexp(system.load[i], 52));
        system.exactResidual[i] = std::ldexp(static_cast<double>(held - product), -52);
    }
    return system;
}

TEST(CompensatedResidual, IsTheExactResidualRoundedOnceWhereWorkingPrecisionLosesIt) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const ExactSystem s = MakeExactSystem(40, seed);
        const ResidualRows rows = CompensatedResidual(s.lower, s.load, s.x);
        const Eigen::VectorXd naive = s.load - s.lower.selfadjointView<Eigen::Lower>() * s.x;
        double naiveError = 0;
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(rows.residual[i], s.exactResidual[i]) << "seed " << seed << " row " << i;
            naiveError = std::max(naiveError, std::abs(naive[i] - s.exactResidual[i]));
        }
        // The same residual in working precision is off by as much as its
        // own size: the fixture shows what the compensation is for.
        EXPECT_GE(naiveError, 0.25 * s.exactResidual.cwiseAbs().maxCoeff());
    }
}

// The exact system above, its unknowns numbered at random: on threads the
// rows are summed by blocks of kRowBlock, and an entry whose row lies in a
// later block than its column is added after all blocks; with this
// numbering nearly every entry is such a one.
TEST(CompensatedResidual, IsExactOnAnyNumberOfThreadsWhereRowsTakeTermsFromOtherBlocks) {
    const int n = 2 * static_cast<int>(kRowBlock) + 777;
    const ExactSystem s = MakeExactSystem(n, 7);
    std::vector<int> number(n);
    for (int i = 0; i < n; ++i) number[i] = i;
    std::shuffle(number.begin(), number.end(), std::mt19937(5));
    std::vector<Eigen::Triplet<double>> entries;
    for (int j = 0; j < n; ++j)
        for (LowerMatrix::InnerIterator it(s.lower, j); it; ++it)
            entries.emplace_back(std::max(number[it.row()], number[j]),
                                 std::min(number[it.row()], number[j]), it.value());
    LowerMatrix lower(n, n);
    lower.setFromTriplets(entries.begin(), entries.end());
    lower.makeCompressed();
    Eigen::VectorXd x(n), load(n), exact(n);
    for (int i = 0; i < n; ++i) {
        x[number[i]] = s.x[i];
        load[number[i]] = s.load[i];
        exact[number[i]] = s.exactResidual[i];
    }
    for (int threads : {1, 2, 5, 16}) {
        SCOPED_TRACE(threads);
        const ResidualRows rows = CompensatedResidual(lower, load, x, threads);
        int wrong = 0;
        for (int i = 0; i < n; ++i) wrong += rows.residual[i] != exact[i];
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ComponentwiseBackwardError, IsTheLargestResidualOverItsRowsMagnitude) {
    // A = [2 -1; -1 2], x = (1, 1), b = (1, 1): exact; magnitudes 3 + 1.
    LowerMatrix lower(2, 2);
    lower.insert(0, 0) = 2;
    lower.insert(1, 0) = -1;
    lower.insert(1, 1) = 2;
    lower.makeCompressed();
    struct Case {
        Eigen::Vector2d load, x;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{{1, 1}, {1, 1}, 0},
                          // r = (0.5, 0): |A||x| + |b| = (3, 3) + (1.5, 1)
                          Case{{1.5, 1}, {1, 1}, 0.5 / 4.5},
                          // r = (0, -0.25) over (3 + 1, 3 + 0.75)
                          Case{{1, 0.75}, {1, 1}, 0.25 / 3.75},
                          // x = 0, b = 0 in row 1 but r = 0: 0; row 0 has r = 1 over 1
                          Case{{1, 0}, {0, 0}, 1},
                          // x = 0 and b = 0: nothing to judge
                          Case{{0, 0}, {0, 0}, 0}}) {
        const ResidualRows rows = CompensatedResidual(lower, c.load, c.x);
        EXPECT_DOUBLE_EQ(ComponentwiseBackwardError(rows), c.expected)
            << c.load.transpose() << " | " << c.x.transpose();
    }
    ResidualRows broken;
    broken.residual = Eigen::Vector2d(1e-20, 0);
    broken.magnitude = Eigen::Vector2d(0, 1);
    EXPECT_EQ(ComponentwiseBackwardError(broken), inf);
    broken.residual = Eigen::Vector2d(std::nan(""), 0);
    broken.magnitude = Eigen::Vector2d(1, 1);
    EXPECT_EQ(ComponentwiseBackwardError(broken), inf);
}

// Dense symmetric positive definite matrices and their exact inverses.
struct DenseCase {
    const char* name;
    Eigen::MatrixXd matrix;
};

std::vector<DenseCase> DenseCases() {
    std::vector<DenseCase> cases;
    const int n = 30;
    // A 1-D heat matrix held at one end and by weak convection at the
    // other: an M-matrix, whose inverse has no negative entry.
    Eigen::MatrixXd heat = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
        heat(i, i) = 2;
        if (i + 1 < n) heat(i, i + 1) = heat(i + 1, i) = -1;
    }
    heat(n - 1, n - 1) = 1 + 1e-3;
    cases.push_back({"HeatChain", heat});
    // Layers of conductivity 1 and 10^6 in the same chain.
    Eigen::MatrixXd layered = Eigen::MatrixXd::Zero(n, n);
    for (int e = 0; e <= n; ++e) {
        const double k = (e / 8) % 2 ? 1e6 : 1;
        if (e > 0) layered(e - 1, e - 1) += k;
        if (e < n) layered(e, e) += k;
        if (e > 0 && e < n) layered(e - 1, e) = layered(e, e - 1) = -k;
    }
    cases.push_back({"LayeredChain", layered});
    // Random symmetric positive definite matrices with entries of both
    // signs in the inverse.
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    for (int k = 0; k < 3; ++k) {
        Eigen::MatrixXd g(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) g(i, j) = normal(random);
        cases.push_back({"Random", g * g.transpose() + 0.1 * Eigen::MatrixXd::Identity(n, n)});
    }
    return cases;
}

SolveLoad DenseSolve(const Eigen::MatrixXd& matrix, int* solves = nullptr) {
    return [&matrix, solves](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
        if (solves) ++*solves;
        out = matrix.ldlt().solve(v);
        return std::optional<std::string>();
    };
}

TEST(NormEstimate, BoundsTheInverseNormFromBelowAndIsExactForMMatrices) {
    for (const DenseCase& c : DenseCases()) {
        SCOPED_TRACE(c.name);
        const Eigen::MatrixXd inverse = c.matrix.inverse();
        const double exact = inverse.cwiseAbs().rowwise().sum().maxCoeff();
        const Eigen::VectorXd ones = Eigen::VectorXd::Ones(c.matrix.rows());
        int solves = 0;
        const NormEstimate estimate =
            EstimateWeightedInverseNorm(DenseSolve(c.matrix, &solves), ones, ones);
        ASSERT_TRUE(estimate.ok()) << estimate.error;
        EXPECT_LE(estimate.value, exact * (1 + 1e-6));
        EXPECT_GE(estimate.value, exact / 3);
        EXPECT_EQ(solves, estimate.products);
        if ((inverse.array() >= 0).all()) {
            EXPECT_NEAR(estimate.value, exact, 1e-6 * exact);
            // x = e / n, e_j and the alternating guard: the transposed
            // product of the first climb is the first one again.
            EXPECT_EQ(estimate.products, 3);
        }
    }
}

TEST(NormEstimate, WeightedNormsAreThoseOfTheScaledInverse) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> weight(1e-3, 1e3);
    for (const DenseCase& c : DenseCases()) {
        SCOPED_TRACE(c.name);
        const Eigen::Index n = c.matrix.rows();
        Eigen::VectorXd left(n), right(n);
        for (Eigen::Index i = 0; i < n; ++i) left[i] = weight(random), right[i] = weight(random);
        const Eigen::MatrixXd scaled = left.asDiagonal() * c.matrix.inverse() * right.asDiagonal();
        const double exact = scaled.cwiseAbs().rowwise().sum().maxCoeff();
        const NormEstimate estimate =
            EstimateWeightedInverseNorm(DenseSolve(c.matrix), left, right);
        ASSERT_TRUE(estimate.ok()) << estimate.error;
        EXPECT_LE(estimate.value, exact * (1 + 1e-6));
        EXPECT_GE(estimate.value, exact / 3);
        if ((c.matrix.inverse().array() >= 0).all()) {
            EXPECT_NEAR(estimate.value, exact, 1e-6 * exact);
        }
    }
}

TEST(NormEstimate, AFailingSolveIsTheEstimatesErrorNotAFigure) {
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(5);
    struct Case {
        const char* name;
        SolveLoad solve;
        const char* error;
    };
    int calls = 0;
    const Case cases[] = {
        {"fails",
         [](const Eigen::VectorXd&, Eigen::VectorXd&) {
             return std::optional<std::string>("the solver program ended");
         },
         "the solver program ended"},
        {"fails later",
         [&calls](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
             out = v;
             return ++calls > 1 ? std::optional<std::string>("no answer") : std::nullopt;
         },
         "no answer"},
        {"not finite",
         [](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
             out = v * std::numeric_limits<double>::infinity();
             return std::optional<std::string>();
         },
         "not finite"},
    };
    for (const Case& c : cases) {
        const NormEstimate estimate = EstimateWeightedInverseNorm(c.solve, ones, 2 * ones);
        EXPECT_FALSE(estimate.ok()) << c.name;
        EXPECT_NE(estimate.error.find(c.error), std::string::npos)
            << c.name << ": " << estimate.error;
    }
}

TEST(SolverPolicy, ChoosesMultigridOnlyForLargeSystemsOfASuitableMatrix) {
    const SolverPolicy policy(1000);
    struct Case {
        MatrixTraits traits;
        SolveMethod expected;
    };
    for (const Case& c :
         {Case{{999, 0, 0}, SolveMethod::kDirect}, Case{{1000, 0, 0}, SolveMethod::kIterative},
          Case{{5000, 0.41, 30}, SolveMethod::kIterative},
          Case{{5000, 0.51, 0}, SolveMethod::kDirect}, Case{{5000, 0, 601}, SolveMethod::kDirect},
          Case{{5000, 0.5, 600}, SolveMethod::kIterative}})
        EXPECT_EQ(policy.Choose(c.traits), c.expected)
            << c.traits.unknowns << " " << c.traits.largestCoupling << " "
            << c.traits.diagonalSpread;
    EXPECT_EQ(policy.Make(SolveMethod::kDirect)->Method(), SolveMethod::kDirect);
    EXPECT_EQ(policy.Make(SolveMethod::kIterative)->Method(), SolveMethod::kIterative);
    EXPECT_TRUE(SolverPolicy::FallsBack(SolveMethod::kIterative));
    EXPECT_FALSE(SolverPolicy::FallsBack(SolveMethod::kDirect));
}

TEST(SolverPolicy, EveryFallBackReasonHasItsOwnText) {
    std::set<std::string> texts;
    for (FallBackReason reason : {FallBackReason::kNone, FallBackReason::kCannotPrepare,
                                  FallBackReason::kSolveFailed, FallBackReason::kNotRefined})
        texts.insert(Describe(reason));
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_FALSE(FallBack{});
    const FallBack failed{FallBackReason::kSolveFailed, "the solver program ended (signal 9)"};
    EXPECT_TRUE(failed);
    EXPECT_EQ(failed.Text(),
              "the iterative solver gave no answer: the solver program ended (signal 9)");
}

// In a child process, since the limit holds for the rest of its life.
TEST(AvailableMemory, TheAddressSpaceLimitBoundsWhatTheFactorMayTake) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const double unlimited = AddressSpaceLeftBytes();
        std::ifstream statm("/proc/self/statm");
        double pages = 0;
        statm >> pages;
        const double used = pages * static_cast<double>(::sysconf(_SC_PAGESIZE));
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(used + 300e6);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
        const double left = AddressSpaceLeftBytes();
        if (std::isfinite(unlimited)) ::_exit(11);  // a limit was already set: cannot tell
        if (!(left > 200e6 && left <= 300e6)) {
            std::fprintf(stderr, "left %.0f\n", left);
            ::_exit(12);
        }
        if (!(AvailableBytes() <= left + 1e6)) ::_exit(13);  // statm moves a little
        const SolverPolicy::Fit fit = SolverPolicy::DirectFit(1e9);
        if (fit.fits || fit.Text().find("with 0.") == std::string::npos) ::_exit(14);
        if (!SolverPolicy::DirectFit(1e8).fits) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed: 10 setrlimit, 11 limit before, "
                                         "12 room left, 13 available, 14 large factor, 15 small";
}

// A grid of nx x ny points across layers of conductivity 1 and "contrast",
// held at T = 0 on the left column and T = 1 on the right (eliminated), the
// rest insulated. The temperature depends on x alone and is linear in each
// layer: T at column i is the resistance up to it over the whole.
struct LayeredGrid {
    LowerMatrix matrix;
    Eigen::VectorXd load, exact;
    Eigen::VectorXd constantLoad;  // the load of T = 1 on both sides: the couplings to them
};

LayeredGrid MakeLayeredGrid(int nx, int ny, double contrast, int layers, double wobble = 0) {
    // Column c (0 .. nx-1) of points; face c joins columns c and c+1. With a
    // wobble each face's conductivity differs a little from the next.
    auto faceConductivity = [&](int face) {
        return ((face * layers / (nx - 1)) % 2 ? contrast : 1.0) * (1 + wobble * std::sin(face));
    };
    const int freeColumns = nx - 2;
    auto index = [&](int column, int row) { return (column - 1) * ny + row; };
    const int n = freeColumns * ny;
    std::vector<Eigen::Triplet<double>> entries;
    LayeredGrid grid;
    grid.load = Eigen::VectorXd::Zero(n);
    grid.constantLoad = Eigen::VectorXd::Zero(n);
    auto couple = [&](int a, int b, double k) {  // a, b < 0: held at that column
        if (a >= 0) entries.emplace_back(a, a, k);
        if (b >= 0) entries.emplace_back(b, b, k);
        if (a >= 0 && b >= 0) entries.emplace_back(std::max(a, b), std::min(a, b), -k);
        if (a < 0 && b >= 0) grid.constantLoad[b] += k;
        if (b < 0 && a >= 0) grid.constantLoad[a] += k;
    };
    for (int column = 0; column + 1 < nx; ++column)
        for (int row = 0; row < ny; ++row) {
            const double k = faceConductivity(column) * (row == 0 || row == ny - 1 ? 0.5 : 1);
            const int a = column >= 1 ? index(column, row) : -1;
            const int b = column + 1 <= nx - 2 ? index(column + 1, row) : -1;
            couple(a, b, k);
            if (column + 1 == nx - 1) grid.load[a] += k;  // T = 1 on the right
        }
    for (int column = 1; column <= nx - 2; ++column) {
        // Half the conductivity of each face beside the column, vertically.
        const double k = 0.5 * (faceConductivity(column - 1) + faceConductivity(column));
        for (int row = 0; row + 1 < ny; ++row)
            couple(index(column, row), index(column, row + 1), k);
    }
    grid.matrix.resize(n, n);
    grid.matrix.setFromTriplets(entries.begin(), entries.end());
    grid.matrix.makeCompressed();
    std::vector<long double> resistance(nx, 0);
    for (int face = 0; face + 1 < nx; ++face)
        resistance[face + 1] =
            resistance[face] + 1 / static_cast<long double>(faceConductivity(face));
    grid.exact.resize(n);
    for (int column = 1; column <= nx - 2; ++column)
        for (int row = 0; row < ny; ++row)
            grid.exact[index(column, row)] =
                static_cast<double>(resistance[column] / resistance[nx - 1]);
    return grid;
}

// The direct factor, and a solver of the same answers spoilt by a relative
// error (each solve's answer times 1 + spoil, alternating in sign), as a
// solver that is less accurate than the factor.
struct TestSolver {
    CholeskySolve direct;
    double spoil = 0;
    int solves = 0;
    SolveLoad Solve() {
        return [this](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
            out.setZero(v.size());
            auto reason = direct.Solve(v, out);
            const double factor = 1 + (solves++ % 2 ? -spoil : spoil);
            out *= factor;
            return reason;
        };
    }
};

TEST(AnswerVerdict, RefinementWithExactResidualsAnswersALayeredGridToRoundingOrRefuses) {
    struct Case {
        const char* name;
        double contrast;
        double spoil;
        bool trusted;
        const char* check;  // when trusted
    };
    const Case cases[] = {
        {"Plain", 1, 0, true, "normwise"},
        {"Contrast1e4", 1e4, 0, true, "normwise"},
        // Normwise the error bound is the condition (about 10^12 here) times
        // rounding: only refinement shows the answer right.
        {"Contrast1e8", 1e8, 0, true, "refinement"},
        {"Contrast1e8Spoilt", 1e8, 1e-3, true, "refinement"},
        // Corrections of an error above one do not shrink.
        {"Contrast1e8Useless", 1e8, 1.5, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayeredGrid grid = MakeLayeredGrid(41, 9, c.contrast, 4);
        TestSolver solver;
        ASSERT_FALSE(solver.direct.Prepare(grid.matrix));
        solver.spoil = c.spoil;
        const ConditionEstimate condition = EstimateCondition(grid.matrix, solver.Solve());
        ASSERT_TRUE(condition.ok()) << condition.error;
        Eigen::VectorXd x;
        ASSERT_FALSE(solver.Solve()(grid.load, x));
        const Eigen::VectorXd ones = Eigen::VectorXd::Ones(x.size());
        const AnswerVerdict verdict =
            JudgeAnswer(grid.matrix, grid.load, x, ones, 1.0, condition, solver.Solve());
        EXPECT_EQ(verdict.trusted, c.trusted) << verdict.reason;
        if (!verdict.trusted) {
            // The reason names every check and its figures.
            for (const char* word :
                 {"normwise", "condition", "refinement", "componentwise", "backward error"})
                EXPECT_NE(verdict.reason.find(word), std::string::npos) << verdict.reason;
            continue;
        }
        EXPECT_STREQ(verdict.figures.check, c.check);
        const double error = (x - grid.exact).cwiseAbs().maxCoeff();
        EXPECT_LE(error, VerdictLimits::kMostError);
        // The bound that took it holds for the true error.
        const double bound = std::string(c.check) == "normwise" ? verdict.figures.normwiseBound
                                                                : verdict.figures.refinementBound;
        EXPECT_LE(error, std::max(bound, 1e-16)) << "bound " << bound;
        if (c.contrast == 1e8) {
            EXPECT_GT(condition.condition, 1e10);
        }
    }
}

// Conductances that do not add up exactly (10^8 beside 1, each face a little
// different): the diagonal, their rounded sum, holds rounding of the size of
// a good conductor's couplings, which alone moves its layer's level. In
// temperature differences the residual of the problem's own answer is exact,
// and refinement reaches it.
TEST(AnswerVerdict, ResidualsInTemperatureDifferencesReachTheProblemsOwnAnswer) {
    LayeredGrid grid = MakeLayeredGrid(121, 61, 1e8, 4, 0.1);
    TestSolver solver;
    ASSERT_FALSE(solver.direct.Prepare(grid.matrix));
    const ConditionEstimate condition = EstimateCondition(grid.matrix, solver.Solve());
    ASSERT_TRUE(condition.ok()) << condition.error;
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(grid.load.size());
    double errors[2];
    for (int field = 0; field < 2; ++field) {
        Eigen::VectorXd x;
        ASSERT_FALSE(solver.Solve()(grid.load, x));
        const AnswerVerdict verdict =
            JudgeAnswer(grid.matrix, grid.load, x, ones, 1.0, condition, solver.Solve(),
                        field ? &grid.constantLoad : nullptr);
        ASSERT_TRUE(verdict.trusted) << verdict.reason;
        errors[field] = (x - grid.exact).cwiseAbs().maxCoeff();
    }
    EXPECT_LE(errors[1], VerdictLimits::kMostError);
    // The fixture shows what the form is for: the matrix's own answer is off
    // by more, and every check of it passes.
    EXPECT_GT(errors[0], VerdictLimits::kMostError) << errors[0] << " " << errors[1];
}

// A random symmetric positive definite matrix of 30 rows, whose inverse has
// entries of both signs, and its lower triangle.
struct RandomDense {
    Eigen::MatrixXd dense;
    LowerMatrix lower;
};

RandomDense MakeRandomDense() {
    const int n = 30;
    std::mt19937 random(11);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd g(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) g(i, j) = normal(random);
    RandomDense made;
    made.dense = g * g.transpose() + 0.01 * Eigen::MatrixXd::Identity(n, n);
    const Eigen::MatrixXd lowerDense = made.dense.triangularView<Eigen::Lower>();
    made.lower = lowerDense.sparseView();
    made.lower.makeCompressed();
    return made;
}

// With positive couplings (convection, obtuse angles) the inverse may have
// negative entries and the estimate climbs; against the dense inverse.
TEST(AnswerVerdict, TheConditionEstimateOfAMatrixWithPositiveCouplingsIsCloseToTheTrueOne) {
    const RandomDense random = MakeRandomDense();
    const Eigen::MatrixXd& dense = random.dense;
    const LowerMatrix& lower = random.lower;
    TestSolver solver;
    ASSERT_FALSE(solver.direct.Prepare(lower));
    const ConditionEstimate estimate = EstimateCondition(lower, solver.Solve());
    ASSERT_TRUE(estimate.ok()) << estimate.error;
    EXPECT_GT(estimate.solves, 1);
    const Eigen::VectorXd s = dense.diagonal().cwiseSqrt().cwiseInverse();
    const Eigen::MatrixXd unit = s.asDiagonal() * dense * s.asDiagonal();
    const double exact = unit.cwiseAbs().rowwise().sum().maxCoeff() *
                         unit.inverse().cwiseAbs().rowwise().sum().maxCoeff();
    EXPECT_LE(estimate.condition, exact * (1 + 1e-8));
    EXPECT_GE(estimate.condition, exact / 3);
}

// A rough probe of an M-matrix gives a bound of its inverse's norm, never
// less than the norm: taken when it lies within a ninth above it, after the
// worst rows are corrected; otherwise the full solve gives it. Against the
// dense inverse, with probes that leave a residual of a given size in each
// row (as an iterative solver stopped early leaves them) or are wrong
// altogether.
TEST(AnswerVerdict, ARoughProbeOfAnMMatrixBoundsItsInverseNormFromAbove) {
    LayeredGrid grid = MakeLayeredGrid(31, 5, 1e6, 3);
    const Eigen::Index n = grid.matrix.rows();
    const Eigen::MatrixXd dense =
        grid.matrix.selfadjointView<Eigen::Lower>() * Eigen::MatrixXd::Identity(n, n);
    const Eigen::VectorXd s = dense.diagonal().cwiseSqrt().cwiseInverse();
    const Eigen::MatrixXd unit = s.asDiagonal() * dense * s.asDiagonal();
    const double exactNorm = unit.inverse().cwiseAbs().rowwise().sum().maxCoeff();
    struct Case {
        const char* name;
        double spoil;   // the answer of the load's entries times 1 + spoil * [-1, 1]
        double factor;  // and times this
        int solves;     // 1: the rough probe was taken; 2: the full solve was needed too
    };
    for (const Case& c :
         {Case{"Near", 1e-3, 1, 1}, Case{"ScaledNear", 1e-3, 0.5, 1}, Case{"Loose", 0.3, 1, 2},
          Case{"WrongSign", 0, -1, 2}, Case{"Zero", 0, 0, 2}}) {
        SCOPED_TRACE(c.name);
        TestSolver full;
        ASSERT_FALSE(full.direct.Prepare(grid.matrix));
        int roughSolves = 0;
        std::mt19937 random(3);
        std::uniform_real_distribution<double> unitInterval(-1, 1);
        const ToleranceSolve rough = [&](const Eigen::VectorXd& v, Eigen::VectorXd& out,
                                         double relativeResidual) {
            EXPECT_EQ(relativeResidual,
                      VerdictLimits::kProbeResidual * (roughSolves == 0 ? 1 : 1e-3));
            ++roughSolves;
            Eigen::VectorXd spoilt = v;
            for (Eigen::Index i = 0; i < v.size(); ++i)
                spoilt[i] *= 1 + c.spoil * unitInterval(random);
            out.setZero(v.size());
            auto reason = full.direct.Solve(spoilt, out);
            out *= c.factor;
            return reason;
        };
        const ConditionEstimate estimate = EstimateCondition(grid.matrix, full.Solve(), 3, rough);
        ASSERT_TRUE(estimate.ok()) << estimate.error;
        // The finer rough probe is spoilt alike here: a third probe, in full.
        EXPECT_EQ(roughSolves, c.solves == 1 ? 1 : 2);
        EXPECT_EQ(estimate.solves, c.solves == 1 ? 1 : 3);
        EXPECT_TRUE(estimate.bounded);
        EXPECT_GE(estimate.inverseNorm, exactNorm * (1 - 1e-12));
        EXPECT_LE(estimate.inverseNorm, exactNorm / 0.9 * (1 + 1e-9));
    }
}

// Where the matrix has positive couplings the estimate's products are rough
// solves, each scaled down by the residual it leaves: the estimate stays a
// lower bound of the norm however rough they are, close to the full solves'
// estimate where they are near, and no full solve is made. Probes that
// leave a residual of a given size in each row, against the dense inverse.
TEST(AnswerVerdict, RoughProbesOfAMatrixWithPositiveCouplingsKeepTheEstimateALowerBound) {
    const RandomDense random = MakeRandomDense();
    const Eigen::MatrixXd& dense = random.dense;
    const LowerMatrix& lower = random.lower;
    const Eigen::VectorXd s = dense.diagonal().cwiseSqrt().cwiseInverse();
    const Eigen::MatrixXd unit = s.asDiagonal() * dense * s.asDiagonal();
    const double exactNorm = unit.inverse().cwiseAbs().rowwise().sum().maxCoeff();
    TestSolver full;
    ASSERT_FALSE(full.direct.Prepare(lower));
    const ConditionEstimate fromFull = EstimateCondition(lower, full.Solve());
    ASSERT_TRUE(fromFull.ok());
    for (double spoil : {0.0, 1e-6, 1e-2, 0.5, 3.0}) {
        SCOPED_TRACE(spoil);
        std::mt19937 noise(4);
        std::uniform_real_distribution<double> unitInterval(-1, 1);
        int roughSolves = 0;
        const ToleranceSolve rough = [&](const Eigen::VectorXd& v, Eigen::VectorXd& out, double) {
            ++roughSolves;
            Eigen::VectorXd spoilt = v;
            for (Eigen::Index i = 0; i < v.size(); ++i)
                spoilt[i] += spoil * v.cwiseAbs().maxCoeff() * unitInterval(noise);
            out.setZero(v.size());
            return full.direct.Solve(spoilt, out);
        };
        full.solves = 0;
        const ConditionEstimate estimate = EstimateCondition(lower, full.Solve(), 2, rough);
        ASSERT_TRUE(estimate.ok()) << estimate.error;
        EXPECT_EQ(full.solves, 0);
        EXPECT_EQ(estimate.solves, roughSolves);
        EXPECT_FALSE(estimate.bounded);
        EXPECT_LE(estimate.inverseNorm, exactNorm * (1 + 1e-9));
        if (spoil <= 1e-6) {
            EXPECT_NEAR(estimate.inverseNorm, fromFull.inverseNorm, 1e-3 * fromFull.inverseNorm);
        }
    }
}

TEST(AnswerVerdict, TheConditionEstimateIsTheSameWhicheverSolverGivesTheProbes) {
    LayeredGrid grid = MakeLayeredGrid(31, 5, 1e6, 3);
    TestSolver exact, spoilt;
    ASSERT_FALSE(exact.direct.Prepare(grid.matrix));
    ASSERT_FALSE(spoilt.direct.Prepare(grid.matrix));
    spoilt.spoil = 1e-6;
    const ConditionEstimate a = EstimateCondition(grid.matrix, exact.Solve());
    const ConditionEstimate b = EstimateCondition(grid.matrix, spoilt.Solve());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NEAR(b.condition, a.condition, 1e-5 * a.condition);
    // Against the dense inverse of the unit-diagonal matrix.
    // The grid's matrix has no positive coupling: one solve.
    EXPECT_EQ(a.solves, 1);
    const Eigen::MatrixXd dense = grid.matrix.selfadjointView<Eigen::Lower>() *
                                  Eigen::MatrixXd::Identity(grid.matrix.rows(), grid.matrix.rows());
    const Eigen::VectorXd s = dense.diagonal().cwiseSqrt().cwiseInverse();
    const Eigen::MatrixXd unit = s.asDiagonal() * dense * s.asDiagonal();
    const double exactCondition = unit.cwiseAbs().rowwise().sum().maxCoeff() *
                                  unit.inverse().cwiseAbs().rowwise().sum().maxCoeff();
    EXPECT_NEAR(a.condition, exactCondition, 1e-6 * exactCondition);
}

}  // namespace
}  // namespace veltrex::testing
