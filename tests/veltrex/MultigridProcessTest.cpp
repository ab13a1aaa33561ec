// The multigrid solve in the solver program's processes: the same answer on
// any number of ranks, every way the processes can fail told as a reason,
// and nothing left behind in the file system or in this process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/SparseCholesky>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/solver/Protocol.h"
#include "veltrex/solver/SystemFile.h"

extern char** environ;

namespace veltrex {
namespace {

using Settings = MultigridSolve::Settings;

// A diffusion matrix on a grid of side x side nodes (the boundary held at
// zero), with a coefficient that jumps by contrast between the left and the
// right half, scaled as a whole by scale.
LowerMatrix GridMatrix(int side, double contrast = 1, double scale = 1) {
    std::vector<Eigen::Triplet<double>> entries;
    auto index = [side](int i, int j) { return i + j * side; };
    auto coefficient = [&](int i) { return (i < side / 2 ? 1.0 : contrast) * scale; };
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const double k = coefficient(i);
            entries.emplace_back(index(i, j), index(i, j), 4 * k + 1e-3 * scale);
            if (i + 1 < side) entries.emplace_back(index(i + 1, j), index(i, j), -k);
            if (j + 1 < side) entries.emplace_back(index(i, j + 1), index(i, j), -k);
        }
    LowerMatrix matrix(side * side, side * side);
    matrix.setFromTriplets(entries.begin(), entries.end());
    return matrix;
}

Eigen::VectorXd SmoothLoad(Eigen::Index size, double scale = 1) {
    Eigen::VectorXd load(size);
    for (Eigen::Index i = 0; i < size; ++i) load[i] = scale * (1 + std::sin(0.01 * i));
    return load;
}

Eigen::VectorXd DirectAnswer(const LowerMatrix& lower, const Eigen::VectorXd& load) {
    Eigen::SimplicialLDLT<LowerMatrix, Eigen::Lower> factor(lower);
    return factor.solve(load);
}

Settings WithRanks(int ranks) {
    Settings settings = MultigridSolve::SettingsFromEnvironment();
    settings.ranks = ranks;
    return settings;
}

// A process that is gone or a zombie nobody waits for.
bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto state = text.find(") ");
    return state != std::string::npos && text[state + 2] == 'Z';
}

bool AllGoneWithin(const std::vector<pid_t>& pids, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool all = true;
        for (pid_t pid : pids) all = all && Gone(pid);
        if (all) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// What Open MPI leaves in /tmp and /dev/shm when its files are not kept in
// folders of the solver's own (other tests make and remove those at the same
// time; each test checks its own).
std::set<std::string> Leftovers() {
    std::set<std::string> names;
    for (const char* folder : {"/tmp", "/dev/shm"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ompi", 0) == 0 || name.rfind("vader", 0) == 0 ||
                name.rfind("sm_segment", 0) == 0 || name.rfind("pmix", 0) == 0)
                names.insert(entry.path().string());
        }
    }
    return names;
}

void ExpectRemoved(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        EXPECT_FALSE(folder.empty());
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    }
}

std::vector<std::string> Environment() {
    std::vector<std::string> all;
    for (char** entry = environ; *entry; ++entry) all.emplace_back(*entry);
    return all;
}

