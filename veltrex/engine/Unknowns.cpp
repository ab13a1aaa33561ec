#include "veltrex/engine/Unknowns.h"

#include <algorithm>
#include <cmath>

#include "veltrex/Parallel.h"

namespace veltrex {

MeshPoints::MeshPoints(const Mesh& mesh, int threads) : mesh_(mesh), count_(mesh.tables.numNodes) {
    const int workers = threads > 0 ? threads : UsableCores();
    const std::int32_t triangles = mesh.tables.numTriangles;
    // Counted and filled by the threads, each its own range of triangles,
    // then each point's list sorted: the same lists whatever the threads.
    trianglesStart_.assign(static_cast<std::size_t>(count_) + 1, 0);
    ParallelParts(triangles, workers, [&](std::int64_t begin, std::int64_t end, bool shared) {
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t)
            for (int k = 0; k < kPointsPerTriangle; ++k)
                CountUp(trianglesStart_[TrianglePoint(t, k) + 1], shared);
    });
    for (std::int32_t point = 0; point < count_; ++point)
        trianglesStart_[point + 1] += trianglesStart_[point];
    trianglesAtPoint_.resize(static_cast<std::size_t>(trianglesStart_.back()));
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
            if (last - first > 16) {
                std::sort(first, last);
                continue;
            }
            for (auto i = first + 1; i < last; ++i)
                for (auto j = i; j > first && *(j - 1) > *j; --j) std::iter_swap(j - 1, j);
        }
    });
}

Unknowns::Unknowns(const MeshPoints& points, const std::vector<double>& fixedTemperature) {
    unknownOfPoint_.assign(static_cast<std::size_t>(points.Count()), -1);
    for (std::int32_t point = 0; point < points.Count(); ++point)
        if (points.OnTriangle(point) && std::isnan(fixedTemperature[point])) {
            unknownOfPoint_[point] = count_++;
            pointOfUnknown_.push_back(point);
        }
}

bool Unknowns::SameAs(const MeshPoints& points, const std::vector<double>& fixedTemperature) const {
    if (unknownOfPoint_.size() != static_cast<std::size_t>(points.Count())) return false;
    for (std::int32_t point = 0; point < points.Count(); ++point) {
        const bool free = points.OnTriangle(point) && std::isnan(fixedTemperature[point]);
        if (free != (unknownOfPoint_[point] >= 0)) return false;
    }
    return true;
}

}  // namespace veltrex
