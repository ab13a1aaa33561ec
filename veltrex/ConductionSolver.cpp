#include "veltrex/ConductionSolver.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "veltrex/Errors.h"
#include "veltrex/NestedDissection.h"

namespace veltrex {

namespace {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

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
    const double doubleArea = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    ElementMatrix m;
    m.area = std::abs(doubleArea) / 2;
    const double scale = conductivity / (2 * std::abs(doubleArea));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.entry[i][j] = scale * (gx[i] * gx[j] + gy[i] * gy[j]);
    return m;
}

double SegmentLength(const meshdump::MeshNode* nodes, const EdgeLoad& load) {
    const meshdump::MeshNode& a = nodes[load.nodes[0]];
    const meshdump::MeshNode& b = nodes[load.nodes[1]];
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

struct ConductionSolver::Factor {
    std::vector<std::int32_t> unknown;  // per node: index among the free nodes, or -1
    std::int32_t unknowns = 0;
    // What the matrix was made of, to know when it can be reused.
    std::vector<double> conductivity;
    std::vector<EdgeLoad> convection;  // loads with a coefficient, in order
    // The unknowns are numbered in fill-reducing order already.
    Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::NaturalOrdering<int>> cholesky;
};

ConductionSolver::ConductionSolver(const Mesh& mesh) : mesh_(mesh) {
    inTriangle_.assign(static_cast<std::size_t>(mesh.tables.numNodes), 0);
    for (std::int32_t t = 0; t < mesh.tables.numTriangles; ++t)
        for (std::int32_t node : mesh.tables.triangles[t].nodes) inTriangle_[node] = 1;
}

ConductionSolver::~ConductionSolver() = default;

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
    for (const EdgeLoad& load : problem.edgeLoads)
        if (load.coefficient > 0 && inTriangle_[load.nodes[0]] && inTriangle_[load.nodes[1]])
            held[parts.Find(load.nodes[0])] = 1;
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        if (inTriangle_[node] && !held[parts.Find(node)]) {
            const meshdump::MeshNode& p = tables.nodes[node];
            return "the part of the mesh at (" + FormatNumber(p.x) + ", " + FormatNumber(p.y) +
                   ") has neither a fixed temperature nor convection";
        }
    }
    return std::nullopt;
}

bool ConductionSolver::SameMatrixAsFactored(const HeatProblem& problem) const {
    if (!factor_ || factor_->conductivity != problem.conductivity) return false;
    const auto& tables = mesh_.tables;
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        bool free = inTriangle_[node] && std::isnan(problem.fixedTemperature[node]);
        if (free != (factor_->unknown[node] >= 0)) return false;
    }
    std::size_t next = 0;
    for (const EdgeLoad& load : problem.edgeLoads) {
        if (load.coefficient == 0) continue;
        if (next >= factor_->convection.size()) return false;
        const EdgeLoad& old = factor_->convection[next++];
        if (old.nodes[0] != load.nodes[0] || old.nodes[1] != load.nodes[1] ||
            old.coefficient != load.coefficient)
            return false;
    }
    return next == factor_->convection.size();
}