TEST(MultigridProcessTest, OneTwoAndFourRanksGiveTheDirectAnswer) {
    const LowerMatrix matrix = GridMatrix(70, 1e3);
    const Eigen::VectorXd load = SmoothLoad(matrix.rows());
    const Eigen::VectorXd exact = DirectAnswer(matrix, load);
    const double largest = exact.cwiseAbs().maxCoeff();
    const std::set<std::string> before = Leftovers();
    const std::vector<std::string> environment = Environment();
    ASSERT_EQ(std::getenv("VELTREX_SCATTER"), nullptr);
    std::vector<Eigen::VectorXd> answers;
    std::vector<std::string> folders;
    for (int ranks : {1, 2, 4}) {
        SCOPED_TRACE(ranks);
        MultigridSolve solve(WithRanks(ranks));
        ASSERT_EQ(solve.Prepare(matrix), std::nullopt);
        EXPECT_EQ(solve.LastReport().ranks, ranks);
        EXPECT_EQ(solve.RankProcessIds().size(), static_cast<std::size_t>(ranks));
        Eigen::VectorXd x = Eigen::VectorXd::Zero(matrix.rows());
        ASSERT_EQ(solve.Solve(load, x), std::nullopt);
        EXPECT_GT(solve.Iterations(), 0);
        EXPECT_LE(solve.LastReport().residual, MultigridSolve::kRelativeResidual);
        EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-10 * largest);
        // The hierarchy serves another load, from the last answer.
        Eigen::VectorXd y = x;
        ASSERT_EQ(solve.Solve(2 * load, y), std::nullopt);
        EXPECT_LT((y - 2 * exact).cwiseAbs().maxCoeff(), 2e-10 * largest);
        // New values of the same pattern, in the same processes.
        const std::vector<pid_t> pids = solve.RankProcessIds();
        const LowerMatrix doubled = 2 * matrix;
        ASSERT_EQ(solve.Prepare(doubled), std::nullopt);
        EXPECT_EQ(solve.RankProcessIds(), pids);
        ASSERT_EQ(solve.Solve(2 * load, y), std::nullopt);
        EXPECT_LT((y - exact).cwiseAbs().maxCoeff(), 1e-10 * largest);
        answers.push_back(x);
        folders.push_back(solve.SessionFolder());
        folders.push_back(solve.SharedMemoryFolder());
        EXPECT_TRUE(std::filesystem::is_directory(folders.back())) << folders.back();
        EXPECT_EQ(folders.back().rfind("/dev/shm/", 0), 0u) << folders.back();
    }
    ExpectRemoved(folders);
    EXPECT_LT((answers[0] - answers[1]).cwiseAbs().maxCoeff(), 1e-10 * largest);
    EXPECT_LT((answers[0] - answers[2]).cwiseAbs().maxCoeff(), 1e-10 * largest);
    {
        // The rows and vectors sent by messages, as to ranks on other
        // machines, instead of read from the shared file.
        ::setenv("VELTREX_SCATTER", "messages", 1);
        MultigridSolve solve(WithRanks(3));
        const auto prepared = solve.Prepare(matrix);
        Eigen::VectorXd x = Eigen::VectorXd::Zero(matrix.rows());
        const auto solved = prepared ? prepared : solve.Solve(load, x);
        ::unsetenv("VELTREX_SCATTER");
        ASSERT_EQ(solved, std::nullopt);
        EXPECT_LT((x - answers[0]).cwiseAbs().maxCoeff(), 1e-10 * largest);
    }
    EXPECT_EQ(Leftovers(), before);
    EXPECT_EQ(Environment(), environment) << "the solve changed this process's environment";
}

// Coefficients and loads near the ends of the doubles solve as the moderate
// ones do: the solver program scales the system before multigrid sees it.
TEST(MultigridProcessTest, ExtremeScalesSolveOrAreRefused) {
    const LowerMatrix base = GridMatrix(40, 1e6);
    const Eigen::VectorXd baseLoad = SmoothLoad(base.rows());
    const Eigen::VectorXd exact = DirectAnswer(base, baseLoad);
    struct Case {
        double matrixScale, loadScale;
        bool solves;
    };
    for (const Case& c :
         {Case{1e200, 1e200, true}, Case{1e-200, 1e-200, true}, Case{1, 1e300, true},
          Case{1e-300, 1e-10, true}, Case{1e-300, 1e300, false}}) {
        SCOPED_TRACE(std::to_string(c.matrixScale) + " " + std::to_string(c.loadScale));
        MultigridSolve solve(WithRanks(2));
        ASSERT_EQ(solve.Prepare(GridMatrix(40, 1e6, c.matrixScale)), std::nullopt);
        Eigen::VectorXd x = Eigen::VectorXd::Zero(base.rows());
        const auto reason = solve.Solve(SmoothLoad(base.rows(), c.loadScale), x);
        if (!c.solves) {
            ASSERT_TRUE(reason.has_value());
            EXPECT_NE(reason->find("too large"), std::string::npos) << *reason;
            continue;
        }
        ASSERT_EQ(reason, std::nullopt);
        const double factor = c.loadScale / c.matrixScale;
        for (Eigen::Index i = 0; i < x.size(); ++i)
            ASSERT_NEAR(x[i] / factor, exact[i], 1e-9 * exact.cwiseAbs().maxCoeff()) << i;
    }
}

