#include "veltrex/ConductionSolver.h"

#include <Eigen/SparseCore>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "veltrex/CholeskySolve.h"
#include "veltrex/Errors.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/Parallel.h"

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
    std::vector<std::int32_t> node;     // per free node: its node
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

    // The matrix is assembled from conductivities and coefficients times
    // 2^-matrixExponent, then scaled on both sides by the powers of two in
    // rowScale to a diagonal in [1, 4). Powers of two scale every operation
    // of the solve exactly, so they keep the numbers in range without
    // changing a bit of the answer.
    int matrixExponent = 0;
    int largestExponent = 0;  // of the largest conductivity or coefficient times size
    Eigen::VectorXd rowScale;
    // The matrix the solver is given: the one scaled to a unit diagonal
    // (held in "matrix") for the direct solver; for multigrid, which a
    // diagonal scaling slows down (22 iterations became 53 on a plate of
    // 10^5 nodes), the same matrix scaled by one power of two throughout,
    // held in "matrix" as well: relative[i] is the unit-diagonal scale of
    // row i over that one, all ones for the direct solver.
    Eigen::VectorXd relative;
    double largestDiagonal = 0;  // of the unit-diagonal matrix
    // Powers of two between the smallest and the largest assembled diagonal.
    int diagonalSpread = 0;
    // The load is assembled times 2^-loadExponent; the solution comes back
    // in the same unit.
    int loadExponent = 0;
    double largestCoupling = 0;  // a_ij / sqrt(a_ii a_jj) for i != j, the largest
    double matrixNorm = 0;       // of the scaled matrix, its largest row sum
    double conditionBound = 1;   // of the scaled matrix, from the matrix alone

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
    : meshHeld_(std::move(mesh)),
      mesh_(*meshHeld_),
      iterativeFrom_(DefaultIterativeFrom()),
      threads_(UsableCores()) {
    const auto& tables = mesh_.tables;
    inTriangle_.assign(static_cast<std::size_t>(tables.numNodes), 0);
    // The triangles at each node, in ascending order: each node's sums are
    // then made in the order of a single pass over the triangles.
    trianglesStart_.assign(static_cast<std::size_t>(tables.numNodes) + 1, 0);
    for (std::int32_t t = 0; t < tables.numTriangles; ++t)
        for (std::int32_t node : tables.triangles[t].nodes) {
            inTriangle_[node] = 1;
            ++trianglesStart_[node + 1];
        }
    for (std::int32_t node = 0; node < tables.numNodes; ++node)
        trianglesStart_[node + 1] += trianglesStart_[node];
    trianglesAtNode_.resize(static_cast<std::size_t>(trianglesStart_.back()));
    std::vector<std::int64_t> fill(trianglesStart_.begin(), trianglesStart_.end() - 1);
    for (std::int32_t t = 0; t < tables.numTriangles; ++t)
        for (std::int32_t node : tables.triangles[t].nodes) trianglesAtNode_[fill[node]++] = t;
}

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
    return LastIterationsOf(*system_);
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
        if (inTriangle_[node] && std::isnan(problem.fixedTemperature[node])) {
            system->unknown[node] = system->unknowns++;
            system->node.push_back(node);
        }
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
    // Each column sorted and made unique on its own thread's range, then
    // copied to its place in the matrix: the columns do not depend on each
    // other, so the pattern is the same whatever the number of threads.
    std::vector<std::int32_t> length(static_cast<std::size_t>(n));
    ParallelFor(n, threads_, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) {
            auto first = rows.begin() + start[j], last = rows.begin() + start[j + 1];
            std::sort(first, last);
            length[j] = static_cast<std::int32_t>(std::unique(first, last) - first);
        }
    });
    std::int64_t nonZeros = 0;
    for (std::int32_t j = 0; j < n; ++j) nonZeros += length[j];
    if (nonZeros > std::numeric_limits<int>::max()) return "the mesh is too large to solve";

    LowerMatrix& matrix = system->matrix;
    matrix.resize(n, n);
    matrix.resizeNonZeros(static_cast<Eigen::Index>(nonZeros));
    int* outer = matrix.outerIndexPtr();
    outer[0] = 0;
    for (std::int32_t j = 0; j < n; ++j) outer[j + 1] = outer[j] + length[j];
    int* inner = matrix.innerIndexPtr();
    ParallelFor(n, threads_, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j)
            std::copy_n(rows.begin() + start[j], length[j], inner + outer[j]);
    });
    system->load.resize(n);
    system_ = std::move(system);
    return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The exponent of a power of four near value: 4^(e/2) <= value < 4^(e/2 + 1).
