#include "veltrex/engine/Unknowns.h"

#include <cmath>

namespace veltrex {

MeshPoints::MeshPoints(const Mesh& mesh) : mesh_(mesh), count_(mesh.tables.numNodes) {
    const auto& tables = mesh.tables;
    trianglesStart_.assign(static_cast<std::size_t>(count_) + 1, 0);
    for (std::int32_t t = 0; t < tables.numTriangles; ++t)
        for (int k = 0; k < kPointsPerTriangle; ++k) ++trianglesStart_[TrianglePoint(t, k) + 1];
    for (std::int32_t point = 0; point < count_; ++point)
        trianglesStart_[point + 1] += trianglesStart_[point];
    trianglesAtPoint_.resize(static_cast<std::size_t>(trianglesStart_.back()));
    std::vector<std::int64_t> fill(trianglesStart_.begin(), trianglesStart_.end() - 1);
    for (std::int32_t t = 0; t < tables.numTriangles; ++t)
        for (int k = 0; k < kPointsPerTriangle; ++k)
            trianglesAtPoint_[fill[TrianglePoint(t, k)]++] = t;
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