// Matrices the solver cannot trust an answer for are refused with the reason,
// never answered.
TEST(MultigridProcessTest, MatricesWithoutATrustworthyAnswerAreRefused) {
    struct Case {
        const char* name;
        std::vector<Eigen::Triplet<double>> lower;
        bool atPrepare;  // refused when prepared, or when solved
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"negative diagonal", {{0, 0, 2}, {1, 1, -1}, {1, 0, 0.5}}, true, "not positive definite"},
        {"indefinite", {{0, 0, 1}, {1, 1, 1}, {1, 0, 2}, {2, 2, 1}, {2, 1, 2}}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 1 + std::max_element(c.lower.begin(), c.lower.end(), [](auto& a, auto& b) {
                              return a.row() < b.row();
                          })->row();
        LowerMatrix matrix(n, n);
        matrix.setFromTriplets(c.lower.begin(), c.lower.end());
        MultigridSolve solve(WithRanks(1));
        auto reason = solve.Prepare(matrix);
        if (!c.atPrepare) {
            ASSERT_EQ(reason, std::nullopt);
            Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
            reason = solve.Solve(Eigen::VectorXd::Ones(n), x);
        }
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
    }
}

TEST(MultigridProcessTest, AProgramThatCannotStartIsAReason) {
    struct Case {
        const char* program;
        const char* reason;
    };
    const std::string missing = std::filesystem::temp_directory_path() / "no-such-veltrex-solver";
    for (const Case& c :
         {Case{missing.c_str(), "cannot be started"}, Case{"/bin/false", "ended (exit status 1)"},
          Case{"/bin/true", "ended (exit status 0)"}}) {
        SCOPED_TRACE(c.program);
        Settings settings = WithRanks(1);
        settings.program = c.program;
        MultigridSolve solve(settings);
        const auto reason = solve.Prepare(GridMatrix(5));
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        Eigen::VectorXd x = Eigen::VectorXd::Zero(25);
        EXPECT_TRUE(solve.Solve(SmoothLoad(25), x).has_value());
    }
    Settings settings = WithRanks(1);
    settings.error = "VELTREX_RANKS=\"x\" is not a number of ranks from 1 to 4096";
    MultigridSolve solve(settings);
    EXPECT_EQ(solve.Prepare(GridMatrix(5)), settings.error);
}

TEST(MultigridProcessTest, RanksFromTheEnvironmentAreChecked) {
    struct Case {
        const char* value;
        int ranks;  // 0: refused
    };
    const char* saved = std::getenv("VELTREX_RANKS");
    const std::string keep = saved ? saved : "";
    for (const Case& c :
         {Case{"3", 3}, Case{"0", 0}, Case{"two", 0}, Case{"4x", 0}, Case{"99999", 0}}) {
        SCOPED_TRACE(c.value);
        ::setenv("VELTREX_RANKS", c.value, 1);
        const Settings settings = MultigridSolve::SettingsFromEnvironment();
        EXPECT_EQ(settings.ranks, c.ranks);
        EXPECT_EQ(settings.error.empty(), c.ranks > 0) << settings.error;
    }
    if (saved)
        ::setenv("VELTREX_RANKS", keep.c_str(), 1);
    else
        ::unsetenv("VELTREX_RANKS");
}

// The package's measures of an answer, computed here on their own: the
// backward error on D A D and the local residual.
struct Measured {
    double backward, local;
};
Measured MeasureAnswer(const LowerMatrix& lower, const Eigen::VectorXd& scale,
                       const Eigen::VectorXd& load, const Eigen::VectorXd& x) {
    const Eigen::VectorXd residual = load - lower.selfadjointView<Eigen::Lower>() * x;
    Eigen::VectorXd rowSums = Eigen::VectorXd::Zero(lower.rows());
    Eigen::VectorXd diagonal(lower.rows());
    for (int j = 0; j < lower.outerSize(); ++j)
        for (LowerMatrix::InnerIterator it(lower, j); it; ++it) {
            const double unit = std::abs(it.value()) * scale[it.row()] * scale[j];
            rowSums[it.row()] += unit;
            if (it.row() != j) rowSums[j] += unit;
            if (it.row() == j) diagonal[j] = it.value();
        }
    const double unitNorm = rowSums.maxCoeff();
    const double backward =
        residual.cwiseProduct(scale).stableNorm() /
        (unitNorm * x.cwiseQuotient(scale).stableNorm() + load.cwiseProduct(scale).stableNorm());
    const double local =
        residual.cwiseQuotient(diagonal).cwiseAbs().maxCoeff() / x.cwiseAbs().maxCoeff();
    return {backward, local};
}

