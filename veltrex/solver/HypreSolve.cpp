/*
 * Solves the ranks' linear system with hypre, using conjugate gradients preconditioned by
 * algebraic multigrid. Build turns this rank's band of rows into a hypre matrix, makes the vectors
 * and sets up the hierarchy once; Solve can then run for one load after another on that matrix.
 * Solve leaves the residual in rest_ for Measure, and the measures that come back, rather than
 * CG's own stop test, decide whether CG is run on. The hypre handles are members shared by these
 * methods. Build and Solve are collective, so the ranks must call them in the same order.
 */
#include "veltrex/solver/HypreSolve.h"

#include <HYPRE_krylov.h>
#include <_hypre_parcsr_ls.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace veltrex::solver {

namespace {

// The int vectors of Rows go to hypre as they are, without conversion, so a hypre built with
// 64-bit indices has to stop the compilation here.
static_assert(sizeof(HYPRE_Int) == sizeof(int) && sizeof(HYPRE_BigInt) == sizeof(int),
              "the rows are handed over as int");

// Besides making the text, this clears hypre's error state. That state is global and accumulates,
// so an error left in it would show up again in the code of a later call that did nothing wrong.
std::string DescribeHypre(const char* what, HYPRE_Int code) {
    char text[256] = {0};
    HYPRE_DescribeError(code, text);
    HYPRE_ClearAllErrors();
    std::string description = text;
    // Trailing white space is cut off because the text is put inside parentheses; a description
    // that is empty after this is left out together with its colon.
    while (!description.empty() && std::isspace(static_cast<unsigned char>(description.back())))
        description.pop_back();
    return std::string("hypre's ") + what + " failed (error " + std::to_string(code) +
           (description.empty() ? "" : ": " + description) + ")";
}

void Check(HYPRE_Int code, const char* what) {
    if (code != 0) throw HypreFailure{DescribeHypre(what, code)};
}

// An answer is taken a little inside the package's limits: the package
// measures it again with sums in another order.
constexpr double kMargin = 0.5;

}  // namespace

// Items are applied from left to right, so a repeated key takes its last value, and items before a
// refused one have already changed the settings. Null or empty text keeps the defaults.
std::string AmgSettings::Parse(const char* text) {
    if (!text || !*text) return {};
    std::stringstream all(text);
    std::string item;
    // The pointers lead to this object's own fields, so the lookup below writes the setting
    // directly.
    const std::map<std::string, int*> integers = {
        {"coarsen", &coarsen},     {"interp", &interp},       {"pmax", &pmax},
        {"agg", &aggLevels},       {"agginterp", &aggInterp}, {"down", &relaxDown},
        {"up", &relaxUp},          {"coarse", &relaxCoarse},  {"sweeps", &sweeps},
        {"maxcoarse", &maxCoarse}, {"levels", &maxLevels},
    };
    while (std::getline(all, item, ',')) {
        const auto equals = item.find('=');
        const std::string key = item.substr(0, equals);
        // An item without "=" gets an empty value and is refused below. Without the test, npos + 1
        // would wrap to 0 and the whole item would be taken as its own value.
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        char* end = nullptr;
        if (key == "theta") {
            theta = std::strtod(value.c_str(), &end);
        } else if (auto found = integers.find(key); found != integers.end()) {
            *found->second = static_cast<int>(std::strtol(value.c_str(), &end, 10));
        } else {
            return "VELTREX_AMG: unknown setting \"" + key + "\"";
        }
        // The number must use up the whole value: "pmax=4.5" stops at ".5" and is refused. Empty
        // values need their own test, as parsing them also ends on the terminator and would pass
        // as 0.
        if (value.empty() || *end != 0) return "VELTREX_AMG: \"" + item + "\" is not a number";
    }
    return {};
}

// Writes the same keys that Parse reads, so the text can be given back to it; theta keeps six
// significant digits. With the longest ints and theta the text has 224 characters, which fits the
// buffer.
std::string AmgSettings::Describe() const {
    char text[240];
    std::snprintf(text, sizeof text,
                  "coarsen=%d,interp=%d,pmax=%d,agg=%d,agginterp=%d,down=%d,up=%d,coarse=%d,"
                  "sweeps=%d,theta=%g,maxcoarse=%d,levels=%d",
                  coarsen, interp, pmax, aggLevels, aggInterp, relaxDown, relaxUp, relaxCoarse,
                  sweeps, theta, maxCoarse, maxLevels);
    return text;
}

