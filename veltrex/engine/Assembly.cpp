/*
 * Builds the sparsity pattern of the lower-triangle matrix over the free points, then fills its
 * values and the load. BuildPattern comes first, since both assembling functions write into the
 * storage it sizes; SamePattern tells whether an existing system can keep that storage. Each
 * unknown gathers its own row or column from the triangles at its point, so threads never write
 * the same entry. Triangles shared by several unknowns are therefore evaluated once for each of
 * them. Boundary elements follow on the calling thread.
 */
#include "veltrex/engine/Assembly.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "veltrex/Parallel.h"

namespace veltrex {

namespace {

// Pairs are kept as the terms give them, in point numbers, with duplicates and fixed points
// included. BuildPattern filters them later, so the stored list stays comparable with a fresh one.
std::vector<std::pair<std::int32_t, std::int32_t>> CouplingsOf(const TermList& terms) {
    std::vector<std::pair<std::int32_t, std::int32_t>> couplings;
    for (const auto& term : terms)
        term->ForEachCoupling(
            [&](std::int32_t a, std::int32_t b) { couplings.emplace_back(a, b); });
    return couplings;
}

// A load is a coefficient times a temperature, so its exponent is the sum of theirs. With
// matrixExponent 4 and loadExponent 10, sourceExponent is -14, and a source lands in the same unit
// as a matrix entry times a scaled temperature.
TermUnits UnitsOf(const LinearSystem& system) {
    TermUnits units;
    units.matrixExponent = system.matrixExponent;
    units.loadExponent = system.loadExponent;
    units.sourceExponent = -system.matrixExponent - system.loadExponent;
    return units;
}

}  // namespace

// The couplings are compared as ordered lists: the same pairs in another order count as a
// different pattern and merely cost a rebuild.
bool SamePattern(const LinearSystem& system, const MeshPoints& points,
                 const std::vector<double>& fixedTemperature, const TermList& terms) {
    return system.unknowns.SameAs(points, fixedTemperature) &&
           system.couplings == CouplingsOf(terms);
}

std::optional<std::string> BuildPattern(const MeshPoints& points,
                                        const std::vector<double>& fixedTemperature,
                                        const TermList& terms, int threads,
                                        std::unique_ptr<LinearSystem>& result) {
    // Cleared first, so that the early return below leaves the caller with no system, not an older
    // one.
    result.reset();
    auto system = std::make_unique<LinearSystem>();
    system->unknowns = Unknowns(points, fixedTemperature, threads);
    system->couplings = CouplingsOf(terms);
    const Unknowns& unknowns = system->unknowns;
    const std::int32_t n = unknowns.Count();

    // The lower triangle's pattern, column by column: the diagonal and every
    // free neighbour with a larger index, the neighbours being the other
    // points of the triangles at the column's point and the points a term
    // couples to it. Each column is made on its own from the triangles at
    // its point, once to count and once to fill, sorted: the pattern is the
    // same whatever the number of threads, and no list of the whole mesh's
    // pairs is held.
    std::vector<std::int64_t> couplingStart(static_cast<std::size_t>(n) + 1, 0);
    // A counting sort groups the couplings by their smaller unknown. Column j's partners are
    // coupled[couplingStart[j]] up to couplingStart[j + 1]. For n = 4 and the pairs (0,2), (2,0),
    // (1,3), the starts become 0, 2, 3, 3, 3 and coupled holds 2, 2, 3; the duplicate 2 goes when
    // the column is made.
    std::vector<std::int32_t> coupled;
    {
        auto forEachCouplingPair = [&](auto&& visit) {
            for (auto [a, b] : system->couplings)
                if (unknowns.Of(a) >= 0 && unknowns.Of(b) >= 0)
                    visit(unknowns.Of(a), unknowns.Of(b));
        };
        forEachCouplingPair(
            [&](std::int32_t i, std::int32_t j) { ++couplingStart[std::min(i, j) + 1]; });
        // Counts were stored one place late, so this running sum turns them into starts, with the
        // total in the last place.
        for (std::int32_t j = 0; j < n; ++j) couplingStart[j + 1] += couplingStart[j];
        coupled.resize(static_cast<std::size_t>(couplingStart[n]));
        // A moving copy of the starts: couplingStart itself must stay intact for the column
        // lookups.
        std::vector<std::int64_t> fill(couplingStart.begin(), couplingStart.end() - 1);
        forEachCouplingPair([&](std::int32_t i, std::int32_t j) {
            coupled[fill[std::min(i, j)]++] = std::max(i, j);
        });
    }
    const int kCorners = points.PointsPerTriangle();
    auto column = [&](std::int32_t j, std::vector<std::int32_t>& rows) {
        rows.clear();
        rows.push_back(j);
        for (const std::int32_t t : points.TrianglesAt(unknowns.PointOf(j)))
            for (int k = 0; k < kCorners; ++k) {
                const std::int32_t i = unknowns.Of(points.TrianglePoint(t, k));
                // A point without an unknown has a negative index, so this one test drops fixed
                // points, the diagonal itself and the upper triangle.
                if (i > j) rows.push_back(i);
            }
        for (std::int64_t c = couplingStart[j]; c < couplingStart[j + 1]; ++c)
            if (coupled[c] > j) rows.push_back(coupled[c]);
        // The diagonal j is smaller than every other row, so it can stay in front while the rest
        // is sorted. The scaling relies on finding it first in its column. Neighbours shared by
        // two triangles appear twice until unique removes them.
        std::sort(rows.begin() + 1, rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    };
    std::vector<std::int32_t> length(static_cast<std::size_t>(n));
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        std::vector<std::int32_t> rows;
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j) {
            column(j, rows);
            length[j] = static_cast<std::int32_t>(rows.size());
        }
    });
    std::int64_t nonZeros = 0;
    for (std::int32_t j = 0; j < n; ++j) nonZeros += length[j];
    // Summed in 64 bits and tested before the matrix is touched, because the column starts below
    // are plain int and would overflow.
    if (nonZeros > std::numeric_limits<int>::max()) return "the mesh is too large to solve";

    LowerMatrix& matrix = system->matrix;
    matrix.resize(n, n);
    matrix.resizeNonZeros(static_cast<Eigen::Index>(nonZeros));
    int* outer = matrix.outerIndexPtr();
    outer[0] = 0;
    for (std::int32_t j = 0; j < n; ++j) outer[j + 1] = outer[j] + length[j];
    int* inner = matrix.innerIndexPtr();
    ParallelFor(n, threads, [&](std::int64_t begin, std::int64_t end) {
        std::vector<std::int32_t> rows;
        for (auto j = static_cast<std::int32_t>(begin); j < end; ++j) {
            column(j, rows);
            // Each column has its own range of inner, fixed by the starts, so the threads need no
            // lock.
            std::copy(rows.begin(), rows.end(), inner + outer[j]);
        }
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

    const int kCorners = points.PointsPerTriangle();
    // The entries are accumulated with +=, so values of an earlier assembly in a reused pattern
    // must go first.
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
                    // Only column j is written here, which keeps the threads apart. The pair's
                    // other half is skipped, since the column with the smaller index adds it.
                    // Fixed points, being negative, fail the test too.
                    if (i >= j) system.At(i, j) += entries.matrix[a][b];
                }
            }
        }
    });
    for (const auto& term : terms) {
        if (!term->HasBoundary()) continue;
        term->ForEachBoundary(points, units, [&](const BoundaryEntries& entries) {
            if (!entries.hasMatrix) return;
            std::int32_t index[3];
            for (int a = 0; a < entries.count; ++a) index[a] = unknowns.Of(entries.points[a]);
            // Starting b at a adds each pair once, as only one triangle of the matrix is stored.
            // At swaps its indices when needed, so the order of the element's points does not
            // matter.
            for (int a = 0; a < entries.count; ++a)
                for (int b = a; b < entries.count; ++b)
                    if (index[a] >= 0 && index[b] >= 0)
                        system.At(index[a], index[b]) += entries.matrix[a][b];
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
    const int kCorners = points.PointsPerTriangle();

    Eigen::VectorXd& load = system.load;
    load.setZero();
    ParallelFor(system.Size(), threads, [&](std::int64_t begin, std::int64_t end) {
        for (auto i = static_cast<std::int32_t>(begin); i < end; ++i) {
            const std::int32_t point = unknowns.PointOf(i);
            for (const std::int32_t t : points.TrianglesAt(point)) {
                std::int32_t index[MeshPoints::kMostPointsPerTriangle];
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
                // Without a fixed corner nothing moves to the load, so the costlier matrix entries
                // are not computed for such triangles.
                if (allFree) continue;
                // Fixed neighbours move to the right-hand side.
                for (const HeatTerm* term : matrixTerms)
                    term->AddTriangleMatrix(points, units, t, entries);
                for (int b = 0; b < kCorners; ++b) {
                    const double fixed = fixedTemperature[points.TrianglePoint(t, b)];
                    // The known product leaves the left side with its sign changed: an entry of -2
                    // and a scaled fixed temperature of 50 add 100 to the load. The NaN test keeps
                    // a point with neither an unknown nor a fixed value from spoiling the sum.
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
                // A single point has no neighbour to eliminate; its matrix entry is on the
                // diagonal, which AssembleMatrix adds.
                if (entries.count < 2 || !entries.hasMatrix) continue;
                for (int b = 0; b < entries.count; ++b) {
                    const std::int32_t other = entries.points[b];
                    const double fixed = fixedTemperature[other];
                    if (b != a && unknowns.Of(other) < 0 && !std::isnan(fixed))
                        load[i] -= entries.matrix[a][b] * temperature(fixed);
                }
            }
        });
    }
}

}  // namespace veltrex