// The program takes an answer on the limits the package sends and measures
// it as the package does, on the unit-diagonal system the package gives.
TEST(MultigridProcessTest, AnswersAreTakenOnThePackagesLimitsAndMeasures) {
    // Rows of very different size, as a graded mesh or a contrast gives.
    const LowerMatrix matrix = GridMatrix(60, 1e4);
    const Eigen::VectorXd load = SmoothLoad(matrix.rows());
    const Eigen::VectorXd exact = DirectAnswer(matrix, load);
    Eigen::VectorXd powerOfTwo(matrix.rows()), root(matrix.rows());
    for (int j = 0; j < matrix.outerSize(); ++j) {
        const double diagonal = matrix.coeff(j, j);
        root[j] = 1 / std::sqrt(diagonal);
        int exponent = 0;
        std::frexp(diagonal, &exponent);
        const int power = exponent - 1;
        powerOfTwo[j] = std::ldexp(1.0, -(power - (power & 1 ? 1 : 0)) / 2);
    }
    struct Case {
        const char* name;
        double backward, local;
        Eigen::VectorXd scale;  // given to the program; empty: from the diagonal
        Eigen::VectorXd measuredWith;
    };
    const std::vector<Case> cases = {
        {"tight, scale given", 1e-15, 1e-13, root, root},
        {"loose, scale given", 1e-7, 1e-5, root, root},
        {"the package's limits, scale from the diagonal", 1e-13, 1e-10, {}, powerOfTwo},
        {"local residual decides", 1e-3, 1e-14, root, root},
    };
    std::vector<int> iterations;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultigridSolve solve(WithRanks(2));
        solve.SetAcceptance({c.backward, c.local, c.scale});
        ASSERT_EQ(solve.Prepare(matrix), std::nullopt);
        Eigen::VectorXd x = Eigen::VectorXd::Zero(matrix.rows());
        ASSERT_EQ(solve.Solve(load, x), std::nullopt);
        const MultigridSolve::Report& report = solve.LastReport();
        EXPECT_TRUE(report.converged);
        EXPECT_LE(report.backwardError, c.backward);
        EXPECT_LE(report.localResidual, c.local);
        const Measured measured = MeasureAnswer(matrix, c.measuredWith, load, x);
        EXPECT_NEAR(report.backwardError, measured.backward, 0.05 * measured.backward + 1e-19);
        EXPECT_NEAR(report.localResidual, measured.local, 0.05 * measured.local + 1e-19);
        EXPECT_LE(measured.backward, c.backward);
        EXPECT_LE(measured.local, c.local);
        iterations.push_back(report.iterations);
        if (c.backward <= 1e-13) {
            EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-8 * exact.cwiseAbs().maxCoeff());
        }
    }
    // The limits are what stops the iterations: a tight one takes more.
    EXPECT_GT(iterations[0], iterations[1]);
    EXPECT_GT(iterations[3], iterations[1]);
}

// A load of zeros is answered with zeros at once, in the same reply as any
// other load (it once had a field less, which the package took for a failed
// solve and fell back to the direct factor for every problem without load).
TEST(MultigridProcessTest, AZeroLoadIsAnsweredWithZeros) {
    const LowerMatrix matrix = GridMatrix(30);
    for (int ranks : {1, 3}) {
        SCOPED_TRACE(ranks);
        MultigridSolve solve(WithRanks(ranks));
        ASSERT_EQ(solve.Prepare(matrix), std::nullopt);
        Eigen::VectorXd x = Eigen::VectorXd::Constant(matrix.rows(), 7.0);  // the last answer
        ASSERT_EQ(solve.Solve(Eigen::VectorXd::Zero(matrix.rows()), x), std::nullopt);
        EXPECT_TRUE(x.isZero(0));
        EXPECT_TRUE(solve.LastReport().converged);
        EXPECT_EQ(solve.Iterations(), 0);
        // And the next load solves as usual.
        const Eigen::VectorXd load = SmoothLoad(matrix.rows());
        ASSERT_EQ(solve.Solve(load, x), std::nullopt);
        const Eigen::VectorXd exact = DirectAnswer(matrix, load);
        EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-10 * exact.cwiseAbs().maxCoeff());
    }
}

