/*
 * Turns heat problems on one mesh into temperatures and keeps the linear system between calls, so
 * that a repeated solve redoes only what changed. Solve goes through the checks, pattern, matrix,
 * scaling, choice and preparation of the solver, load, verified solution and recovery, in that
 * order. The same pattern saves building it again; the same matrix values as well let Solve go
 * straight to the load. The Last... methods and DirectOrder read the state that Solve left behind.
 */
#include "veltrex/ConductionSolver.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "veltrex/CholeskySolve.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/Parallel.h"
#include "veltrex/SolverPolicy.h"
#include "veltrex/engine/Assembly.h"
#include "veltrex/engine/Recovery.h"
#include "veltrex/engine/Scaling.h"
#include "veltrex/engine/Solvability.h"
#include "veltrex/engine/SolveStage.h"
#include "veltrex/engine/Verification.h"
#include "veltrex/terms/Terms.h"

namespace veltrex {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// The variable counts only when its whole text is a number of at least 0: "50000" is taken, while
// "50k" and "-1" fall through to the default. The default depends on the BLAS because the direct
// solver's speed does.
std::int64_t ConductionSolver::DefaultIterativeFrom() {
    if (const char* text = std::getenv("VELTREX_ITERATIVE_FROM"); text && *text) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (*end == 0 && value >= 0) return value;
    }
    return CholeskySolve::HasTunedBlas() ? kIterativeFrom : kIterativeFromReferenceBlas;
}

// The mesh must not be null, as it is dereferenced here. Members are initialised in the order of
// their declaration, so meshHeld_ has to be declared before mesh_, and mesh_ before points_.
ConductionSolver::ConductionSolver(std::shared_ptr<const Mesh> mesh)
    : meshHeld_(std::move(mesh)),
      mesh_(*meshHeld_),
      points_(mesh_),
      policy_(std::make_unique<SolverPolicy>(DefaultIterativeFrom())),
      threads_(UsableCores()) {}

ConductionSolver::~ConductionSolver() = default;

void ConductionSolver::SetIterativeFrom(std::int64_t unknowns) {
    policy_->SetIterativeFrom(unknowns);
}

std::string ConductionSolver::DirectOrder() const {
    if (!system_ || !system_->solve) return {};
    const auto* direct = dynamic_cast<const CholeskySolve*>(system_->solve.get());
    return direct ? direct->OrderName() : std::string();
}

// The method is set only at the end of a verified solve, which implies a system, so system_ needs
// no test of its own. The pointer belongs to that system and must not be kept across a later
// Solve.
const MultigridSolve* ConductionSolver::LastMultigrid() const {
    if (lastMethod_ != Method::kIterative || !system_->solve) return nullptr;
    return dynamic_cast<const MultigridSolve*>(system_->solve.get());
}

int ConductionSolver::LastIterations() const {
    if (lastMethod_ == Method::kNone || !system_->solve) return 0;
    return system_->solve->Iterations();
}

// A reused factor keeps the count of the solve that prepared it, so 0 is given for a call that did
// no such work itself.
int ConductionSolver::LastConditionSolves() const {
    return system_ && !reusedFactor_ ? system_->condition.solves : 0;
}

double ConductionSolver::LargestCoupling() const { return system_ ? system_->largestCoupling : 0; }

namespace {

// Joins the terms' values in the order of the list. Solve compares the result exactly with the
// last one, so a change in the last bit already counts as another matrix.
std::vector<double> MatrixValuesOf(const TermList& terms) {
    std::vector<double> values;
    for (const auto& term : terms) term->AppendMatrixValues(values);
    return values;
}

}  // namespace

void ConductionSolver::AssembleConstantFieldLoad(const HeatProblem& problem,
                                                 const MeshPoints& points,
                                                 const std::vector<double>* pointFixed,
                                                 LinearSystem& system) const {
    // The same problem with every temperature it gives at 1 and no heat
    // load, assembled in the unit 2^0 of temperatures.
    HeatProblem field = problem;
    std::fill(field.source.begin(), field.source.end(), 0.0);
    // NaN marks a free node and must stay: NaN, 350, 20 becomes NaN, 1, 1.
    for (double& t : field.fixedTemperature)
        if (!std::isnan(t)) t = 1;
    for (FluxSegment& segment : field.fluxSegments) segment.density = 0;
    for (ConvectionSegment& segment : field.convectionSegments) segment.ambient = 1;
    for (PointSource& source : field.pointSources) source.power = 0;
    for (FixedSegment& segment : field.fixedSegments) segment.temperature = 1;
    // At order 2 the fixed temperatures per point, the middles' among them.
    std::vector<double> fieldPointFixed;
    if (pointFixed) {
        fieldPointFixed = *pointFixed;
        for (double& t : fieldPointFixed)
            if (!std::isnan(t)) t = 1;
    }
    const std::vector<double>& fixed = pointFixed ? fieldPointFixed : field.fixedTemperature;
    const TermList terms = MakeTerms(field, pointFixed ? &fieldPointFixed : nullptr);
    // AssembleLoad and ScaleLoad work on the system's own load and exponent, so both are set aside
    // here and put back at the end.
    const int loadExponent = system.loadExponent;
    Eigen::VectorXd load = std::move(system.load);
    system.loadExponent = 0;
    system.load.setZero(system.Size());
    AssembleLoad(points, fixed, terms, threads_, system);
    if (ScaleLoad(system))
        system.constantLoad.resize(0);  // out of range: the verdict does without
    else
        system.constantLoad = std::move(system.load);
    system.load = std::move(load);
    system.loadExponent = loadExponent;
}