std::optional<std::string> ConductionSolver::AssembleAndFactor(const HeatProblem& problem) {
    factor_.reset();
    auto factor = std::make_unique<Factor>();
    const auto& tables = mesh_.tables;
    const meshdump::MeshNode* nodes = tables.nodes.get();
    factor->unknown.assign(static_cast<std::size_t>(tables.numNodes), -1);
    for (std::int32_t node = 0; node < tables.numNodes; ++node)
        if (inTriangle_[node] && std::isnan(problem.fixedTemperature[node]))
            factor->unknown[node] = factor->unknowns++;
    factor->conductivity = problem.conductivity;
    for (const EdgeLoad& load : problem.edgeLoads)
        if (load.coefficient != 0) factor->convection.push_back(load);
    std::vector<std::int32_t>& unknown = factor->unknown;
    const std::int32_t n = factor->unknowns;

    // Neighbours are nodes of a triangle side or of a convection segment.
    auto forEachPair = [&](auto&& visit) {
        for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
            const auto& v = tables.triangles[t].nodes;
            for (int k = 0; k < 3; ++k) visit(v[k], v[(k + 1) % 3]);
        }
        for (const EdgeLoad& load : factor->convection)
            if (inTriangle_[load.nodes[0]] && inTriangle_[load.nodes[1]])
                visit(load.nodes[0], load.nodes[1]);
    };

    // Renumber the free nodes in nested dissection order, which keeps the
    // factor of a mesh matrix much sparser than the node order does.
    {
        NodeGraph graph;
        graph.start.assign(static_cast<std::size_t>(n) + 1, 0);
        forEachPair([&](std::int32_t a, std::int32_t b) {
            std::int32_t i = unknown[a], j = unknown[b];
            if (i >= 0 && j >= 0) {
                ++graph.start[i + 1];
                ++graph.start[j + 1];
            }
        });
        for (std::int32_t i = 0; i < n; ++i) graph.start[i + 1] += graph.start[i];
        graph.neighbours.resize(static_cast<std::size_t>(graph.start[n]));
        std::vector<std::int64_t> next(graph.start.begin(), graph.start.end() - 1);
        forEachPair([&](std::int32_t a, std::int32_t b) {
            std::int32_t i = unknown[a], j = unknown[b];
            if (i >= 0 && j >= 0) {
                graph.neighbours[next[i]++] = j;
                graph.neighbours[next[j]++] = i;
            }
        });
        next = {};
        graph.x.resize(static_cast<std::size_t>(n));
        graph.y.resize(static_cast<std::size_t>(n));
        std::vector<std::int32_t> nodeOf(static_cast<std::size_t>(n));
        for (std::int32_t node = 0; node < tables.numNodes; ++node)
            if (unknown[node] >= 0) {
                nodeOf[unknown[node]] = node;
                graph.x[unknown[node]] = nodes[node].x;
                graph.y[unknown[node]] = nodes[node].y;
            }
        std::vector<std::int32_t> order = NestedDissectionOrder(graph);
        for (std::int32_t position = 0; position < n; ++position)
            unknown[nodeOf[order[position]]] = position;
    }

    // The lower triangle's pattern, column by column: the diagonal and every
    // free neighbour with a larger index. Columns are counted with repeats
    // first, then sorted and made unique, so no pair list of the whole mesh
    // is ever held.
    std::vector<std::int64_t> start(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t j = 0; j < n; ++j) start[j + 1] = 1;
    forEachPair([&](std::int32_t a, std::int32_t b) {
        std::int32_t i = unknown[a], j = unknown[b];
        if (i >= 0 && j >= 0) ++start[std::min(i, j) + 1];
    });
    for (std::int32_t j = 0; j < n; ++j) start[j + 1] += start[j];
    std::vector<std::int32_t> rows(static_cast<std::size_t>(start[n]));
    std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
    for (std::int32_t j = 0; j < n; ++j) rows[fill[j]++] = j;
    forEachPair([&](std::int32_t a, std::int32_t b) {
        std::int32_t i = unknown[a], j = unknown[b];
        if (i >= 0 && j >= 0) rows[fill[std::min(i, j)]++] = std::max(i, j);
    });
    fill.clear();
    fill.shrink_to_fit();

    SparseMatrix matrix(n, n);
    std::int64_t nonZeros = 0;
    std::vector<int> outer(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t j = 0; j < n; ++j) {
        auto first = rows.begin() + start[j], last = rows.begin() + start[j + 1];
        std::sort(first, last);
        last = std::unique(first, last);
        std::copy(first, last, rows.begin() + nonZeros);
        nonZeros += last - first;
        outer[j + 1] = static_cast<int>(nonZeros);
    }
    if (nonZeros > std::numeric_limits<int>::max()) return "the mesh is too large to solve";
    matrix.resizeNonZeros(static_cast<Eigen::Index>(nonZeros));
    std::copy(outer.begin(), outer.end(), matrix.outerIndexPtr());
    std::copy(rows.begin(), rows.begin() + nonZeros, matrix.innerIndexPtr());
    std::fill(matrix.valuePtr(), matrix.valuePtr() + nonZeros, 0.0);
    rows.clear();
    rows.shrink_to_fit();

    int* outerIndex = matrix.outerIndexPtr();
    int* innerIndex = matrix.innerIndexPtr();
    double* values = matrix.valuePtr();
    auto add = [&](std::int32_t i, std::int32_t j, double value) {
        if (i < j) std::swap(i, j);
        for (int p = outerIndex[j]; p < outerIndex[j + 1]; ++p)
            if (innerIndex[p] == i) {
                values[p] += value;
                return;
            }
    };
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const meshdump::MeshTriangle& triangle = tables.triangles[t];
        ElementMatrix element = MakeElementMatrix(nodes, triangle, problem.conductivity[t]);
        for (int a = 0; a < 3; ++a) {
            std::int32_t i = unknown[triangle.nodes[a]];
            if (i < 0) continue;
            for (int b = a; b < 3; ++b) {
                std::int32_t j = unknown[triangle.nodes[b]];
                if (j >= 0) add(i, j, element.entry[a][b]);
            }
        }
    }
    for (const EdgeLoad& load : factor->convection) {
        if (!inTriangle_[load.nodes[0]] || !inTriangle_[load.nodes[1]]) continue;
        // h * length / 6 * [2 1; 1 2]
        const double w = load.coefficient * SegmentLength(nodes, load) / 6;
        std::int32_t i = unknown[load.nodes[0]], j = unknown[load.nodes[1]];
        if (i >= 0) add(i, i, 2 * w);
        if (j >= 0) add(j, j, 2 * w);
        if (i >= 0 && j >= 0) add(i, j, w);
    }

    if (n > 0) {
        factor->cholesky.compute(matrix);
        if (factor->cholesky.info() != Eigen::Success)
            return "the matrix of the problem cannot be factored";
        const auto& diagonal = factor->cholesky.vectorD();
        if (!(diagonal.minCoeff() > 0) || !diagonal.allFinite())
            return "the matrix of the problem is not positive definite";
    }
    factor_ = std::move(factor);
    return std::nullopt;
}