// Through the heat solver: problems that multigrid can answer are answered
// by it, never by the direct factor after a fall-back.
TEST(MultigridProcessTest, TheHeatSolverKeepsMultigridAnswersWithoutFallBack) {
    struct Case {
        const char* name;
        testing::PlateShape shape;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"no load at all",
         {30, 15, 2, 1, -1, 0.2, 3},
         "model m\nblock Plate conductivity 3 source 0\nedge Left temperature 0\n"},
        {"held at zero with convection to zero",
         {24, 12, 2, 1, 12, 0.3, 4},
         "model m\nblock Plate conductivity 1 source 0\nblock Plate2 conductivity 50 source 0\n"
         "edge Left temperature 0\nedge Top convection 3 0\n"},
        {"two materials, all terms",
         {30, 15, 2, 1, 12, 0.3, 5},
         "model m\nblock Plate conductivity 1.5 source 2\nblock Plate2 conductivity 40 source -1\n"
         "edge Left temperature 1\nedge Top convection 3 4\nedge Right flux -1\n"},
        {"contrast of 10^4",
         {40, 10, 4, 1, 20, 0.1, 6},
         "model m\nblock Plate conductivity 1e4 source 0\nblock Plate2 conductivity 1 source 1\n"
         "edge Left temperature 0.2\nedge Right temperature 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SolvedMesh direct = testing::SolveOnMesh(testing::MakePlate(c.shape), c.problem);
        ASSERT_TRUE(direct.outcome.solved) << direct.outcome.reason;
        ASSERT_EQ(direct.solver->LastMethod(), ConductionSolver::Method::kDirect);
        testing::SolvedMesh solved = testing::SolveOnMesh(testing::MakePlate(c.shape), "model m\n");
        solved.definition = ParseProblemFile(c.problem, "test.pbm");
        solved.binding = std::make_unique<LabelBinding>(solved.definition,
                                                        solved.mesh->SharedMesh(), "test.mod");
        solved.solver->SetIterativeFrom(0);
        solved.Resolve();
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        EXPECT_FALSE(solved.solver->LastFallBack()) << solved.solver->LastFallBack().Text();
        EXPECT_EQ(solved.solver->LastMethod(), ConductionSolver::Method::kIterative);
        double largest = 0, difference = 0;
        for (std::size_t i = 0; i < direct.outcome.temperature.size(); ++i) {
            largest = std::max(largest, std::abs(direct.outcome.temperature[i]));
            difference = std::max(difference, std::abs(direct.outcome.temperature[i] -
                                                       solved.outcome.temperature[i]));
        }
        EXPECT_LE(difference, 1e-9 * std::max(largest, 1.0));
    }
}

// A file of the test, removed however the test ends.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// A hostfile of fewer slots than ranks asked for, or than the cores would
// give, caps the ranks: mpiexec refuses more, and every solve then fell
// back to the direct factor without a word.
TEST(MultigridProcessTest, TheRanksNeverExceedTheHostfilesSlots) {
    const LowerMatrix matrix = GridMatrix(260);  // 67,600 rows: three ranks by the rows
    const Eigen::VectorXd load = SmoothLoad(matrix.rows());
    const Eigen::VectorXd exact = DirectAnswer(matrix, load);
    const auto hosts =
        std::filesystem::temp_directory_path() / ("veltrex-hosts-" + std::to_string(::getpid()));
    const RemovedAtEnd removeHosts{hosts.string()};
    {
        std::ofstream file(hosts);
        file << "# this machine alone\nlocalhost slots=2\n";
    }
    struct Case {
        int ranksAsked;  // 0: the package's own count
        int ranks;
    };
    for (const Case& c : {Case{0, 2}, Case{8, 2}, Case{1, 1}}) {
        SCOPED_TRACE(c.ranksAsked);
        Settings settings = WithRanks(c.ranksAsked);
        settings.hostfile = hosts.string();
        MultigridSolve solve(settings);
        ASSERT_EQ(solve.Prepare(matrix), std::nullopt);
        EXPECT_EQ(solve.LastReport().ranks, c.ranks);
        EXPECT_EQ(solve.LastReport().slots, 2);
        Eigen::VectorXd x = Eigen::VectorXd::Zero(matrix.rows());
        ASSERT_EQ(solve.Solve(load, x), std::nullopt);
        EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-10 * exact.cwiseAbs().maxCoeff());
    }
    {
        std::ofstream file(hosts);
        file << "localhost slots=two\n";
    }
    Settings settings = WithRanks(2);
    settings.hostfile = hosts.string();
    MultigridSolve solve(settings);
    const auto reason = solve.Prepare(matrix);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("line 1"), std::string::npos) << *reason;
}

