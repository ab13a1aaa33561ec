#include "veltrex/ConductionSolver.h"

#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "veltrex/CholeskySolve.h"
#include "veltrex/Errors.h"
#include "veltrex/MultigridSolve.h"

namespace veltrex {

namespace {

// Element matrix of one linear triangle for conductivity k: k * area *
// grad(phi_i) . grad(phi_j).
struct ElementMatrix {
    double entry[3][3];
    double area;
};

ElementMatrix MakeElementMatrix(const meshdump::MeshNode* nodes, const meshdump::MeshTriangle& t,
                                double conductivity) {
    const meshdump::MeshNode& a = nodes[t.nodes[0]];
    const meshdump::MeshNode& b = nodes[t.nodes[1]];
    const meshdump::MeshNode& c = nodes[t.nodes[2]];
    // Gradients of the basis functions times twice the signed area.
    const double gx[3] = {b.y - c.y, c.y - a.y, a.y - b.y};
    const double gy[3] = {c.x - b.x, a.x - c.x, b.x - a.x};
    const double doubleArea = DoubleArea(a, b, c);
    ElementMatrix m;
    m.area = std::abs(doubleArea) / 2;
    const double scale = conductivity / (2 * std::abs(doubleArea));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.entry[i][j] = scale * (gx[i] * gx[j] + gy[i] * gy[j]);
    return m;
}

double SegmentLength(const meshdump::MeshNode* nodes, const std::int32_t (&ends)[2]) {
    const meshdump::MeshNode& a = nodes[ends[0]];
    const meshdump::MeshNode& b = nodes[ends[1]];
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Union-find over the nodes, to tell the connected parts of the mesh apart.
class NodeSets {
  public:
    explicit NodeSets(std::size_t count) : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), std::int32_t{0});
    }
    std::int32_t Find(std::int32_t node) {
        while (parent_[node] != node) {
            parent_[node] = parent_[parent_[node]];
            node = parent_[node];
        }
        return node;
    }
    void Join(std::int32_t a, std::int32_t b) { parent_[Find(a)] = Find(b); }

  private:
    std::vector<std::int32_t> parent_;
};

}  // namespace

std::int64_t ConductionSolver::DefaultIterativeFrom() {
    if (const char* text = std::getenv("VELTREX_ITERATIVE_FROM"); text && *text) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (*end == 0 && value >= 0) return value;
    }
    return CholeskySolve::HasTunedBlas() ? kIterativeFrom : kIterativeFromReferenceBlas;
}

// The linear system over the free nodes and the solver prepared for it.
struct ConductionSolver::System {
    std::vector<std::int32_t> unknown;  // per node: index among the free nodes, or -1
    std::int32_t unknowns = 0;
    // Node pairs of the convection segments that are in the pattern, in order.
    std::vector<std::pair<std::int32_t, std::int32_t>> convectionPairs;
    LowerMatrix matrix;
    Eigen::VectorXd load, solution;
    std::unique_ptr<LinearSolve> solve;
    Method method = Method::kNone;
    // What the prepared matrix was made of, to know when it can be reused.
    bool prepared = false;
    std::vector<double> conductivity;
    std::vector<double> coefficients;  // of the convection pairs

    // Position of entry (i, j) of the lower triangle in the values.
    double& At(std::int32_t i, std::int32_t j) {
        if (i < j) std::swap(i, j);
        const int* rows = matrix.innerIndexPtr();
        const int* first = rows + matrix.outerIndexPtr()[j];
        const int* last = rows + matrix.outerIndexPtr()[j + 1];
        // Columns are short: a handful of neighbours on a triangle mesh.
        const int* found = first;
        while (found != last && *found != i) ++found;
        return matrix.valuePtr()[found - rows];
    }
};

ConductionSolver::ConductionSolver(std::shared_ptr<const Mesh> mesh)
    : meshHeld_(std::move(mesh)), mesh_(*meshHeld_), iterativeFrom_(DefaultIterativeFrom()) {
    inTriangle_.assign(static_cast<std::size_t>(mesh_.tables.numNodes), 0);
    for (std::int32_t t = 0; t < mesh_.tables.numTriangles; ++t)
        for (std::int32_t node : mesh_.tables.triangles[t].nodes) inTriangle_[node] = 1;
}

ConductionSolver::~ConductionSolver() = default;