int EvenExponent(double value) {
    const int e = std::ilogb(value);
    return e - (e & 1);
}

// Nonzero and of full precision.
bool IsNormal(double value) { return std::isnormal(value); }

}  // namespace

std::optional<std::string> ConductionSolver::FillValues(const HeatProblem& problem) {
    System& system = *system_;
    const auto& tables = mesh_.tables;
    const meshdump::MeshNode* nodes = tables.nodes.get();
    const std::vector<std::int32_t>& unknown = system.unknown;

    // The unit of the matrix: the middle between the smallest and the
    // largest of the conductivities and of the convection coefficients times
    // the mesh's size, so that both ends stay far inside the range of
    // numbers.
    int largest = std::numeric_limits<int>::min(), smallest = std::numeric_limits<int>::max();
    auto include = [&](int e) {
        largest = std::max(largest, e);
        smallest = std::min(smallest, e);
    };
    for (double k : problem.conductivity) include(std::ilogb(k));
    const int sizeExponent = std::ilogb(mesh_.Size());
    for (const ConvectionSegment& segment : problem.convectionSegments)
        include(std::ilogb(segment.coefficient) + sizeExponent);
    const char* const span =
        "the conductivities and convection coefficients of the problem differ by too many "
        "orders of magnitude to be solved together";
    if (largest - smallest > kWidestSpanExponent) return span;
    int exponent = largest / 2 + smallest / 2;
    exponent -= exponent & 1;
    system.matrixExponent = exponent;
    system.largestExponent = largest;
    std::vector<double> conductivity(problem.conductivity.size());
    for (std::size_t t = 0; t < conductivity.size(); ++t) {
        conductivity[t] = std::ldexp(problem.conductivity[t], -exponent);
        if (!IsNormal(conductivity[t])) return span;
    }

    // Column by column, each column's entries summed over the triangles at
    // its node in ascending order: the same sums, in the same order, as one
    // pass over the triangles, whatever the number of threads.
    std::fill_n(system.matrix.valuePtr(), system.matrix.nonZeros(), 0.0);
    ParallelFor(system.unknowns, threads_, [&](std::int64_t begin, std::int64_t end) {
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j) {
            const std::int32_t node = system.node[j];
            for (std::int64_t k = trianglesStart_[node]; k < trianglesStart_[node + 1]; ++k) {
                const std::int32_t t = trianglesAtNode_[k];
                const meshdump::MeshTriangle& triangle = tables.triangles[t];
                const ElementMatrix element = MakeElementMatrix(nodes, triangle, conductivity[t]);
                const int a = triangle.nodes[0] == node ? 0 : triangle.nodes[1] == node ? 1 : 2;
                for (int b = 0; b < 3; ++b) {
                    const std::int32_t i = unknown[triangle.nodes[b]];
                    if (i >= j) system.At(i, j) += element.entry[a][b];
                }
            }
        }
    });
    system.coefficients.clear();
    for (const ConvectionSegment& segment : problem.convectionSegments) {
        system.coefficients.push_back(segment.coefficient);
        const double coefficient = std::ldexp(segment.coefficient, -exponent);
        if (!IsNormal(coefficient)) return span;
        // h * length / 6 * [2 1; 1 2]
        const double w = coefficient * SegmentLength(nodes, segment.nodes) / 6;
        std::int32_t i = unknown[segment.nodes[0]], j = unknown[segment.nodes[1]];
        if (i >= 0) system.At(i, i) += 2 * w;
        if (j >= 0) system.At(j, j) += 2 * w;
        if (i >= 0 && j >= 0) system.At(i, j) += w;
    }
    system.conductivity = problem.conductivity;

    // Both sides scaled to a diagonal in [1, 4).
    LowerMatrix& matrix = system.matrix;
    const std::int32_t n = system.unknowns;
    system.rowScale.resize(n);
    int smallestDiagonal = std::numeric_limits<int>::max(), largestDiagonal = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        // The diagonal comes first in its column: rows are sorted.
        const double diagonal = matrix.valuePtr()[matrix.outerIndexPtr()[j]];
        if (!IsNormal(diagonal) || diagonal < 0 || !std::isfinite(diagonal)) return span;
        system.rowScale[j] = std::ldexp(1.0, -EvenExponent(diagonal) / 2);
        smallestDiagonal = std::min(smallestDiagonal, std::ilogb(diagonal));
        largestDiagonal =
            j == 0 ? std::ilogb(diagonal) : std::max(largestDiagonal, std::ilogb(diagonal));
    }
    // Column by column on the threads: each entry is scaled on its own, and
    // the largest coupling of the ranges is the same whichever thread found
    // it. A column reads the unscaled diagonals of the columns below it, so
    // the diagonals are scaled after all off-diagonal entries.
    double largestCoupling = 0;
    std::mutex couplingLock;
    ParallelFor(n, threads_, [&](std::int64_t begin, std::int64_t end) {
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
    for (std::int32_t j = 0; j < n; ++j)
        matrix.valuePtr()[matrix.outerIndexPtr()[j]] *= system.rowScale[j] * system.rowScale[j];
    system.largestCoupling = largestCoupling;
    system.relative.setOnes(n);
    system.diagonalSpread = n > 0 ? largestDiagonal - smallestDiagonal : 0;
    system.largestDiagonal = 0;
    for (std::int32_t j = 0; j < n; ++j)
        system.largestDiagonal =
            std::max(system.largestDiagonal, matrix.valuePtr()[matrix.outerIndexPtr()[j]]);
    // The largest row sum of magnitudes, which bounds the 2-norm of the
    // symmetric matrix.
    std::vector<double> rowSums(static_cast<std::size_t>(n), 0.0);
    for (std::int32_t j = 0; j < n; ++j) {
        const int first = matrix.outerIndexPtr()[j], last = matrix.outerIndexPtr()[j + 1];
        rowSums[j] += std::abs(matrix.valuePtr()[first]);
        for (int k = first + 1; k < last; ++k) {
            const double magnitude = std::abs(matrix.valuePtr()[k]);
            rowSums[j] += magnitude;
            rowSums[matrix.innerIndexPtr()[k]] += magnitude;
        }
    }
    system.matrixNorm = rowSums.empty() ? 0 : *std::max_element(rowSums.begin(), rowSums.end());
    return std::nullopt;
}

std::optional<std::string> ConductionSolver::AssembleLoad(const HeatProblem& problem) {
    System& system = *system_;
    const auto& tables = mesh_.tables;
    const meshdump::MeshNode* nodes = tables.nodes.get();
    const std::vector<std::int32_t>& unknown = system.unknown;

    // The unit of the load: the largest term it can have, bounded from the
    // inputs (in long double, whose range holds any product of them).
    const int matrixExponent = system.matrixExponent;
    const long double size = mesh_.Size();
    long double bound = 0;
    for (double q : problem.source)
        bound = std::max(bound, std::fabs((long double)q) * size * size);
    for (double t : problem.fixedTemperature)
        if (!std::isnan(t))
            bound = std::max(bound, std::ldexp(std::fabs((long double)t), system.largestExponent));
    for (const FluxSegment& segment : problem.fluxSegments)
        bound = std::max(bound, std::fabs((long double)segment.density) * size);
    for (const ConvectionSegment& segment : problem.convectionSegments)
        bound = std::max(bound, (long double)segment.coefficient * size *
                                    std::fabs((long double)segment.ambient));
    int exponent = bound > 0 ? static_cast<int>(std::ilogb(bound)) - matrixExponent : 0;
    system.loadExponent = exponent;
    // Each value in the unit 2^(matrixExponent + exponent), or 2^exponent for
    // temperatures, which the scaled matrix multiplies.
    const int sourceExponent = -matrixExponent - exponent;
    auto temperature = [&](double t) { return std::ldexp(t, -exponent); };

    // Node by node over the triangles at the node in ascending order, as for
    // the matrix.
    Eigen::VectorXd& load = system.load;
    load.setZero();
    ParallelFor(system.unknowns, threads_, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = static_cast<std::int32_t>(begin); i < end; ++i) {
            const std::int32_t node = system.node[i];
            for (std::int64_t k = trianglesStart_[node]; k < trianglesStart_[node + 1]; ++k) {
                const std::int32_t t = trianglesAtNode_[k];
                const meshdump::MeshTriangle& triangle = tables.triangles[t];
                const std::int32_t index[3] = {unknown[triangle.nodes[0]],
                                               unknown[triangle.nodes[1]],
                                               unknown[triangle.nodes[2]]};
                const bool allFree = index[0] >= 0 && index[1] >= 0 && index[2] >= 0;
                if (allFree && problem.source[t] == 0) continue;
                const ElementMatrix element = MakeElementMatrix(
                    nodes, triangle, std::ldexp(problem.conductivity[t], -matrixExponent));
                const double source = std::ldexp(problem.source[t], sourceExponent);
                const int a = triangle.nodes[0] == node ? 0 : triangle.nodes[1] == node ? 1 : 2;
                load[i] += source * element.area / 3;
                if (allFree) continue;
                // Fixed neighbours move to the right-hand side.
                for (int b = 0; b < 3; ++b) {
                    const double fixed = problem.fixedTemperature[triangle.nodes[b]];
                    if (b != a && index[b] < 0 && !std::isnan(fixed))
                        load[i] -= element.entry[a][b] * temperature(fixed);
                }
            }
        }
    });
    for (const FluxSegment& segment : problem.fluxSegments) {
        const double perNode =
            std::ldexp(segment.density, sourceExponent) * SegmentLength(nodes, segment.nodes) / 2;
        for (std::int32_t node : segment.nodes)
            if (std::int32_t i = unknown[node]; i >= 0) load[i] += perNode;
    }
    for (const ConvectionSegment& segment : problem.convectionSegments) {
        const double length = SegmentLength(nodes, segment.nodes);
        const double coefficient = std::ldexp(segment.coefficient, -matrixExponent);
        const double perNode = coefficient * temperature(segment.ambient) * length / 2;
        for (int a = 0; a < 2; ++a) {
            std::int32_t i = unknown[segment.nodes[a]];
            if (i < 0) continue;
            load[i] += perNode;
            double fixed = problem.fixedTemperature[segment.nodes[1 - a]];
            if (unknown[segment.nodes[1 - a]] < 0 && !std::isnan(fixed))
                load[i] -= coefficient * length / 6 * temperature(fixed);
        }
    }
    if (!load.allFinite()) return "the loads of the problem are too large for numbers";
    load = load.cwiseProduct(system.rowScale).cwiseQuotient(system.relative);
    return std::nullopt;
}