// A system file written by hand, as for a run of the program by hand: the
// matrix is the lower triangle of a 3 x 3 system by columns.
struct HandMadeSystem {
    std::vector<std::int64_t> starts = {0, 2, 4, 5};
    std::vector<std::int32_t> rows = {0, 1, 1, 2, 2};
    std::vector<double> values = {4, -1, 4, -1, 4};
    std::int64_t headerRows = 3, headerEntries = 5;
    bool badMagic = false, truncate = false;

    void Write(const std::string& path) const {
        namespace sf = solverfile;
        const sf::Layout layout = sf::LayoutFor(3, 5);
        std::vector<char> file(static_cast<std::size_t>(layout.size), 0);
        sf::SystemHeader header{};
        std::memcpy(header.magic, sf::kMagic, sizeof sf::kMagic);
        if (badMagic) header.magic[7] = '9';
        header.rows = headerRows;
        header.entries = headerEntries;
        header.tolerance = 1e-12;
        header.maxIterations = 50;
        std::memcpy(file.data(), &header, sizeof header);
        std::memcpy(file.data() + layout.columnStarts, starts.data(), 8 * starts.size());
        std::memcpy(file.data() + layout.rows, rows.data(), 4 * rows.size());
        std::memcpy(file.data() + layout.values, values.data(), 8 * values.size());
        const double load[3] = {1, 2, 3};
        std::memcpy(file.data() + layout.load, load, sizeof load);
        std::ofstream out(path, std::ios::binary);
        out.write(file.data(), truncate ? 100 : static_cast<std::streamsize>(file.size()));
    }
};

// The replies of the program run by hand on a file: each line it printed.
std::vector<std::string> RunByHand(const std::string& path, const std::string& commands, int ranks,
                                   bool byMessages = false) {
    const std::string program = MultigridSolve::SettingsFromEnvironment().program;
    const std::string command =
        "printf '" + commands + "' | " + (byMessages ? "VELTREX_SCATTER=messages " : "") + "'" +
        program + "' --launch --ranks " + std::to_string(ranks) + " '" + path + "' 2>/dev/null";
    std::vector<std::string> lines;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, pipe))
            lines.emplace_back(line, std::strcspn(line, "\n"));
        ::pclose(pipe);
    }
    return lines;
}

