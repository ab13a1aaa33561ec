#include "veltrex/ConductionSolver.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "veltrex/CholeskySolve.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/Parallel.h"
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

std::int64_t ConductionSolver::DefaultIterativeFrom() {
    if (const char* text = std::getenv("VELTREX_ITERATIVE_FROM"); text && *text) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (*end == 0 && value >= 0) return value;
    }
    return CholeskySolve::HasTunedBlas() ? kIterativeFrom : kIterativeFromReferenceBlas;
}

ConductionSolver::ConductionSolver(std::shared_ptr<const Mesh> mesh)
    : meshHeld_(std::move(mesh)),
      mesh_(*meshHeld_),
      points_(mesh_),
      iterativeFrom_(DefaultIterativeFrom()),
      threads_(UsableCores()) {}

ConductionSolver::~ConductionSolver() = default;

std::string ConductionSolver::DirectOrder() const {
    if (!system_ || system_->method != Method::kDirect) return {};
    return static_cast<const CholeskySolve&>(*system_->solve).OrderName();
}

const MultigridSolve* ConductionSolver::LastMultigrid() const {
    if (lastMethod_ != Method::kIterative) return nullptr;
    return &static_cast<const MultigridSolve&>(*system_->solve);
}

int ConductionSolver::LastIterations() const {
    if (lastMethod_ != Method::kIterative) return 0;
    return IterationsOf(*system_);
}

double ConductionSolver::LargestCoupling() const { return system_ ? system_->largestCoupling : 0; }

namespace {

// The problem's tables must fit the mesh: a fault here is the caller's.
void CheckFits(const HeatProblem& problem, const MeshPoints& points) {
    const auto& tables = points.GetMesh().tables;
    if (problem.conductivity.size() != static_cast<std::size_t>(tables.numTriangles) ||
        problem.source.size() != static_cast<std::size_t>(tables.numTriangles) ||
        problem.fixedTemperature.size() != static_cast<std::size_t>(points.Count()))
        throw std::invalid_argument("the heat problem does not fit the mesh");
    auto checkEnds = [&](const std::int32_t(&ends)[2]) {
        for (std::int32_t node : ends)
            if (node < 0 || node >= points.Count() || !points.OnTriangle(node))
                throw std::invalid_argument("a segment refers to a node on no triangle");
    };
    for (const FluxSegment& segment : problem.fluxSegments) checkEnds(segment.nodes);
    for (const ConvectionSegment& segment : problem.convectionSegments) {
        checkEnds(segment.nodes);
        if (!(segment.coefficient > 0) || !std::isfinite(segment.coefficient))
            throw std::invalid_argument("a convection segment has no finite coefficient above 0");
    }
    for (const PointSource& source : problem.pointSources)
        if (source.node < 0 || source.node >= points.Count() || !points.OnTriangle(source.node) ||
            !std::isfinite(source.power))
            throw std::invalid_argument(
                "a point source has no finite power at a node of a triangle");
}

std::vector<double> MatrixValuesOf(const TermList& terms) {
    std::vector<double> values;
    for (const auto& term : terms) term->AppendMatrixValues(values);
    return values;
}

}  // namespace

ConductionSolver::Outcome ConductionSolver::Solve(const HeatProblem& problem) {
    CheckFits(problem, points_);
    const TermList terms = MakeTerms(problem);
    lastMethod_ = Method::kNone;
    reusedFactor_ = reusedPattern_ = false;
    report_ = {};
    lastPhases_ = {};
    lastConditionBound_ = 0;
    Outcome outcome;
    auto refuse = [&](std::string reason) {
        outcome.reason = std::move(reason);
        return outcome;
    };
    const std::vector<double>& fixed = problem.fixedTemperature;
    reusedPattern_ = system_ && SamePattern(*system_, points_, fixed, terms);
    std::vector<double> matrixValues = MatrixValuesOf(terms);
    const bool sameValues =
        reusedPattern_ && system_->prepared && system_->matrixValues == matrixValues;
    // The same pattern and matrix values hold the same parts of the mesh as
    // the last solve found held.
    auto start = Clock::now();
    if (!sameValues) {
        if (auto reason = CheckSolvable(points_, terms, threads_)) return refuse(*reason);
    }
    lastPhases_.solvable = SecondsSince(start);
    start = Clock::now();
    if (!reusedPattern_) {
        if (auto reason = BuildPattern(points_, fixed, terms, threads_, system_))
            return refuse(*reason);
    }
    lastPhases_.pattern = SecondsSince(start);
    LinearSystem& system = *system_;
    system.threads = threads_;
    reusedFactor_ = sameValues;
    if (!reusedFactor_ && system.Size() > 0) {
        system.prepared = false;
        start = Clock::now();
        if (auto reason = ChooseMatrixUnit(mesh_, terms, system)) return refuse(*reason);
        AssembleMatrix(points_, terms, threads_, system);
        system.matrixValues = std::move(matrixValues);
        const auto scaleStart = Clock::now();
        if (auto reason = ScaleToUnitDiagonal(threads_, system)) return refuse(*reason);
        lastPhases_.scale = SecondsSince(scaleStart);
        lastPhases_.assemble = SecondsSince(start);
        start = Clock::now();
        system.conditionBound = IndicatorConditionBound(points_, system, threads_);
        lastPhases_.conditionBound = SecondsSince(start);
        if (system.conditionBound > kMostCondition)
            return refuse(IllConditioned(system.conditionBound));
        start = Clock::now();
        ChooseSolver(SolverChoice{iterativeFrom_, threads_}, system);
        lastPhases_.choose = SecondsSince(start);
        start = Clock::now();
        auto prepared = PrepareSolver(system, report_);
        lastPhases_.prepare = SecondsSince(start);
        if (prepared) return refuse(*prepared);
        system.prepared = true;
        // The last solution is no guess for another matrix.
        system.solution.setZero(system.Size());
    }
    lastConditionBound_ = system.conditionBound;
    if (system.Size() > 0) {
        const int lastExponent = system.loadExponent;
        start = Clock::now();
        ChooseLoadUnit(mesh_, terms, system);
        AssembleLoad(points_, fixed, terms, threads_, system);
        if (auto reason = ScaleLoad(system)) return refuse(*reason);
        lastPhases_.load = SecondsSince(start);
        if (system.solution.size() != system.Size()) system.solution.setZero(system.Size());
        // The last solution, in the new load's unit, is the first guess.
        for (Eigen::Index i = 0; i < system.solution.size(); ++i)
            system.solution[i] = std::ldexp(system.solution[i], lastExponent - system.loadExponent);
        start = Clock::now();
        auto solved = SolveVerified(system, report_);
        lastPhases_.solve = SecondsSince(start);
        if (auto reason = solved) {
            system.solution.setZero(system.Size());
            return refuse(*reason);
        }
        lastMethod_ = system.method;
    }
    lastConditionBound_ = system.conditionBound;
    start = Clock::now();
    if (auto reason = RecoverTemperatures(points_, system, fixed, outcome.temperature)) {
        system.solution.setZero(system.Size());
        return refuse(*reason);
    }
    lastPhases_.recover = SecondsSince(start);
    outcome.solved = true;
    return outcome;
}

}  // namespace veltrex