namespace {

// How far a solution x of the scaled system D A D x = D b is off:
//  - relative: ||r|| / ||b|| for the residual r of the scaled system, in
//    norms that do not overflow; reported, but for a matrix of condition c
//    rounding alone leaves it near c * 1e-16, so it is no measure of itself;
//  - backward: ||r|| / (||A|| ||x|| + ||b||), the relative change of the
//    matrix and load that x solves exactly, near 1e-16 for a stable solve;
//  - local: the largest residual of an unscaled row divided by the row's
//    diagonal, the change of that node's temperature that would balance it
//    alone, relative to the largest temperature. The norms of the scaled
//    system can hide a whole region whose rows are small beside others
//    (nodes held by strong convection next to conducting ones).
// All are 0 for b = 0 and x = 0, and infinite when they cannot be told.
struct Accuracy {
    double relative = 0, backward = 0, local = 0;
    bool Trusted(double mostBackward, double mostLocal) const {
        return backward <= mostBackward && local <= mostLocal;
    }
};

// Of the solution x of matrix * x = load, where relative scales the
// system to the unit diagonal one (rows and unknowns) and rowScale that one
// to temperatures.
Accuracy Measure(const LowerMatrix& matrix, double matrixNorm, const Eigen::VectorXd& rowScale,
                 const Eigen::VectorXd& relative, const Eigen::VectorXd& load,
                 const Eigen::VectorXd& x, Eigen::VectorXd& residual) {
    constexpr double kUnknown = std::numeric_limits<double>::infinity();
    residual = load - matrix.selfadjointView<Eigen::Lower>() * x;
    Accuracy accuracy;
    const double loadNorm = load.cwiseProduct(relative).stableNorm();
    const double residualNorm = residual.cwiseProduct(relative).stableNorm();
    const double scale = matrixNorm * x.cwiseQuotient(relative).stableNorm() + loadNorm;
    accuracy.relative = loadNorm > 0 ? residualNorm / loadNorm : residualNorm == 0 ? 0 : kUnknown;
    accuracy.backward = scale > 0 ? residualNorm / scale : residualNorm == 0 ? 0 : kUnknown;
    double largestTemperature = 0, largestLocal = 0;
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        const double unitX = x[i] / relative[i], unitResidual = residual[i] * relative[i];
        const double unitDiagonal =
            matrix.valuePtr()[matrix.outerIndexPtr()[i]] * relative[i] * relative[i];
        largestTemperature = std::max(largestTemperature, std::abs(unitX * rowScale[i]));
        largestLocal = std::max(largestLocal, std::abs(unitResidual) * rowScale[i] / unitDiagonal);
    }
    if (largestTemperature == 0)
        accuracy.local = largestLocal == 0 ? 0 : kUnknown;
    else
        accuracy.local = largestLocal / largestTemperature;
    for (double* measure : {&accuracy.relative, &accuracy.backward, &accuracy.local})
        if (std::isnan(*measure)) *measure = kUnknown;
    return accuracy;
}