// When a call throws midway, the handles made so far stay in the members, and the next Release
// frees them.
void HypreSolve::Build(const DistributedSystem& system, DistributedSystem::Rows&& rows,
                       const AmgSettings& s) {
    Release();
    const std::int64_t mine = system.End() - system.First();
    // hypre's row ranges include both ends. A rank without rows, say First() and End() both 5,
    // gives the empty range 5 to 4.
    const auto lo = static_cast<HYPRE_BigInt>(system.First()),
               hi = static_cast<HYPRE_BigInt>(system.End() - 1);
    Check(HYPRE_IJMatrixCreate(comm_, lo, hi, lo, hi, &A_), "IJMatrixCreate");
    Check(HYPRE_IJMatrixSetObjectType(A_, HYPRE_PARCSR), "IJMatrixSetObjectType");
    // Entries per row in the columns this rank owns (diag) and in those of other ranks (offd).
    // With rows 4 to 7 here, a row with columns 2, 4, 5 and 9 counts 2 and 2.
    std::vector<HYPRE_Int> diag(mine, 0), offd(mine, 0);
    std::vector<HYPRE_BigInt> index(mine);
    {
        // p runs on across the rows, since columns holds the rows one after another without gaps.
        std::size_t p = 0;
        for (std::int64_t i = 0; i < mine; ++i) {
            index[i] = static_cast<HYPRE_BigInt>(lo + i);
            for (int k = 0; k < rows.sizes[i]; ++k, ++p)
                (rows.columns[p] >= lo && rows.columns[p] <= hi ? diag[i] : offd[i])++;
        }
    }
    // The counts must be given before IJMatrixInitialize, which allocates the storage from them.
    Check(HYPRE_IJMatrixSetDiagOffdSizes(A_, diag.data(), offd.data()), "IJMatrixSetDiagOffdSizes");
    Check(HYPRE_IJMatrixInitialize(A_), "IJMatrixInitialize");
    // A rank without rows has nothing to set, but it still takes part in the collective assembly
    // below.
    if (mine > 0)
        Check(HYPRE_IJMatrixSetValues(A_, static_cast<HYPRE_Int>(mine), rows.sizes.data(),
                                      index.data(), rows.columns.data(), rows.values.data()),
              "IJMatrixSetValues");
    Check(HYPRE_IJMatrixAssemble(A_), "IJMatrixAssemble");
    // hypre holds its own copy by now; the band is freed before the hierarchy, which needs much
    // memory itself, is built.
    rows = {};
    // The vectors are split over the ranks like the matrix rows. Solve fills them with values, so
    // they are made only once per matrix.
    for (HYPRE_IJVector* vector : {&b_, &x_, &r_}) {
        Check(HYPRE_IJVectorCreate(comm_, lo, hi, vector), "IJVectorCreate");
        Check(HYPRE_IJVectorSetObjectType(*vector, HYPRE_PARCSR), "IJVectorSetObjectType");
        Check(HYPRE_IJVectorInitialize(*vector), "IJVectorInitialize");
        Check(HYPRE_IJVectorAssemble(*vector), "IJVectorAssemble");
    }

    Check(HYPRE_BoomerAMGCreate(&amg_), "BoomerAMGCreate");
    Check(HYPRE_BoomerAMGSetPrintLevel(amg_, 0), "BoomerAMGSetPrintLevel");
    Check(HYPRE_BoomerAMGSetCoarsenType(amg_, s.coarsen), "BoomerAMGSetCoarsenType");
    Check(HYPRE_BoomerAMGSetInterpType(amg_, s.interp), "BoomerAMGSetInterpType");
    Check(HYPRE_BoomerAMGSetPMaxElmts(amg_, s.pmax), "BoomerAMGSetPMaxElmts");
    Check(HYPRE_BoomerAMGSetAggNumLevels(amg_, s.aggLevels), "BoomerAMGSetAggNumLevels");
    Check(HYPRE_BoomerAMGSetAggInterpType(amg_, s.aggInterp), "BoomerAMGSetAggInterpType");
    Check(HYPRE_BoomerAMGSetStrongThreshold(amg_, s.theta), "BoomerAMGSetStrongThreshold");
    Check(HYPRE_BoomerAMGSetNumSweeps(amg_, s.sweeps), "BoomerAMGSetNumSweeps");
    Check(HYPRE_BoomerAMGSetMaxCoarseSize(amg_, s.maxCoarse), "BoomerAMGSetMaxCoarseSize");
    Check(HYPRE_BoomerAMGSetMaxLevels(amg_, s.maxLevels), "BoomerAMGSetMaxLevels");
    // A symmetric cycle (forward sweeps down, backward up) as CG needs.
    Check(HYPRE_BoomerAMGSetCycleRelaxType(amg_, s.relaxDown, 1), "BoomerAMGSetCycleRelaxType");
    // The last argument names the part of the cycle: 1 is the way down, 2 the way up, 3 the
    // coarsest level.
    Check(HYPRE_BoomerAMGSetCycleRelaxType(amg_, s.relaxUp, 2), "BoomerAMGSetCycleRelaxType");
    Check(HYPRE_BoomerAMGSetCycleRelaxType(amg_, s.relaxCoarse, 3), "BoomerAMGSetCycleRelaxType");
    Check(HYPRE_BoomerAMGSetMaxIter(amg_, 1), "BoomerAMGSetMaxIter");  // one V-cycle a use
    // With tolerance 0 the cycle makes no convergence test of its own, so CG gets the same linear
    // operator at each use.
    Check(HYPRE_BoomerAMGSetTol(amg_, 0), "BoomerAMGSetTol");
    Check(HYPRE_ParCSRPCGCreate(comm_, &cg_), "ParCSRPCGCreate");
    // This tolerance and the iteration limit are only starting values; Solve sets both again
    // before each run of CG.
    Check(HYPRE_PCGSetTol(cg_, system.Tolerance()), "PCGSetTol");
    Check(HYPRE_PCGSetMaxIter(cg_, system.MaxIterations()), "PCGSetMaxIter");
    // CG stops on the plain two-norm of the residual, not on the norm weighted by the
    // preconditioner.
    Check(HYPRE_PCGSetTwoNorm(cg_, 1), "PCGSetTwoNorm");
    Check(HYPRE_PCGSetPrintLevel(cg_, 0), "PCGSetPrintLevel");
    // CG calls these two through generic pointers, hence the casts. The setup function runs inside
    // the PCG setup below, which is why timing that call times the hierarchy.
    Check(HYPRE_PCGSetPrecond(cg_, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                              reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg_),
          "PCGSetPrecond");
    HYPRE_ParCSRMatrix A;
    HYPRE_ParVector b, x;
    // The objects fetched here still belong to the IJ handles and must not be destroyed
    // separately.
    Check(HYPRE_IJMatrixGetObject(A_, reinterpret_cast<void**>(&A)), "IJMatrixGetObject");
    Check(HYPRE_IJVectorGetObject(b_, reinterpret_cast<void**>(&b)), "IJVectorGetObject");
    Check(HYPRE_IJVectorGetObject(x_, reinterpret_cast<void**>(&x)), "IJVectorGetObject");
    const auto start = std::chrono::steady_clock::now();
    Check(HYPRE_ParCSRPCGSetup(cg_, A, b, x), "PCG setup (the multigrid hierarchy)");
    hierarchySeconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The public interface keeps the solver opaque; the level data is read from hypre's internal
// structure, for which the underscore header is included.
int HypreSolve::Levels() const {
    if (!amg_) return 0;
    return hypre_ParAMGDataNumLevels(reinterpret_cast<hypre_ParAMGData*>(amg_));
}

long HypreSolve::CoarsestRows() const {
    const int levels = Levels();
    if (levels < 1) return 0;
    hypre_ParCSRMatrix** matrices =
        hypre_ParAMGDataAArray(reinterpret_cast<hypre_ParAMGData*>(amg_));
    return matrices && matrices[levels - 1]
               ? static_cast<long>(hypre_ParCSRMatrixGlobalNumRows(matrices[levels - 1]))
               : 0;
}

// For levels of 1000, 400 and 100 entries the result is 1500 / 1000 = 1.5. It is 0 when there is
// no hierarchy or a level's matrix is absent.
double HypreSolve::OperatorComplexity() const {
    const int levels = Levels();
    if (levels < 1) return 0;
    hypre_ParCSRMatrix** matrices =
        hypre_ParAMGDataAArray(reinterpret_cast<hypre_ParAMGData*>(amg_));
    double all = 0, finest = 0;
    for (int level = 0; level < levels; ++level) {
        if (!matrices || !matrices[level]) return 0;
        // The count is summed over the ranks here, so all of them have to call this method
        // together.
        hypre_ParCSRMatrixSetDNumNonzeros(matrices[level]);
        const double entries = hypre_ParCSRMatrixDNumNonzeros(matrices[level]);
        all += entries;
        if (level == 0) finest = entries;
    }
    return finest > 0 ? all / finest : 0;
}

// The package's measures, on the scaled system (every measure is the same
// for the system scaled by powers of two as a whole):
//   residual  |b - Ax| / |b|
//   backward  |D r| / (|D A D| |x / D| + |D b|)
//   local     max |r_i| / a_ii over max |x_i|
Measures HypreSolve::Measure(const DistributedSystem& system, const std::vector<double>& load,
                             const std::vector<double>& answer, double loadNorm) {
    // rest_ must already hold b - A x for this very answer; Solve computes it just before the
    // call.
    const std::int64_t mine = static_cast<std::int64_t>(load.size());
    const std::vector<double>& scale = system.UnitScale();
    const std::vector<double>& diagonal = system.Diagonal();
    std::vector<double> work(mine);
    Measures m;
    const double restNorm = GlobalNorm(rest_.data(), mine, comm_);
    // With a zero load the ratio has no meaning: an exact answer then measures 0 and any other is
    // infinite. The two measures below treat a zero denominator the same way.
    m.residual = loadNorm > 0 ? restNorm / loadNorm : restNorm == 0 ? 0 : HUGE_VAL;
    for (std::int64_t i = 0; i < mine; ++i) work[i] = rest_[i] * scale[i];
    const double unitRest = GlobalNorm(work.data(), mine, comm_);
    // The unit system D A D y = D b has the solution y = x / D, so the answer is divided by the
    // scale where the residual and the load are multiplied by it.
    for (std::int64_t i = 0; i < mine; ++i) work[i] = answer[i] / scale[i];
    const double unitAnswer = GlobalNorm(work.data(), mine, comm_);
    for (std::int64_t i = 0; i < mine; ++i) work[i] = load[i] * scale[i];
    const double unitLoad = GlobalNorm(work.data(), mine, comm_);
    const double denominator = system.UnitMatrixNorm() * unitAnswer + unitLoad;
    m.backwardError = denominator > 0 ? unitRest / denominator : unitRest == 0 ? 0 : HUGE_VAL;
    // The two maxima are taken separately and may come from different rows or ranks; one reduction
    // carries both.
    double largest[2] = {0, 0};  // local residual, answer
    for (std::int64_t i = 0; i < mine; ++i) {
        largest[0] = std::max(largest[0], std::abs(rest_[i]) / diagonal[i]);
        largest[1] = std::max(largest[1], std::abs(answer[i]));
    }
    MPI_Allreduce(MPI_IN_PLACE, largest, 2, MPI_DOUBLE, MPI_MAX, comm_);
    m.localResidual = largest[1] > 0 ? largest[0] / largest[1] : largest[0] == 0 ? 0 : HUGE_VAL;
    // An undefined measure becomes infinite, so it counts as a miss, and an infinite residual ends
    // the loop in Solve.
    for (double* measure : {&m.residual, &m.backwardError, &m.localResidual})
        if (std::isnan(*measure)) *measure = HUGE_VAL;
    return m;
}

// The system must be the one Build was given, since its scale and diagonal judge the answer. On
// return guess holds the answer of the last run, converged or not.
protocol::Solved HypreSolve::Solve(const DistributedSystem& system, const std::vector<double>& load,
                                   std::vector<double>& guess,
                                   const protocol::SolveRequest& request) {
    if (!cg_) throw HypreFailure{"the solver has no matrix (no setup)"};
    const std::int64_t mine = system.End() - system.First();
    std::vector<HYPRE_BigInt> index(mine);
    for (std::int64_t i = 0; i < mine; ++i)
        index[i] = static_cast<HYPRE_BigInt>(system.First() + i);
    const auto count = static_cast<HYPRE_Int>(mine);
    Check(HYPRE_IJVectorSetValues(b_, count, index.data(), load.data()), "IJVectorSetValues");
    Check(HYPRE_IJVectorSetValues(x_, count, index.data(), guess.data()), "IJVectorSetValues");
    HYPRE_ParCSRMatrix A;
    HYPRE_ParVector b, x, r;
    Check(HYPRE_IJMatrixGetObject(A_, reinterpret_cast<void**>(&A)), "IJMatrixGetObject");
    Check(HYPRE_IJVectorGetObject(b_, reinterpret_cast<void**>(&b)), "IJVectorGetObject");
    Check(HYPRE_IJVectorGetObject(x_, reinterpret_cast<void**>(&x)), "IJVectorGetObject");
    Check(HYPRE_IJVectorGetObject(r_, reinterpret_cast<void**>(&r)), "IJVectorGetObject");
    // CG's own test is on the residual it updates, relative to the load's;
    // the answer is judged by the package's measures of the true residual,
    // and CG is run on from the last answer with a tighter tolerance while
    // they miss the limits (rounding alone leaves 1.5e-12 of the load where
    // it is small beside what A x adds up: a plate held at 0.2 on one
    // corner, 10^6 nodes).
    const double loadNorm = GlobalNorm(load.data(), mine, comm_);
    const int maxIterations = system.MaxIterations();
    rest_.assign(mine, 0.0);
    protocol::Solved solved;
    Measures measures;
    // Only the backward error and the local residual decide; the plain residual is reported but
    // has no limit here.
    auto meets = [&](double margin) {
        return measures.backwardError <= margin * request.mostBackwardError &&
               measures.localResidual <= margin * request.mostLocalResidual;
    };
    double tolerance = request.firstTolerance > 0 ? request.firstTolerance : system.Tolerance();
    for (int attempt = 0; attempt < 6; ++attempt) {
        Check(HYPRE_PCGSetTol(cg_, tolerance), "PCGSetTol");
        // The runs share one iteration budget: with a limit of 500 and 180 used, the next run may
        // take 320.
        Check(HYPRE_PCGSetMaxIter(cg_, std::max(1, maxIterations - solved.iterations)),
              "PCGSetMaxIter");
        const HYPRE_Int code = HYPRE_ParCSRPCGSolve(cg_, A, b, x);
        // Not converging is told by the flag below; every other error is a
        // failure.
        if (code != 0 && !HYPRE_CheckError(code, HYPRE_ERROR_CONV))
            throw HypreFailure{DescribeHypre("PCG solve", code)};
        // A convergence error let through above would otherwise make the next Check throw.
        HYPRE_ClearAllErrors();
        HYPRE_Int used = 0, flag = 0;
        Check(HYPRE_PCGGetNumIterations(cg_, &used), "PCGGetNumIterations");
        Check(HYPRE_PCGGetConverged(cg_, &flag), "PCGGetConverged");
        solved.iterations += static_cast<int>(used);
        // rest = b - A x
        Check(HYPRE_IJVectorSetValues(r_, count, index.data(), load.data()), "IJVectorSetValues");
        // The product overwrites r, which is why the load is copied into it again for each run.
        Check(HYPRE_ParCSRMatrixMatvec(-1.0, A, x, 1.0, r), "ParCSRMatrixMatvec");
        Check(HYPRE_IJVectorGetValues(r_, count, index.data(), rest_.data()), "IJVectorGetValues");
        Check(HYPRE_IJVectorGetValues(x_, count, index.data(), guess.data()), "IJVectorGetValues");
        measures = Measure(system, load, guess, loadNorm);
        // Another run is pointless when CG itself did not converge, the residual is not finite,
        // the iterations are used up or the tolerance is at its floor.
        if (meets(kMargin) || !flag || !std::isfinite(measures.residual) ||
            solved.iterations >= maxIterations || tolerance <= 1e-16)
            break;
        // Tighter by what the measures miss, and at least by half.
        const double miss = std::max(measures.backwardError / request.mostBackwardError,
                                     measures.localResidual / request.mostLocalResidual) /
                            kMargin;
        // With a backward error of 4e-10 against a limit of 1e-10, miss is 4 / 0.5 = 8 and the
        // factor 0.5 / 8 = 0.0625, so 1e-12 becomes 6.25e-14. One step tightens by at most 10^4.
        tolerance = std::max(1e-16, tolerance * std::clamp(0.5 / miss, 1e-4, 0.5));
    }
    // The full limits count here: an answer at 0.8 of them missed the margin in the loop but is
    // still accepted, whatever CG's flag said.
    solved.converged = meets(1);
    solved.residual = measures.residual;
    solved.backwardError = measures.backwardError;
    solved.localResidual = measures.localResidual;
    return solved;
}

// The solvers go before the matrix and vectors they were set up with. Clearing the handles lets
// this be called again, or before any Build, without effect.
void HypreSolve::Release() {
    if (cg_) HYPRE_ParCSRPCGDestroy(cg_);
    if (amg_) HYPRE_BoomerAMGDestroy(amg_);
    if (A_) HYPRE_IJMatrixDestroy(A_);
    for (HYPRE_IJVector* v : {&b_, &x_, &r_})
        if (*v) HYPRE_IJVectorDestroy(*v);
    cg_ = amg_ = nullptr;
    A_ = nullptr;
    b_ = x_ = r_ = nullptr;
}

}  // namespace veltrex::solver
