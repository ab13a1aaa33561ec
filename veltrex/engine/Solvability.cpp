#include "veltrex/engine/Solvability.h"

#include <atomic>
#include <numeric>

#include "veltrex/Errors.h"
#include "veltrex/Parallel.h"

namespace veltrex {

namespace {

// Union-find over the points, to tell the connected parts of the mesh apart.
// Joins may run on several threads at once: a root is linked below the
// smaller root by one atomic exchange that fails when another thread linked
// it first, so every part ends with its smallest point as its root whatever
// the order of the joins.
class PointSets {
  public:
    explicit PointSets(std::size_t count) : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), std::int32_t{0});
    }
    std::int32_t Find(std::int32_t point) {
        for (;;) {
            const std::int32_t up = Parent(point);
            if (up == point) return point;
            const std::int32_t above = Parent(up);
            // Halving the path: any ancestor is as good a parent.
            if (above != up) std::atomic_ref<std::int32_t>(parent_[point]).store(above, kRelaxed);
            point = above;
        }
    }
    void Join(std::int32_t a, std::int32_t b) {
        for (;;) {
            a = Find(a);
            b = Find(b);
            if (a == b) return;
            if (a < b) std::swap(a, b);
            std::int32_t expected = a;
            if (std::atomic_ref<std::int32_t>(parent_[a]).compare_exchange_strong(expected, b))
                return;
        }
    }
    // Every point's parent made its root, once all joins are done.
    void Flatten(int threads) {
        ParallelFor(static_cast<std::int64_t>(parent_.size()), threads,
                    [&](std::int64_t begin, std::int64_t end) {
                        for (std::int64_t point = begin; point < end; ++point)
                            std::atomic_ref<std::int32_t>(parent_[point])
                                .store(Find(static_cast<std::int32_t>(point)), kRelaxed);
                    });
    }
    // The root, after Flatten.
    std::int32_t Root(std::int32_t point) const { return parent_[point]; }

  private:
    static constexpr auto kRelaxed = std::memory_order_relaxed;
    std::int32_t Parent(std::int32_t point) {
        return std::atomic_ref<std::int32_t>(parent_[point]).load(kRelaxed);
    }
    std::vector<std::int32_t> parent_;
};

}  // namespace

std::optional<std::string> CheckSolvable(const MeshPoints& points,
                                         const std::vector<std::unique_ptr<HeatTerm>>& terms,
                                         int threads) {
    const auto& tables = points.GetMesh().tables;
    if (tables.numTriangles == 0) return "the model has no meshed block";
    for (const auto& term : terms)
        if (auto reason = term->Check(points)) return reason;

    PointSets parts(static_cast<std::size_t>(points.Count()));
    ParallelFor(tables.numTriangles, threads, [&](std::int64_t begin, std::int64_t end) {
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t)
            for (int k = 1; k < MeshPoints::kPointsPerTriangle; ++k)
                parts.Join(points.TrianglePoint(t, k - 1), points.TrianglePoint(t, k));
    });
    parts.Flatten(threads);
    std::vector<char> held(static_cast<std::size_t>(points.Count()), 0);
    const PartOfPoint partOf = [&](std::int32_t point) { return parts.Root(point); };
    for (const auto& term : terms) term->MarkHeld(points, partOf, held);
    const std::int64_t loose = FirstWhere(points.Count(), threads, [&](std::int64_t point) {
        const auto p = static_cast<std::int32_t>(point);
        return points.OnTriangle(p) && !held[parts.Root(p)];
    });
    if (loose >= 0) {
        const meshdump::MeshNode& p = tables.nodes[loose];
        return "the part of the mesh at (" + FormatNumber(p.x) + ", " + FormatNumber(p.y) +
               ") has neither a fixed temperature nor convection";
    }
    return std::nullopt;
}

}  // namespace veltrex