// The memory the system could give a direct factor: what it reports
// available.
double AvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0;
    while (meminfo >> key >> kilobytes) {
        if (key == "MemAvailable:") return kilobytes * 1024;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::numeric_limits<double>::infinity();  // not known: let the factor try
}

std::string Gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

std::string Scientific(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", value);
    return text;
}

}  // namespace

double ConductionSolver::IndicatorConditionBound() const {
    // For a set S of nodes, v = 1 on S in the unscaled unknowns: the
    // smallest eigenvalue is at most v'Av / v'v and the largest at least the
    // largest diagonal entry. The sets: each block label's free nodes and
    // all free nodes of the mesh. A block held only weakly (by weak
    // convection, or through a far poorer conductor) shows here.
    const System& system = *system_;
    const LowerMatrix& matrix = system.matrix;
    const auto& tables = mesh_.tables;
    const std::int32_t n = system.unknowns;
    // The block labels of each free node, in a short list per node.
    std::vector<std::int32_t> start(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::int32_t> labels;
    {
        std::vector<std::vector<std::int32_t>> ofNode;  // only for nodes of several labels
        std::vector<std::int32_t> first(static_cast<std::size_t>(n), -1);
        std::vector<std::int32_t> extra(static_cast<std::size_t>(n), -1);
        for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
            const std::int32_t label = tables.triangles[t].label;
            for (std::int32_t node : tables.triangles[t].nodes) {
                const std::int32_t i = system.unknown[node];
                if (i < 0 || first[i] == label) continue;
                if (first[i] < 0) {
                    first[i] = label;
                    continue;
                }
                if (extra[i] < 0) {
                    extra[i] = static_cast<std::int32_t>(ofNode.size());
                    ofNode.emplace_back();
                }
                auto& more = ofNode[extra[i]];
                if (std::find(more.begin(), more.end(), label) == more.end()) more.push_back(label);
            }
        }
        for (std::int32_t i = 0; i < n; ++i)
            start[i + 1] = start[i] + 1 +
                           (extra[i] >= 0 ? static_cast<std::int32_t>(ofNode[extra[i]].size()) : 0);
        labels.resize(static_cast<std::size_t>(start[n]));
        for (std::int32_t i = 0; i < n; ++i) {
            std::int32_t k = start[i];
            labels[k++] = first[i];
            if (extra[i] >= 0)
                for (std::int32_t label : ofNode[extra[i]]) labels[k++] = label;
        }
    }
    const std::size_t labelCount = mesh_.labelNames.size();
    std::vector<double> quadratic(labelCount + 1, 0.0), squares(labelCount + 1, 0.0);
    const std::size_t all = labelCount;  // the set of every free node
    double largestDiagonal = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        const double vj = 1 / system.rowScale[j];
        const int first = matrix.outerIndexPtr()[j], last = matrix.outerIndexPtr()[j + 1];
        largestDiagonal = std::max(largestDiagonal, matrix.valuePtr()[first]);
        for (std::int32_t k = start[j]; k < start[j + 1]; ++k) squares[labels[k]] += vj * vj;
        squares[all] += vj * vj;
        for (int e = first; e < last; ++e) {
            const int i = matrix.innerIndexPtr()[e];
            const double term = matrix.valuePtr()[e] * vj / system.rowScale[i] * (i == j ? 1 : 2);
            quadratic[all] += term;
            for (std::int32_t a = start[j]; a < start[j + 1]; ++a)
                for (std::int32_t b = start[i]; b < start[i + 1]; ++b)
                    if (labels[a] == labels[b]) quadratic[labels[a]] += term;
        }
    }
    double bound = 1;
    for (std::size_t set = 0; set <= labelCount; ++set) {
        if (squares[set] == 0) continue;
        const double rayleigh = quadratic[set] / squares[set];
        bound = std::max(bound, rayleigh > 0 ? largestDiagonal / rayleigh
                                             : std::numeric_limits<double>::infinity());
    }
    return bound;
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
        if (!(segment.coefficient > 0) || !std::isfinite(segment.coefficient))
            throw std::invalid_argument("a convection segment has no finite coefficient above 0");
    }
    lastMethod_ = Method::kNone;
    reusedFactor_ = reusedPattern_ = false;
    lastResidual_ = lastBackwardError_ = lastLocalResidual_ = 0;
    lastPhases_ = {};
    lastConditionBound_ = 0;
    fellBack_ = false;
    Outcome outcome;
    auto refuse = [&](std::string reason) {
        outcome.reason = std::move(reason);
        return outcome;
    };
    reusedPattern_ = SamePattern(problem);
    const bool sameValues = reusedPattern_ && SameValues(problem);
    // The same pattern and matrix values hold the same parts of the mesh as
    // the last solve found held.
    if (!sameValues) {
        if (auto reason = CheckEveryPartHeld(problem)) return refuse(*reason);
    }
    if (!reusedPattern_) {
        if (auto reason = BuildPattern(problem)) return refuse(*reason);
    }
    System& system = *system_;
    reusedFactor_ = sameValues;
    if (!reusedFactor_ && system.unknowns > 0) {
        system.prepared = false;
        auto start = Clock::now();
        if (auto reason = FillValues(problem)) return refuse(*reason);
        lastPhases_.assemble = SecondsSince(start);
        start = Clock::now();
        system.conditionBound = IndicatorConditionBound();
        lastPhases_.conditionBound = SecondsSince(start);
        if (system.conditionBound > kMostCondition)
            return refuse(IllConditioned(system.conditionBound));
        if (!system.solve) {
            // Multigrid only for large systems that look like a good mesh's:
            // strong positive couplings (obtuse angles) are where it slows
            // down most, and the direct factor then wins.
            if (system.unknowns >= iterativeFrom_ &&
                system.largestCoupling <= kIterativeCouplingLimit &&
                system.diagonalSpread <= kIterativeDiagonalSpread) {
                system.solve = std::make_unique<MultigridSolve>();
                system.method = Method::kIterative;
            } else {
                system.solve = std::make_unique<CholeskySolve>();
                system.method = Method::kDirect;
            }
        }
        if (system.method == Method::kIterative) ScaleForMultigrid(system);
        start = Clock::now();
        auto prepared = PrepareSolver(system);
        lastPhases_.prepare = SecondsSince(start);
        if (prepared) return refuse(*prepared);
        system.prepared = true;
        // The last solution is no guess for another matrix.
        system.solution.setZero(system.unknowns);
    }
    lastConditionBound_ = system.conditionBound;
    if (system.unknowns > 0) {
        const int lastExponent = system.loadExponent;
        auto start = Clock::now();
        if (auto reason = AssembleLoad(problem)) return refuse(*reason);
        lastPhases_.load = SecondsSince(start);
        if (system.solution.size() != system.unknowns) system.solution.setZero(system.unknowns);
        // The last solution, in the new load's unit, is the first guess.
        for (Eigen::Index i = 0; i < system.solution.size(); ++i)
            system.solution[i] = std::ldexp(system.solution[i], lastExponent - system.loadExponent);
        start = Clock::now();
        auto solved = SolveVerified(system);
        lastPhases_.solve = SecondsSince(start);
        if (auto reason = solved) {
            system.solution.setZero(system.unknowns);
            return refuse(*reason);
        }
        lastMethod_ = system.method;
    }
    lastConditionBound_ = system.conditionBound;
    outcome.temperature.resize(static_cast<std::size_t>(tables.numNodes));
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        std::int32_t i = system.unknown[node];
        outcome.temperature[node] =
            i >= 0 ? std::ldexp(system.solution[i] / system.relative[i] * system.rowScale[i],
                                system.loadExponent)
                   : problem.fixedTemperature[node];
        if (!std::isfinite(outcome.temperature[node]) && inTriangle_[node]) {
            system.solution.setZero(system.unknowns);
            outcome.temperature.clear();
            return refuse("the temperatures of the problem are too large for numbers (beyond " +
                          Scientific(std::numeric_limits<double>::max()) + ")");
        }
    }
    outcome.solved = true;
    return outcome;
}