// Tables that do not fit the mesh throw; a problem that cannot be solved comes back with a reason
// instead. The system outlives a refusal, and its prepared flag tells the next call whether the
// matrix work can be used again.
ConductionSolver::Outcome ConductionSolver::Solve(const HeatProblem& problem) {
    // The problem's tables must fit the mesh: a fault here is the caller's.
    if (problem.order != 1 && problem.order != 2)
        throw std::invalid_argument("the order of the elements is neither 1 nor 2");
    if (problem.fixedTemperature.size() != static_cast<std::size_t>(points_.Count()))
        throw std::invalid_argument("the heat problem does not fit the mesh");
    for (const FixedSegment& segment : problem.fixedSegments)
        CheckEndsOnTriangles(points_, segment.nodes, 2, "a fixed segment");
    // Cleared before the first refusal, so that a refused call does not report figures of the one
    // before.
    lastMethod_ = Method::kNone;
    reusedFactor_ = reusedPattern_ = false;
    report_ = {};
    lastPhases_ = {};
    lastConditionBound_ = 0;
    Outcome outcome;
    // The bound counts three middles per triangle although neighbours share sides, so it is never
    // too low: two triangles on 4 nodes have 5 sides and 9 points, but count as 4 + 6 = 10. It is
    // summed in 64 bits, where it cannot overflow.
    if (problem.order == 2) {
        // The points' numbers must fit the matrix's indices.
        if (static_cast<std::int64_t>(mesh_.tables.numNodes) +
                3 * static_cast<std::int64_t>(mesh_.tables.numTriangles) >
            std::numeric_limits<std::int32_t>::max()) {
            outcome.reason = "the mesh is too large to solve with quadratic elements";
            return outcome;
        }
        // Depends on the mesh alone, so it is built for the first problem of order 2 and kept.
        if (!quadraticPoints_) quadraticPoints_ = std::make_unique<MeshPoints>(mesh_, threads_, 2);
    }
    const MeshPoints& points = problem.order == 2 ? *quadraticPoints_ : this->points_;
    // The fixed temperature of every point: the nodes', and at order 2 the
    // middles of fixed segments.
    std::vector<double> pointFixed;
    if (problem.order == 2) {
        pointFixed = problem.fixedTemperature;
        // Points are numbered nodes first, so growing the table keeps the nodes' temperatures in
        // place and leaves every middle free until a segment fixes it.
        pointFixed.resize(static_cast<std::size_t>(points.Count()), HeatProblem::kFree);
        for (const FixedSegment& segment : problem.fixedSegments) {
            const std::int32_t middle = points.MidPoint(segment.nodes[0], segment.nodes[1]);
            if (middle < 0) {
                outcome.reason = "the boundary segment between nodes " +
                                 std::to_string(segment.nodes[0]) + " and " +
                                 std::to_string(segment.nodes[1]) +
                                 " is no side of a triangle, which order 2 needs";
                return outcome;
            }
            // Only the middle is set here; the ends keep what fixedTemperature says. Where a side
            // is given twice, the later segment wins.
            pointFixed[middle] = segment.temperature;
        }
    }
    const TermList terms = MakeTerms(problem, problem.order == 2 ? &pointFixed : nullptr);
    for (const auto& term : terms) term->CheckFitsMesh(points);
    auto refuse = [&](std::string reason) {
        outcome.reason = std::move(reason);
        return outcome;
    };
    const std::vector<double>& fixed = problem.order == 2 ? pointFixed : problem.fixedTemperature;
    reusedPattern_ = system_ && SamePattern(*system_, points, fixed, terms);
    std::vector<double> matrixValues = MatrixValuesOf(terms);
    // Equal values alone are not enough: they are stored before scaling and preparation, so a call
    // refused after that leaves matching values without a usable solver. The prepared flag tells
    // the two apart.
    const bool sameValues =
        reusedPattern_ && system_->prepared && system_->matrixValues == matrixValues;
    // The same pattern and matrix values hold the same parts of the mesh as
    // the last solve found held.
    auto start = Clock::now();
    if (!sameValues) {
        if (auto reason = CheckSolvable(points, terms, threads_)) return refuse(*reason);
    }
    lastPhases_.solvable = SecondsSince(start);
    start = Clock::now();
    if (!reusedPattern_) {
        if (auto reason = BuildPattern(points, fixed, terms, threads_, system_))
            return refuse(*reason);
    }
    lastPhases_.pattern = SecondsSince(start);
    // Taken only now, because BuildPattern is handed system_ itself and may replace what it points
    // to.
    LinearSystem& system = *system_;
    system.threads = threads_;
    reusedFactor_ = sameValues;
    // With no unknowns, as when every point is fixed, there is nothing to assemble or solve:
    // control goes on to the recovery and lastMethod_ stays kNone.
    if (!reusedFactor_ && system.Size() > 0) {
        // Cleared before the matrix is touched, so that any refusal on the way to the end of this
        // block forces the next call to do the matrix again.
        system.prepared = false;
        start = Clock::now();
        if (auto reason = ChooseMatrixUnit(mesh_, terms, system)) return refuse(*reason);
        AssembleMatrix(points, terms, threads_, system);
        system.matrixValues = std::move(matrixValues);
        const auto scaleStart = Clock::now();
        if (auto reason = ScaleToUnitDiagonal(threads_, system)) return refuse(*reason);
        AssembleConstantFieldLoad(problem, points, problem.order == 2 ? &pointFixed : nullptr,
                                  system);
        // This span lies inside the one of assemble, so adding the two phases would count the
        // scaling twice.
        lastPhases_.scale = SecondsSince(scaleStart);
        lastPhases_.assemble = SecondsSince(start);
        start = Clock::now();
        system.conditionBound = IndicatorConditionBound(points, system, threads_);
        lastPhases_.conditionBound = SecondsSince(start);
        // Tested before a solver is chosen, which spares a hopeless matrix the cost of its
        // preparation.
        if (system.conditionBound > kMostCondition)
            return refuse(IllConditioned(system.conditionBound));
        start = Clock::now();
        ChooseSolver(*policy_, threads_, system);
        lastPhases_.choose = SecondsSince(start);
        start = Clock::now();
        auto prepared = PrepareSolver(*policy_, system, report_);
        lastPhases_.prepare = SecondsSince(start);
        if (prepared) return refuse(*prepared);
        system.prepared = true;
        // The last solution is no guess for another matrix.
        system.solution.setZero(system.Size());
    }
    lastConditionBound_ = system.conditionBound;
    if (system.Size() > 0) {
        // Read before ChooseLoadUnit sets a new one: the stored solution is in units of 2 to this
        // power. With 8 before and 10 now, a stored 2 becomes 2 * 2^-2 = 0.5, and both stand for
        // 512.
        const int lastExponent = system.loadExponent;
        start = Clock::now();
        ChooseLoadUnit(mesh_, terms, system);
        AssembleLoad(points, fixed, terms, threads_, system);
        if (auto reason = ScaleLoad(system)) return refuse(*reason);
        lastPhases_.load = SecondsSince(start);
        if (system.solution.size() != system.Size()) system.solution.setZero(system.Size());
        // The last solution, in the new load's unit, is the first guess.
        for (Eigen::Index i = 0; i < system.solution.size(); ++i)
            system.solution[i] = std::ldexp(system.solution[i], lastExponent - system.loadExponent);
        start = Clock::now();
        // The largest size of a fixed temperature, free points left out, goes to the verification
        // in the load's unit: from NaN, -40 and 25 it is 40, passed as 5 when the exponent is 3.
        double largestFixed = 0;
        for (double t : fixed)
            if (!std::isnan(t)) largestFixed = std::max(largestFixed, std::abs(t));
        auto solved = SolveVerified(*policy_, system,
                                    std::ldexp(largestFixed, -system.loadExponent), report_);
        lastPhases_.solve = SecondsSince(start);
        if (auto reason = solved) {
            // A rejected solution must not be the next first guess. The prepared flag is left as
            // it is, since the failure concerns this load.
            system.solution.setZero(system.Size());
            return refuse(*reason);
        }
        // Set only after a verified solution, so after a refusal LastIterations gives 0 and
        // LastMultigrid null.
        lastMethod_ = system.method;
    }
    // Read again because SolveVerified works on the system itself and may have changed the bound.
    lastConditionBound_ = system.conditionBound;
    start = Clock::now();
    if (auto reason = RecoverTemperatures(points, system, fixed, outcome.temperature)) {
        system.solution.setZero(system.Size());
        return refuse(*reason);
    }
    if (problem.order == 2) {
        const std::int32_t triangles = mesh_.tables.numTriangles;
        outcome.midSideTemperature.resize(3 * static_cast<std::size_t>(triangles));
        // The middles are copied out by triangle and side before the resize below cuts them off:
        // side 1 of triangle 2 goes to place 3 * 2 + 1 = 7. A side shared by two triangles appears
        // once for each.
        for (std::int32_t t = 0; t < triangles; ++t)
            for (int k = 0; k < 3; ++k)
                outcome.midSideTemperature[3 * static_cast<std::size_t>(t) + k] =
                    outcome.temperature[points.TrianglePoint(t, 3 + k)];
        outcome.temperature.resize(static_cast<std::size_t>(mesh_.tables.numNodes));
    }
    lastPhases_.recover = SecondsSince(start);
    // The only place that reports success; each refusal above returns before it.
    outcome.solved = true;
    return outcome;
}

}  // namespace veltrex