std::string ConductionSolver::DirectOrder() const {
    if (!system_ || system_->method != Method::kDirect) return {};
    return static_cast<const CholeskySolve&>(*system_->solve).OrderName();
}

int ConductionSolver::LastIterations() const {
    if (lastMethod_ != Method::kIterative) return 0;
    return static_cast<const MultigridSolve&>(*system_->solve).Iterations();
}

std::optional<std::string> ConductionSolver::CheckEveryPartHeld(const HeatProblem& problem) const {
    const auto& tables = mesh_.tables;
    if (tables.numTriangles == 0) return "the model has no meshed block";
    for (std::int32_t t = 0; t < tables.numTriangles; ++t)
        if (!(problem.conductivity[t] > 0) || !std::isfinite(problem.conductivity[t]))
            return "triangle " + std::to_string(t) + " has no valid conductivity";

    NodeSets parts(static_cast<std::size_t>(tables.numNodes));
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const auto& n = tables.triangles[t].nodes;
        parts.Join(n[0], n[1]);
        parts.Join(n[1], n[2]);
    }
    std::vector<char> held(static_cast<std::size_t>(tables.numNodes), 0);
    for (std::int32_t node = 0; node < tables.numNodes; ++node)
        if (inTriangle_[node] && !std::isnan(problem.fixedTemperature[node]))
            held[parts.Find(node)] = 1;
    for (const ConvectionSegment& segment : problem.convectionSegments)
        held[parts.Find(segment.nodes[0])] = 1;
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        if (inTriangle_[node] && !held[parts.Find(node)]) {
            const meshdump::MeshNode& p = tables.nodes[node];
            return "the part of the mesh at (" + FormatNumber(p.x) + ", " + FormatNumber(p.y) +
                   ") has neither a fixed temperature nor convection";
        }
    }
    return std::nullopt;
}

bool ConductionSolver::SamePattern(const HeatProblem& problem) const {
    if (!system_) return false;
    const auto& tables = mesh_.tables;
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        bool free = inTriangle_[node] && std::isnan(problem.fixedTemperature[node]);
        if (free != (system_->unknown[node] >= 0)) return false;
    }
    const auto& pairs = system_->convectionPairs;
    if (pairs.size() != problem.convectionSegments.size()) return false;
    for (std::size_t s = 0; s < pairs.size(); ++s)
        if (pairs[s] != std::pair{problem.convectionSegments[s].nodes[0],
                                  problem.convectionSegments[s].nodes[1]})
            return false;
    return true;
}

bool ConductionSolver::SameValues(const HeatProblem& problem) const {
    if (!system_->prepared || system_->conductivity != problem.conductivity) return false;
    for (std::size_t s = 0; s < problem.convectionSegments.size(); ++s)
        if (system_->coefficients[s] != problem.convectionSegments[s].coefficient) return false;
    return true;
}