std::string ConductionSolver::IllConditioned(double bound) {
    return "the problem is too ill-conditioned for a trusted answer (condition number at least " +
           Scientific(bound) +
           "): a part of the model is held too weakly by its fixed temperatures and convection, "
           "or its conductivities differ too much";
}

std::optional<std::string> ConductionSolver::PrepareSolver(System& system) {
    if (system.method == Method::kIterative) {
        // The solver program takes an answer on this solver's own limits,
        // measured on the same unit-diagonal system.
        static_cast<MultigridSolve&>(*system.solve)
            .SetAcceptance({kMostBackwardError, kMostLocalResidual, system.relative});
        if (auto reason = system.solve->Prepare(system.matrix))
            return FallBackToDirect(system, *reason);
        return std::nullopt;
    }
    auto& direct = static_cast<CholeskySolve&>(*system.solve);
    if (auto reason = direct.Analyse(system.matrix)) return reason;
    if (auto reason = direct.Prepare(system.matrix)) return reason;
    return CheckFactorCondition(system);
}

std::optional<std::string> ConductionSolver::CheckFactorCondition(System& system) {
    auto& direct = static_cast<CholeskySolve&>(*system.solve);
    system.conditionBound = std::max(system.conditionBound, direct.PivotRatio());
    // One solve more: for a matrix whose inverse has no negative entry, as
    // the heat problem's has on meshes without obtuse angles, ||A^-1 e|| over
    // ||e|| is close to the inverse's norm.
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(system.unknowns);
    Eigen::VectorXd probe;
    if (auto reason = direct.Solve(ones.cwiseQuotient(system.relative), probe)) return reason;
    system.conditionBound =
        std::max(system.conditionBound, system.largestDiagonal *
                                            probe.cwiseQuotient(system.relative).stableNorm() /
                                            ones.stableNorm());
    if (!(system.conditionBound <= kMostCondition)) return IllConditioned(system.conditionBound);
    return std::nullopt;
}

