#include "veltrex/engine/Assembly.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veltrex/Parallel.h"

namespace veltrex {

namespace {

std::vector<std::pair<std::int32_t, std::int32_t>> CouplingsOf(const TermList& terms) {
    std::vector<std::pair<std::int32_t, std::int32_t>> couplings;
    for (const auto& term : terms)
        term->ForEachCoupling(
            [&](std::int32_t a, std::int32_t b) { couplings.emplace_back(a, b); });
    return couplings;
}

constexpr int kCorners = MeshPoints::kPointsPerTriangle;

TermUnits UnitsOf(const LinearSystem& system) {
    TermUnits units;
    units.matrixExponent = system.matrixExponent;
    units.loadExponent = system.loadExponent;
    units.sourceExponent = -system.matrixExponent - system.loadExponent;
    return units;
}

}  // namespace

bool SamePattern(const LinearSystem& system, const MeshPoints& points,
                 const std::vector<double>& fixedTemperature, const TermList& terms) {
    return system.unknowns.SameAs(points, fixedTemperature) &&
           system.couplings == CouplingsOf(terms);
}

std::optional<std::string> BuildPattern(const MeshPoints& points,
                                        const std::vector<double>& fixedTemperature,
                                        const TermList& terms, int threads,
                                        std::unique_ptr<LinearSystem>& result) {
    result.reset();
    auto system = std::make_unique<LinearSystem>();
    system->unknowns = Unknowns(points, fixedTemperature);
    system->couplings = CouplingsOf(terms);
    const Unknowns& unknowns = system->unknowns;
    const std::int32_t n = unknowns.Count();
    const std::int32_t triangles = points.GetMesh().tables.numTriangles;

    // Neighbours are points of a triangle or of a term's coupling; the
    // triangles on the threads, each part its own range of them.
    auto forEachTrianglePair = [&](std::int64_t begin, std::int64_t end, auto&& visit) {
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t) {
            std::int32_t index[kCorners];
            for (int k = 0; k < kCorners; ++k) index[k] = unknowns.Of(points.TrianglePoint(t, k));
            for (int k = 0; k < kCorners; ++k) {
                const std::int32_t i = index[k], j = index[(k + 1) % kCorners];
                if (i >= 0 && j >= 0) visit(i, j);
            }
        }
    };
    auto forEachCouplingPair = [&](auto&& visit) {
        for (auto [a, b] : system->couplings)
            if (unknowns.Of(a) >= 0 && unknowns.Of(b) >= 0) visit(unknowns.Of(a), unknowns.Of(b));
    };

    // The lower triangle's pattern, column by column: the diagonal and every
    // free neighbour with a larger index. Columns are counted with repeats
    // first, filled, then sorted and made unique in place, so no pair list
    // of the whole mesh is ever held and the rows end up in the matrix
    // itself. The threads count and fill by atomic steps, in no fixed order
    // within a column; the sort puts every column in the one order.
    std::vector<std::int64_t> start(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t j = 0; j < n; ++j) start[j + 1] = 1;
    ParallelParts(triangles, threads, [&](std::int64_t begin, std::int64_t end, bool shared) {
        forEachTrianglePair(begin, end, [&](std::int32_t i, std::int32_t j) {
            CountUp(start[std::min(i, j) + 1], shared);
        });
    });
    forEachCouplingPair([&](std::int32_t i, std::int32_t j) { ++start[std::min(i, j) + 1]; });
    for (std::int32_t j = 0; j < n; ++j) start[j + 1] += start[j];
    std::vector<std::int32_t> rows(static_cast<std::size_t>(start[n]));
    {
        std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
        for (std::int32_t j = 0; j < n; ++j) rows[fill[j]++] = j;
        ParallelParts(triangles, threads, [&](std::int64_t begin, std::int64_t end, bool shared) {
            forEachTrianglePair(begin, end, [&](std::int32_t i, std::int32_t j) {
                rows[TakeNext(fill[std::min(i, j)], shared)] = std::max(i, j);
            });
        });
        forEachCouplingPair(
            [&](std::int32_t i, std::int32_t j) { rows[fill[std::min(i, j)]++] = std::max(i, j); });
    }
    // Each column sorted and made unique on its own thread's range, then
    // copied to its place in the matrix: the columns do not depend on each
    // other, so the pattern is the same whatever the number of threads.
    std::vector<std::int32_t> length(static_cast<std::size_t>(n));
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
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
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j)
            std::copy_n(rows.begin() + start[j], length[j], inner + outer[j]);
    });
    system->load.resize(n);
    result = std::move(system);
    return std::nullopt;
}