// Whatever a system file holds, the program answers with a reason, never
// with an answer from a matrix it did not check, and never by crashing.
TEST(MultigridProcessTest, DamagedSystemFilesAreRefusedWithTheirFault) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("veltrex-system-" + std::to_string(::getpid())))
            .string();
    const RemovedAtEnd removeSystem{path};
    {
        // The sound file solves: 4x - y = 1, -x + 4y - z = 2, -y + 4z = 3.
        HandMadeSystem sound;
        sound.Write(path);
        const auto lines = RunByHand(path, "setup\\nsolve 1e-13 1e-10\\nquit\\n", 2);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("ready 2 ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("prepared ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("solved ", 0), 0u) << lines[2];
        const auto reply = solverprotocol::ParseReply(lines[2]);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(std::get<solverprotocol::Solved>(*reply).converged);
        std::ifstream in(path, std::ios::binary);
        std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
        const auto layout = solverfile::LayoutFor(3, 5);
        double x[3];
        std::memcpy(x, file.data() + layout.solution, sizeof x);
        const double exact[3] = {13.0 / 28, 24.0 / 28, 27.0 / 28};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], exact[i], 1e-14) << i;
    }
    struct Case {
        const char* name;
        std::function<void(HandMadeSystem&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"rows out of order",
         [](HandMadeSystem& s) {
             s.rows = {0, 1, 1, 2, 2}, s.rows[1] = 0;
         },
         "out of range or order"},
        {"a row beyond the matrix", [](HandMadeSystem& s) { s.rows[3] = 7; },
         "out of range or order"},
        {"no diagonal first", [](HandMadeSystem& s) { s.rows[2] = 2; }, "no diagonal entry"},
        {"a negative diagonal", [](HandMadeSystem& s) { s.values[2] = -4; },
         "not positive definite"},
        {"an entry that is not a number",
         [](HandMadeSystem& s) { s.values[1] = std::numeric_limits<double>::quiet_NaN(); },
         "not finite"},
        {"starts running back", [](HandMadeSystem& s) { s.starts[2] = 1; }, "bad start"},
        {"starts beyond the entries", [](HandMadeSystem& s) { s.starts[1] = 900; }, "bad start"},
        {"entries the starts do not reach", [](HandMadeSystem& s) { s.starts[3] = 4; },
         "do not match"},
        {"not a system file", [](HandMadeSystem& s) { s.badMagic = true; }, "not a linear system"},
        {"cut short", [](HandMadeSystem& s) { s.truncate = true; }, "shorter than its header"},
        {"a header of more rows than the file", [](HandMadeSystem& s) { s.headerRows = 1 << 30; },
         "shorter than its header"},
    };
    // Every other case with the rows sent by messages, as to ranks on other
    // machines: rank 0 then checks the other rank's columns too.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        HandMadeSystem damaged;
        c.damage(damaged);
        damaged.Write(path);
        const auto lines = RunByHand(path, "setup\\nquit\\n", 2, i % 2 == 1);
        ASSERT_FALSE(lines.empty());
        const std::string& last = lines.back();
        EXPECT_EQ(last.rfind("error ", 0), 0u) << last;
        EXPECT_NE(last.find(c.reason), std::string::npos) << last;
    }
}

// Ranks on a second host get their rows by MPI and give the answer of one
// machine. Needs the two hosts that tests/veltrex/two_hosts.sh makes (it
// names their hostfile in VELTREX_TWO_HOSTS); skipped without them.
TEST(MultigridProcessTest, RanksOnASecondHostGiveTheAnswerOfOneMachine) {
    const char* hostfile = std::getenv("VELTREX_TWO_HOSTS");
    if (!hostfile || !*hostfile)
        GTEST_SKIP() << "needs a second host: run tests/veltrex/two_hosts.sh (ctest "
                        "multigrid_two_hosts)";
    const LowerMatrix matrix = GridMatrix(120, 1e3);
    const Eigen::VectorXd load = SmoothLoad(matrix.rows());
    Settings one = WithRanks(1);
    one.hostfile.clear();
    MultigridSolve alone(one);
    ASSERT_EQ(alone.Prepare(matrix), std::nullopt);
    Eigen::VectorXd expected = Eigen::VectorXd::Zero(matrix.rows());
    ASSERT_EQ(alone.Solve(load, expected), std::nullopt);

    Settings spread = WithRanks(4);  // more than the slots: capped to them
    spread.hostfile = hostfile;
    spread.timeLimit = 60;
    MultigridSolve solve(spread);
    ASSERT_EQ(solve.Prepare(matrix), std::nullopt);
    EXPECT_EQ(solve.LastReport().slots, 3);
    EXPECT_EQ(solve.LastReport().ranks, 3);
    EXPECT_EQ(solve.RankProcessIds().size(), 3u);
    Eigen::VectorXd x = Eigen::VectorXd::Zero(matrix.rows());
    ASSERT_EQ(solve.Solve(load, x), std::nullopt);
    EXPECT_TRUE(solve.LastReport().converged);
    EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-10 * expected.cwiseAbs().maxCoeff());
    // A second load, from the last answer, through the same processes.
    Eigen::VectorXd y = x;
    ASSERT_EQ(solve.Solve(3 * load, y), std::nullopt);
    EXPECT_LT((y - 3 * expected).cwiseAbs().maxCoeff(), 3e-10 * expected.cwiseAbs().maxCoeff());
}

