#include "veltrex/engine/Solvability.h"

#include <numeric>

#include "veltrex/Errors.h"

namespace veltrex {

namespace {

// Union-find over the points, to tell the connected parts of the mesh apart.
class PointSets {
  public:
    explicit PointSets(std::size_t count) : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), std::int32_t{0});
    }
    std::int32_t Find(std::int32_t point) {
        while (parent_[point] != point) {
            parent_[point] = parent_[parent_[point]];
            point = parent_[point];
        }
        return point;
    }
    void Join(std::int32_t a, std::int32_t b) { parent_[Find(a)] = Find(b); }

  private:
    std::vector<std::int32_t> parent_;
};

}  // namespace

std::optional<std::string> CheckSolvable(const MeshPoints& points,
                                         const std::vector<std::unique_ptr<HeatTerm>>& terms) {
    const auto& tables = points.GetMesh().tables;
    if (tables.numTriangles == 0) return "the model has no meshed block";
    for (const auto& term : terms)
        if (auto reason = term->Check(points)) return reason;

    PointSets parts(static_cast<std::size_t>(points.Count()));
    for (std::int32_t t = 0; t < tables.numTriangles; ++t)
        for (int k = 1; k < MeshPoints::kPointsPerTriangle; ++k)
            parts.Join(points.TrianglePoint(t, k - 1), points.TrianglePoint(t, k));
    std::vector<char> held(static_cast<std::size_t>(points.Count()), 0);
    const PartOfPoint partOf = [&](std::int32_t point) { return parts.Find(point); };
    for (const auto& term : terms) term->MarkHeld(points, partOf, held);
    for (std::int32_t point = 0; point < points.Count(); ++point) {
        if (points.OnTriangle(point) && !held[parts.Find(point)]) {
            const meshdump::MeshNode& p = tables.nodes[point];
            return "the part of the mesh at (" + FormatNumber(p.x) + ", " + FormatNumber(p.y) +
                   ") has neither a fixed temperature nor convection";
        }
    }
    return std::nullopt;
}

}  // namespace veltrex