std::optional<std::string> ConductionSolver::FallBackToDirect(System& system,
                                                              const std::string& why) {
    // Whatever happens, the multigrid hierarchy is of no more use; without
    // a solver the next solve prepares one afresh.
    UndoMultigridScale(system);
    system.solve.reset();
    system.prepared = false;
    auto direct = std::make_unique<CholeskySolve>();
    if (auto reason = direct->Analyse(system.matrix)) return why + "; " + *reason;
    const double needed = direct->FactorBytes(), available = AvailableBytes();
    if (needed > available)
        return why + ", and the direct solver would need " + Gigabytes(needed) + " with " +
               Gigabytes(available) + " available";
    if (auto reason = direct->Prepare(system.matrix)) return why + "; " + *reason;
    system.solve = std::move(direct);
    system.method = Method::kDirect;
    system.prepared = true;
    fellBack_ = true;
    return CheckFactorCondition(system);
}

std::optional<std::string> ConductionSolver::SolveVerified(System& system) {
    Eigen::VectorXd residual;
    auto solve = [&]() -> std::optional<std::string> {
        return system.solve->Solve(system.load, system.solution);
    };
    auto measure = [&] {
        return Measure(system.matrix, system.matrixNorm, system.rowScale, system.relative,
                       system.load, system.solution, residual);
    };
    const bool guessed = system.solution.size() > 0 && !system.solution.isZero(0);
    std::optional<std::string> failure = solve();
    Accuracy accuracy;
    if (!failure) accuracy = measure();
    auto trusted = [&] { return accuracy.Trusted(kMostBackwardError, kMostLocalResidual); };
    if (system.method == Method::kIterative && guessed && (failure || !trusted())) {
        // Started from the last solution, multigrid can stall at a residual
        // that it reaches from zero (2e-12 against 2.3e-13 after a SetValue
        // on 10^6 nodes): once more from zero before the direct factor.
        system.solution.setZero(system.unknowns);
        failure = solve();
        if (!failure) accuracy = measure();
    }
    if (system.method == Method::kIterative && (failure || !trusted())) {
        const std::string why =
            "the iterative solver " +
            (failure ? "failed: " + *failure
                     : "did not reach its accuracy (relative residual " +
                           Scientific(accuracy.relative) + ", local " + Scientific(accuracy.local) +
                           " after " + std::to_string(LastIterationsOf(system)) + " iterations)");
        if (auto reason = FallBackToDirect(system, why)) return reason;
        system.solution.setZero(system.unknowns);
        failure = solve();
        if (!failure) accuracy = measure();
    }
    if (failure) return failure;
    if (system.method == Method::kDirect &&
        !accuracy.Trusted(kRefineBackwardAbove, kRefineLocalAbove) &&
        std::isfinite(accuracy.backward) && std::isfinite(accuracy.local)) {
        // One step of refinement with the same factor.
        Eigen::VectorXd correction;
        if (auto reason = system.solve->Solve(residual, correction)) return reason;
        system.solution += correction;
        accuracy = measure();
    }
    lastResidual_ = accuracy.relative;
    lastBackwardError_ = accuracy.backward;
    lastLocalResidual_ = accuracy.local;
    if (!trusted())
        return "the solve did not reach its accuracy (backward error " +
               Scientific(accuracy.backward) + ", local residual " + Scientific(accuracy.local) +
               ")";
    // The answer itself bounds the inverse's norm from below.
    const double loadNorm = system.load.cwiseProduct(system.relative).stableNorm();
    if (loadNorm > 0)
        system.conditionBound =
            std::max(system.conditionBound,
                     system.largestDiagonal *
                         system.solution.cwiseQuotient(system.relative).stableNorm() / loadNorm);
    if (!(system.conditionBound <= kMostCondition)) return IllConditioned(system.conditionBound);
    return std::nullopt;
}