std::optional<std::string> ConductionSolver::BuildPattern(const HeatProblem& problem) {
    system_.reset();
    auto system = std::make_unique<System>();
    const auto& tables = mesh_.tables;
    // The free nodes in node order: the direct solver finds its own order.
    system->unknown.assign(static_cast<std::size_t>(tables.numNodes), -1);
    for (std::int32_t node = 0; node < tables.numNodes; ++node)
        if (inTriangle_[node] && std::isnan(problem.fixedTemperature[node]))
            system->unknown[node] = system->unknowns++;
    for (const ConvectionSegment& segment : problem.convectionSegments)
        system->convectionPairs.emplace_back(segment.nodes[0], segment.nodes[1]);
    const std::vector<std::int32_t>& unknown = system->unknown;
    const std::int32_t n = system->unknowns;

    // Neighbours are nodes of a triangle side or of a convection segment.
    auto forEachPair = [&](auto&& visit) {
        for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
            const auto& v = tables.triangles[t].nodes;
            std::int32_t i = unknown[v[0]], j = unknown[v[1]], k = unknown[v[2]];
            if (i >= 0 && j >= 0) visit(i, j);
            if (j >= 0 && k >= 0) visit(j, k);
            if (k >= 0 && i >= 0) visit(k, i);
        }
        for (auto [a, b] : system->convectionPairs)
            if (unknown[a] >= 0 && unknown[b] >= 0) visit(unknown[a], unknown[b]);
    };

    // The lower triangle's pattern, column by column: the diagonal and every
    // free neighbour with a larger index. Columns are counted with repeats
    // first, filled, then sorted and made unique in place, so no pair list
    // of the whole mesh is ever held and the rows end up in the matrix
    // itself.
    std::vector<std::int64_t> start(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t j = 0; j < n; ++j) start[j + 1] = 1;
    forEachPair([&](std::int32_t i, std::int32_t j) { ++start[std::min(i, j) + 1]; });
    for (std::int32_t j = 0; j < n; ++j) start[j + 1] += start[j];
    std::vector<std::int32_t> rows(static_cast<std::size_t>(start[n]));
    {
        std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
        for (std::int32_t j = 0; j < n; ++j) rows[fill[j]++] = j;
        forEachPair(
            [&](std::int32_t i, std::int32_t j) { rows[fill[std::min(i, j)]++] = std::max(i, j); });
    }
    std::int64_t nonZeros = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        auto first = rows.begin() + start[j], last = rows.begin() + start[j + 1];
        std::sort(first, last);
        last = std::unique(first, last);
        const std::int64_t column = last - first;
        std::copy(first, last, rows.begin() + nonZeros);
        start[j] = nonZeros;
        nonZeros += column;
    }
    start[n] = nonZeros;
    if (nonZeros > std::numeric_limits<int>::max()) return "the mesh is too large to solve";

    LowerMatrix& matrix = system->matrix;
    matrix.resize(n, n);
    matrix.resizeNonZeros(static_cast<Eigen::Index>(nonZeros));
    std::copy(start.begin(), start.end(), matrix.outerIndexPtr());
    std::copy(rows.begin(), rows.begin() + nonZeros, matrix.innerIndexPtr());
    system->load.resize(n);
    system_ = std::move(system);
    return std::nullopt;
}

void ConductionSolver::FillValues(const HeatProblem& problem) {
    System& system = *system_;
    const auto& tables = mesh_.tables;
    const meshdump::MeshNode* nodes = tables.nodes.get();
    const std::vector<std::int32_t>& unknown = system.unknown;
    std::fill_n(system.matrix.valuePtr(), system.matrix.nonZeros(), 0.0);
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const meshdump::MeshTriangle& triangle = tables.triangles[t];
        ElementMatrix element = MakeElementMatrix(nodes, triangle, problem.conductivity[t]);
        for (int a = 0; a < 3; ++a) {
            std::int32_t i = unknown[triangle.nodes[a]];
            if (i < 0) continue;
            for (int b = a; b < 3; ++b) {
                std::int32_t j = unknown[triangle.nodes[b]];
                if (j >= 0) system.At(i, j) += element.entry[a][b];
            }
        }
    }
    system.coefficients.clear();
    for (const ConvectionSegment& segment : problem.convectionSegments) {
        system.coefficients.push_back(segment.coefficient);
        // h * length / 6 * [2 1; 1 2]
        const double w = segment.coefficient * SegmentLength(nodes, segment.nodes) / 6;
        std::int32_t i = unknown[segment.nodes[0]], j = unknown[segment.nodes[1]];
        if (i >= 0) system.At(i, i) += 2 * w;
        if (j >= 0) system.At(j, j) += 2 * w;
        if (i >= 0 && j >= 0) system.At(i, j) += w;
    }
    system.conductivity = problem.conductivity;
}

