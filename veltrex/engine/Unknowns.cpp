/*
 * Numbers the points of the mesh and then the unknowns among them. For order 2, MeshPoints adds
 * one point per distinct triangle side after the nodes; for either order it then builds, for each
 * point, the sorted list of triangles that use it. Unknowns walks the finished points in their
 * unknown order and gives consecutive numbers to those on a triangle whose fixed temperature is
 * NaN. Work is split over threads, but the numbering does not depend on how.
 */
#include "veltrex/engine/Unknowns.h"

#include <algorithm>
#include <cmath>

#include "veltrex/Parallel.h"

namespace veltrex {

namespace {

// The smaller node goes in the high 32 bits, so (7, 3) and (3, 7) give one key, and sorted keys
// run by smaller node, then by larger.
std::int64_t SideKey(std::int32_t a, std::int32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<std::int64_t>(a) << 32) | static_cast<std::uint32_t>(b);
}

}  // namespace

// A side's place in the sorted keys is its number after the nodes: with 100 nodes, the key at
// index 5 is point 105. Gives -1 for order 1 and for a pair of nodes that is no side.
std::int32_t MeshPoints::MidPoint(std::int32_t a, std::int32_t b) const {
    if (order_ != 2) return -1;
    const std::int64_t key = SideKey(a, b);
    auto found = std::lower_bound(sideKeys_.begin(), sideKeys_.end(), key);
    if (found == sideKeys_.end() || *found != key) return -1;
    return mesh_.tables.numNodes + static_cast<std::int32_t>(found - sideKeys_.begin());
}

MeshPoints::MeshPoints(const Mesh& mesh, int threads, int order)
    : mesh_(mesh), order_(order == 2 ? 2 : 1), count_(mesh.tables.numNodes) {
    const int workers = threads > 0 ? threads : UsableCores();
    const std::int32_t triangles = mesh.tables.numTriangles;
    const int kPointsPerTriangle = PointsPerTriangle();
    if (order_ == 2) {
        sideKeys_.reserve(3 * static_cast<std::size_t>(triangles));
        for (std::int32_t t = 0; t < triangles; ++t)
            for (int k = 0; k < 3; ++k)
                sideKeys_.push_back(SideKey(mesh.tables.triangles[t].nodes[k],
                                            mesh.tables.triangles[t].nodes[(k + 1) % 3]));
        // A side shared by two triangles was pushed twice; one key must remain so that both get
        // the same mid point. MidPoint searches these keys, so this comes before the loop below.
        std::sort(sideKeys_.begin(), sideKeys_.end());
        sideKeys_.erase(std::unique(sideKeys_.begin(), sideKeys_.end()), sideKeys_.end());
        sideKeys_.shrink_to_fit();
        midSide_.resize(3 * static_cast<std::size_t>(triangles));
        ParallelFor(triangles, workers, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t)
                for (int k = 0; k < 3; ++k)
                    midSide_[3 * t + k] = MidPoint(mesh.tables.triangles[t].nodes[k],
                                                   mesh.tables.triangles[t].nodes[(k + 1) % 3]);
        });
        count_ += static_cast<std::int32_t>(sideKeys_.size());
        unknownOrder_.reserve(static_cast<std::size_t>(count_));
        std::size_t side = 0;
        // Each node is followed by the mid points of the sides where it is the smaller node. One
        // triangle 0, 1, 2 has sides (0,1), (0,2), (1,2) as points 3, 4, 5, and the order 0, 3, 4,
        // 1, 5, 2.
        for (std::int32_t node = 0; node < mesh.tables.numNodes; ++node) {
            unknownOrder_.push_back(node);
            for (; side < sideKeys_.size() && (sideKeys_[side] >> 32) == node; ++side)
                unknownOrder_.push_back(mesh.tables.numNodes + static_cast<std::int32_t>(side));
        }
    }
    // Counted and filled by the threads, each its own range of triangles,
    // then each point's list sorted: the same lists whatever the threads.
    trianglesStart_.assign(static_cast<std::size_t>(count_) + 1, 0);
    ParallelParts(triangles, workers, [&](std::int64_t begin, std::int64_t end, bool shared) {
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t)
            for (int k = 0; k < kPointsPerTriangle; ++k)
                CountUp(trianglesStart_[TrianglePoint(t, k) + 1], shared);
    });
    // Counts were kept one place up, so the running sum turns them into starts: counts 2, 1, 3
    // stand as 0, 2, 1, 3 and become 0, 2, 3, 6.
    for (std::int32_t point = 0; point < count_; ++point)
        trianglesStart_[point + 1] += trianglesStart_[point];
    trianglesAtPoint_.resize(static_cast<std::size_t>(trianglesStart_.back()));
    // A copy serves as the write positions, since the starts themselves are still needed to bound
    // each list.
    std::vector<std::int64_t> fill(trianglesStart_.begin(), trianglesStart_.end() - 1);
    ParallelParts(triangles, workers, [&](std::int64_t begin, std::int64_t end, bool shared) {
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t)
            for (int k = 0; k < kPointsPerTriangle; ++k)
                trianglesAtPoint_[TakeNext(fill[TrianglePoint(t, k)], shared)] = t;
    });
    ParallelFor(count_, workers, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t point = begin; point < end; ++point) {
            auto first = trianglesAtPoint_.begin() + trianglesStart_[point];
            auto last = trianglesAtPoint_.begin() + trianglesStart_[point + 1];
            // Short lists are sorted by insertion in place; only longer ones go to std::sort.
            if (last - first > 16) {
                std::sort(first, last);
                continue;
            }
            for (auto i = first + 1; i < last; ++i)
                for (auto j = i; j > first && *(j - 1) > *j; --j) std::iter_swap(j - 1, j);
        }
    });
}