void ConductionSolver::ScaleForMultigrid(System& system) {
    LowerMatrix& matrix = system.matrix;
    const std::int32_t n = system.unknowns;
    // One power of two for every row: the largest assembled diagonal, which
    // is the unit-diagonal one over rowScale squared, to [1, 4).
    double largest = 0;
    for (std::int32_t j = 0; j < n; ++j)
        largest = std::max(largest, matrix.valuePtr()[matrix.outerIndexPtr()[j]] /
                                        (system.rowScale[j] * system.rowScale[j]));
    const double uniform = std::ldexp(1.0, -EvenExponent(largest) / 2);
    for (std::int32_t j = 0; j < n; ++j) system.relative[j] = system.rowScale[j] / uniform;
    for (std::int32_t j = 0; j < n; ++j)
        for (int k = matrix.outerIndexPtr()[j]; k < matrix.outerIndexPtr()[j + 1]; ++k)
            matrix.valuePtr()[k] /= system.relative[j] * system.relative[matrix.innerIndexPtr()[k]];
}

void ConductionSolver::UndoMultigridScale(System& system) {
    LowerMatrix& matrix = system.matrix;
    const std::int32_t n = system.unknowns;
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

double ConductionSolver::LargestCoupling() const { return system_ ? system_->largestCoupling : 0; }

int ConductionSolver::LastIterationsOf(const System& system) {
    if (system.method != Method::kIterative) return 0;
    return static_cast<const MultigridSolve&>(*system.solve).Iterations();
}

}  // namespace veltrex