void ConductionSolver::AssembleLoad(const HeatProblem& problem) {
    const auto& tables = mesh_.tables;
    const meshdump::MeshNode* nodes = tables.nodes.get();
    const std::vector<std::int32_t>& unknown = system_->unknown;
    Eigen::VectorXd& load = system_->load;
    load.setZero();
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const meshdump::MeshTriangle& triangle = tables.triangles[t];
        const std::int32_t index[3] = {unknown[triangle.nodes[0]], unknown[triangle.nodes[1]],
                                       unknown[triangle.nodes[2]]};
        const bool allFree = index[0] >= 0 && index[1] >= 0 && index[2] >= 0;
        if (allFree && problem.source[t] == 0) continue;
        ElementMatrix element = MakeElementMatrix(nodes, triangle, problem.conductivity[t]);
        for (int a = 0; a < 3; ++a) {
            std::int32_t i = index[a];
            if (i < 0) continue;
            load[i] += problem.source[t] * element.area / 3;
            if (allFree) continue;
            // Fixed neighbours move to the right-hand side.
            for (int b = 0; b < 3; ++b) {
                double fixed = problem.fixedTemperature[triangle.nodes[b]];
                if (b != a && index[b] < 0 && !std::isnan(fixed))
                    load[i] -= element.entry[a][b] * fixed;
            }
        }
    }
    for (const FluxSegment& segment : problem.fluxSegments) {
        const double perNode = segment.density * SegmentLength(nodes, segment.nodes) / 2;
        for (std::int32_t node : segment.nodes)
            if (std::int32_t i = unknown[node]; i >= 0) load[i] += perNode;
    }
    for (const ConvectionSegment& segment : problem.convectionSegments) {
        const double length = SegmentLength(nodes, segment.nodes);
        const double perNode = segment.coefficient * segment.ambient * length / 2;
        for (int a = 0; a < 2; ++a) {
            std::int32_t i = unknown[segment.nodes[a]];
            if (i < 0) continue;
            load[i] += perNode;
            double fixed = problem.fixedTemperature[segment.nodes[1 - a]];
            if (unknown[segment.nodes[1 - a]] < 0 && !std::isnan(fixed))
                load[i] -= segment.coefficient * length / 6 * fixed;
        }
    }
}

ConductionSolver::Outcome ConductionSolver::Solve(const HeatProblem& problem) {
    const auto& tables = mesh_.tables;
    if (problem.conductivity.size() != static_cast<std::size_t>(tables.numTriangles) ||
        problem.source.size() != static_cast<std::size_t>(tables.numTriangles) ||
        problem.fixedTemperature.size() != static_cast<std::size_t>(tables.numNodes))
        throw std::invalid_argument("the heat problem does not fit the mesh");
    auto checkEnds = [&](const std::int32_t(&ends)[2]) {
        for (std::int32_t node : ends)
            if (node < 0 || node >= tables.numNodes || !inTriangle_[node])
                throw std::invalid_argument("a segment refers to a node on no triangle");
    };
    for (const FluxSegment& segment : problem.fluxSegments) checkEnds(segment.nodes);
    for (const ConvectionSegment& segment : problem.convectionSegments) {
        checkEnds(segment.nodes);
        if (!(segment.coefficient > 0))
            throw std::invalid_argument("a convection segment has no coefficient above 0");
    }
    lastMethod_ = Method::kNone;
    reusedFactor_ = reusedPattern_ = false;
    Outcome outcome;
    reusedPattern_ = SamePattern(problem);
    const bool sameValues = reusedPattern_ && SameValues(problem);
    // The same pattern and matrix values hold the same parts of the mesh as
    // the last solve found held.
    if (!sameValues) {
        if (auto reason = CheckEveryPartHeld(problem)) {
            outcome.reason = *reason;
            return outcome;
        }
    }
    if (!reusedPattern_) {
        if (auto reason = BuildPattern(problem)) {
            outcome.reason = *reason;
            return outcome;
        }
    }
    System& system = *system_;
    reusedFactor_ = sameValues;
    if (!reusedFactor_ && system.unknowns > 0) {
        system.prepared = false;
        FillValues(problem);
        if (!system.solve) {
            if (system.unknowns >= iterativeFrom_) {
                system.solve = std::make_unique<MultigridSolve>();
                system.method = Method::kIterative;
            } else {
                system.solve = std::make_unique<CholeskySolve>();
                system.method = Method::kDirect;
            }
        }
        if (auto reason = system.solve->Prepare(system.matrix)) {
            outcome.reason = *reason;
            return outcome;
        }
        system.prepared = true;
        // The last solution is no guess for another matrix.
        system.solution.setZero(system.unknowns);
    }
    if (system.unknowns > 0) {
        AssembleLoad(problem);
        if (system.solution.size() != system.unknowns) system.solution.setZero(system.unknowns);
        if (auto reason = system.solve->Solve(system.load, system.solution)) {
            system.solution.setZero(system.unknowns);
            outcome.reason = *reason;
            return outcome;
        }
        lastMethod_ = system.method;
    }
    outcome.temperature.resize(static_cast<std::size_t>(tables.numNodes));
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        std::int32_t i = system.unknown[node];
        outcome.temperature[node] = i >= 0 ? system.solution[i] : problem.fixedTemperature[node];
    }
    outcome.solved = true;
    return outcome;
}

}  // namespace veltrex