Unknowns::Unknowns(const MeshPoints& points, const std::vector<double>& fixedTemperature,
                   int threads) {
    // In the points' unknown order: each range of it counts its free points,
    // the counts give each range its first unknown, and each range numbers
    // its own. The numbers are those of one pass, whatever the ranges.
    const std::int64_t count = points.Count();
    // -1 stays for points without an unknown, which SameAs relies on.
    unknownOfPoint_.assign(static_cast<std::size_t>(count), -1);
    // One range per 8192 points, at least one and at most the thread count: 20000 points on 8
    // threads make 2 ranges.
    const std::int64_t parts = std::clamp<std::int64_t>(count / 8192, 1, std::max(1, threads));
    auto isFree = [&](std::int32_t point) {
        return points.OnTriangle(point) && std::isnan(fixedTemperature[point]);
    };
    std::vector<std::int64_t> firstOfPart(static_cast<std::size_t>(parts) + 1, 0);
    ParallelFor(
        parts, static_cast<int>(parts),
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t part = begin; part < end; ++part) {
                std::int64_t free = 0;
                // A range ends where the next begins, so no point is missed or counted twice: 10
                // points in 3 ranges split at 3 and 6. The numbering pass below must use the same
                // bounds.
                for (std::int64_t k = count * part / parts; k < count * (part + 1) / parts; ++k)
                    free += isFree(points.InUnknownOrder(k));
                firstOfPart[static_cast<std::size_t>(part) + 1] = free;
            }
        },
        1);
    // Free counts 5 and 7 become 0, 5, 12: the second range starts at unknown 5, and the last
    // entry is the total.
    for (std::size_t part = 1; part < firstOfPart.size(); ++part)
        firstOfPart[part] += firstOfPart[part - 1];
    count_ = static_cast<std::int32_t>(firstOfPart.back());
    pointOfUnknown_.resize(static_cast<std::size_t>(count_));
    ParallelFor(
        parts, static_cast<int>(parts),
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t part = begin; part < end; ++part) {
                auto next = static_cast<std::int32_t>(firstOfPart[static_cast<std::size_t>(part)]);
                for (std::int64_t k = count * part / parts; k < count * (part + 1) / parts; ++k)
                    if (const std::int32_t p = points.InUnknownOrder(k); isFree(p)) {
                        unknownOfPoint_[p] = next;
                        pointOfUnknown_[next++] = p;
                    }
            }
        },
        1);
}

// Compares which points are free, not the temperatures: changing a fixed value from 20 to 30 keeps
// the numbering, while freeing or fixing a point does not.
bool Unknowns::SameAs(const MeshPoints& points, const std::vector<double>& fixedTemperature) const {
    if (unknownOfPoint_.size() != static_cast<std::size_t>(points.Count())) return false;
    for (std::int32_t point = 0; point < points.Count(); ++point) {
        const bool free = points.OnTriangle(point) && std::isnan(fixedTemperature[point]);
        if (free != (unknownOfPoint_[point] >= 0)) return false;
    }
    return true;
}

}  // namespace veltrex