// The package gone while the ranks work on a command (the window closed
// during a solve): rank 0 sees its input close and ends at once, and
// mpiexec ends the others, even one that is stopped and would keep the
// command from ever ending.
TEST(MultigridProcessTest, ThePackageGoneDuringACommandEndsTheRanksAtOnce) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("veltrex-system-gone-" + std::to_string(::getpid())))
                                 .string();
    const RemovedAtEnd removeSystem{path};
    HandMadeSystem().Write(path);
    int commands[2], replies[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands), 0);
    ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    const std::string program = MultigridSolve::SettingsFromEnvironment().program;
    std::vector<std::string> args = {program, "--launch", "--ranks", "2", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[1], 0);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t launcher = -1;
    ASSERT_EQ(
        ::posix_spawn(&launcher, program.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(commands[1]);
    ::close(replies[1]);
    FILE* in = ::fdopen(replies[0], "r");
    auto reply = [&] {
        char line[4096] = {0};
        return std::fgets(line, sizeof line, in) ? std::string(line) : std::string();
    };
    auto send = [&](const std::string& text) {
        return ::send(commands[0], text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    };
    const auto ready = solverprotocol::ParseReply(reply().substr(0, std::string::npos));
    std::vector<pid_t> pids;
    if (ready && std::holds_alternative<solverprotocol::Ready>(*ready))
        for (long pid : std::get<solverprotocol::Ready>(*ready).processIds)
            pids.push_back(static_cast<pid_t>(pid));
    EXPECT_EQ(pids.size(), 2u);
    if (pids.size() == 2 && send("setup\n")) {
        EXPECT_EQ(reply().rfind("prepared ", 0), 0u);
        ASSERT_EQ(::kill(pids[1], SIGSTOP), 0);
        EXPECT_TRUE(send("solve 1e-13 1e-10\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ::close(commands[0]);  // the package is gone
    pids.push_back(launcher);
    EXPECT_TRUE(AllGoneWithin(pids, 20)) << "solver processes outlived the package";
    ::kill(-launcher, SIGKILL);  // whatever is left, so that a failure leaves nothing
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(launcher, &status, 0);
    std::fclose(in);
}

// A rank that dies or stops, and the package going away, end every process
// of the solver and leave nothing behind.
TEST(MultigridProcessTest, ARankThatDiesOrHangsIsAReasonAndEndsTheRest) {
    const LowerMatrix matrix = GridMatrix(30);
    const Eigen::VectorXd load = SmoothLoad(matrix.rows());
    const std::set<std::string> before = Leftovers();
    struct Case {
        const char* name;
        int signal;  // sent to the last rank; 0: the link to the solver is dropped
        const char* reason;
    };
    for (const Case& c :
         {Case{"killed", SIGKILL, "the solver program ended"},
          Case{"stopped", SIGSTOP, "no answer within 3 s"}, Case{"link dropped", 0, ""}}) {
        SCOPED_TRACE(c.name);
        MultigridSolve solve(WithRanks(3));
        ASSERT_EQ(solve.Prepare(matrix), std::nullopt);
        solve.SetTimeLimit(3);
        std::vector<pid_t> pids = solve.RankProcessIds();
        ASSERT_EQ(pids.size(), 3u);
        pids.push_back(solve.LauncherProcessId());
        const std::vector<std::string> folders = {solve.SessionFolder(),
                                                  solve.SharedMemoryFolder()};
        Eigen::VectorXd x = Eigen::VectorXd::Zero(matrix.rows());
        if (c.signal) {
            ASSERT_EQ(::kill(pids[2], c.signal), 0);
            const auto reason = solve.Solve(load, x);
            ASSERT_TRUE(reason.has_value());
            EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
            EXPECT_TRUE(x.isZero()) << "a failed solve left values in the answer";
        } else {
            // As when the window's process ends during a solve: the ranks
            // see their input close and end; the launcher removes the folder.
            solve.DropLinkForTest();
            EXPECT_TRUE(AllGoneWithin(pids, 20)) << "solver processes outlived the package";
            // The launcher removes the folders once mpiexec has ended.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while ((std::filesystem::exists(folders[0]) || std::filesystem::exists(folders[1])) &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ExpectRemoved(folders);
        }
        EXPECT_TRUE(AllGoneWithin(pids, 20)) << "solver processes outlived the failure";
        if (c.signal) ExpectRemoved(folders);
    }
    EXPECT_EQ(Leftovers(), before);
}

}  // namespace
}  // namespace veltrex