void AssembleMatrix(const MeshPoints& points, const TermList& terms, int threads,
                    LinearSystem& system) {
    const Unknowns& unknowns = system.unknowns;
    const TermUnits units = UnitsOf(system);
    std::vector<const HeatTerm*> triangleTerms;
    for (const auto& term : terms)
        if (term->HasTriangleMatrix()) triangleTerms.push_back(term.get());

    std::fill_n(system.matrix.valuePtr(), system.matrix.nonZeros(), 0.0);
    ParallelFor(system.Size(), threads, [&](std::int64_t begin, std::int64_t end) {
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j) {
            const std::int32_t point = unknowns.PointOf(j);
            for (const std::int32_t t : points.TrianglesAt(point)) {
                TriangleEntries entries;
                for (const HeatTerm* term : triangleTerms)
                    term->AddTriangleMatrix(points, units, t, entries);
                const int a = points.LocalIndex(t, point);
                for (int b = 0; b < kCorners; ++b) {
                    const std::int32_t i = unknowns.Of(points.TrianglePoint(t, b));
                    if (i >= j) system.At(i, j) += entries.matrix[a][b];
                }
            }
        }
    });
    for (const auto& term : terms) {
        if (!term->HasBoundary()) continue;
        term->ForEachBoundary(points, units, [&](const BoundaryEntries& entries) {
            if (!entries.hasMatrix) return;
            std::int32_t index[2];
            for (int a = 0; a < entries.count; ++a) index[a] = unknowns.Of(entries.points[a]);
            for (int a = 0; a < entries.count; ++a)
                if (index[a] >= 0) system.At(index[a], index[a]) += entries.matrix[a][a];
            if (entries.count == 2 && index[0] >= 0 && index[1] >= 0)
                system.At(index[0], index[1]) += entries.matrix[0][1];
        });
    }
}

void AssembleLoad(const MeshPoints& points, const std::vector<double>& fixedTemperature,
                  const TermList& terms, int threads, LinearSystem& system) {
    const Unknowns& unknowns = system.unknowns;
    const TermUnits units = UnitsOf(system);
    std::vector<const HeatTerm*> matrixTerms, loadTerms;
    for (const auto& term : terms) {
        if (term->HasTriangleMatrix()) matrixTerms.push_back(term.get());
        if (term->HasTriangleLoad()) loadTerms.push_back(term.get());
    }
    auto temperature = [&](double t) { return units.Temperature(t); };

    Eigen::VectorXd& load = system.load;
    load.setZero();
    ParallelFor(system.Size(), threads, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = static_cast<std::int32_t>(begin); i < end; ++i) {
            const std::int32_t point = unknowns.PointOf(i);
            for (const std::int32_t t : points.TrianglesAt(point)) {
                std::int32_t index[kCorners];
                bool allFree = true;
                for (int k = 0; k < kCorners; ++k) {
                    index[k] = unknowns.Of(points.TrianglePoint(t, k));
                    allFree = allFree && index[k] >= 0;
                }
                TriangleEntries entries;
                for (const HeatTerm* term : loadTerms)
                    term->AddTriangleLoad(points, units, t, entries);
                const int a = points.LocalIndex(t, point);
                load[i] += entries.load[a];
                if (allFree) continue;
                // Fixed neighbours move to the right-hand side.
                for (const HeatTerm* term : matrixTerms)
                    term->AddTriangleMatrix(points, units, t, entries);
                for (int b = 0; b < kCorners; ++b) {
                    const double fixed = fixedTemperature[points.TrianglePoint(t, b)];
                    if (b != a && index[b] < 0 && !std::isnan(fixed))
                        load[i] -= entries.matrix[a][b] * temperature(fixed);
                }
            }
        }
    });
    for (const auto& term : terms) {
        if (!term->HasBoundary()) continue;
        term->ForEachBoundary(points, units, [&](const BoundaryEntries& entries) {
            for (int a = 0; a < entries.count; ++a) {
                const std::int32_t i = unknowns.Of(entries.points[a]);
                if (i < 0) continue;
                load[i] += entries.load[a];
                if (entries.count != 2 || !entries.hasMatrix) continue;
                const std::int32_t other = entries.points[1 - a];
                const double fixed = fixedTemperature[other];
                if (unknowns.Of(other) < 0 && !std::isnan(fixed))
                    load[i] -= entries.matrix[a][1 - a] * temperature(fixed);
            }
        });
    }
}

}  // namespace veltrex