std::vector<double> ConductionSolver::AssembleLoad(const HeatProblem& problem) const {
    const auto& tables = mesh_.tables;
    const meshdump::MeshNode* nodes = tables.nodes.get();
    const std::vector<std::int32_t>& unknown = factor_->unknown;
    std::vector<double> load(static_cast<std::size_t>(factor_->unknowns), 0.0);
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const meshdump::MeshTriangle& triangle = tables.triangles[t];
        ElementMatrix element = MakeElementMatrix(nodes, triangle, problem.conductivity[t]);
        for (int a = 0; a < 3; ++a) {
            std::int32_t i = unknown[triangle.nodes[a]];
            if (i < 0) continue;
            load[i] += problem.source[t] * element.area / 3;
            // Fixed neighbours move to the right-hand side.
            for (int b = 0; b < 3; ++b) {
                double fixed = problem.fixedTemperature[triangle.nodes[b]];
                if (b != a && unknown[triangle.nodes[b]] < 0 && !std::isnan(fixed))
                    load[i] -= element.entry[a][b] * fixed;
            }
        }
    }
    for (const EdgeLoad& edge : problem.edgeLoads) {
        if (!inTriangle_[edge.nodes[0]] || !inTriangle_[edge.nodes[1]]) continue;
        const double length = SegmentLength(nodes, edge);
        const double perNode = (edge.flux + edge.coefficient * edge.ambient) * length / 2;
        for (int a = 0; a < 2; ++a) {
            std::int32_t i = unknown[edge.nodes[a]];
            if (i < 0) continue;
            load[i] += perNode;
            double fixed = problem.fixedTemperature[edge.nodes[1 - a]];
            if (unknown[edge.nodes[1 - a]] < 0 && !std::isnan(fixed))
                load[i] -= edge.coefficient * length / 6 * fixed;
        }
    }
    return load;
}

ConductionSolver::Outcome ConductionSolver::Solve(const HeatProblem& problem) {
    const auto& tables = mesh_.tables;
    if (problem.conductivity.size() != static_cast<std::size_t>(tables.numTriangles) ||
        problem.source.size() != static_cast<std::size_t>(tables.numTriangles) ||
        problem.fixedTemperature.size() != static_cast<std::size_t>(tables.numNodes))
        throw std::invalid_argument("the heat problem does not fit the mesh");
    for (const EdgeLoad& load : problem.edgeLoads)
        for (std::int32_t node : load.nodes)
            if (node < 0 || node >= tables.numNodes)
                throw std::invalid_argument("an edge load refers to a node outside the mesh");
    Outcome outcome;
    if (auto reason = CheckEveryPartHeld(problem)) {
        outcome.reason = *reason;
        return outcome;
    }
    reusedFactor_ = SameMatrixAsFactored(problem);
    if (!reusedFactor_) {
        if (auto reason = AssembleAndFactor(problem)) {
            outcome.reason = *reason;
            return outcome;
        }
    }
    std::vector<double> load = AssembleLoad(problem);
    Eigen::VectorXd solution;
    if (factor_->unknowns > 0) {
        solution = factor_->cholesky.solve(
            Eigen::Map<const Eigen::VectorXd>(load.data(), static_cast<Eigen::Index>(load.size())));
        if (factor_->cholesky.info() != Eigen::Success || !solution.allFinite()) {
            outcome.reason = "the solution is not finite";
            return outcome;
        }
    }
    outcome.temperature.assign(static_cast<std::size_t>(tables.numNodes),
                               std::numeric_limits<double>::quiet_NaN());
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        std::int32_t i = factor_->unknown[node];
        outcome.temperature[node] = i >= 0 ? solution[i] : problem.fixedTemperature[node];
    }
    outcome.solved = true;
    return outcome;
}

}  // namespace veltrex
