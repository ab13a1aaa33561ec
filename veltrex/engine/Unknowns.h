#pragma once
// The points of the mesh that carry values of the temperature, and which of
// them are unknowns of the linear system: the mesh's nodes, the corners of
// linear triangles, and for six-node triangles one point in the middle of
// each side after the nodes: each triangle then lists more points, and each point
// knows the triangles it lies on, so the assembly after this stage works on
// points and unknowns alone and never on the mesh's node numbers.

#include <cstdint>
#include <span>
#include <vector>

#include "veltrex/Mesh.h"

namespace veltrex {

// The points of each triangle and the triangles at each point; made once
// for a mesh, on that many threads (0: every core the process may use), the
// same whatever the number. Order 1: the points are the nodes, three per
// triangle. Order 2: after the nodes, one point in the middle of every side
// of a triangle, numbered in the order of the sides' (smaller, larger) node
// pairs; a triangle's points 3, 4, 5 are the middles of its sides 0-1, 1-2
// and 2-0.
class MeshPoints {
  public:
    explicit MeshPoints(const Mesh& mesh, int threads = 0, int order = 1);

    const Mesh& GetMesh() const { return mesh_; }
    int Order() const { return order_; }
    std::int32_t Count() const { return count_; }
    static constexpr int kMostPointsPerTriangle = 6;
    int PointsPerTriangle() const { return order_ == 2 ? 6 : 3; }
    std::int32_t TrianglePoint(std::int32_t triangle, int local) const {
        return local < 3 ? mesh_.tables.triangles[triangle].nodes[local]
                         : midSide_[3 * static_cast<std::size_t>(triangle) + (local - 3)];
    }
    // Which of the triangle's points the point is; -1 when none.
    int LocalIndex(std::int32_t triangle, std::int32_t point) const {
        for (int k = 0; k < PointsPerTriangle(); ++k)
            if (TrianglePoint(triangle, k) == point) return k;
        return -1;
    }
    // Order 2: the point in the middle of the side between two nodes; -1
    // when no triangle has that side (and always at order 1).
    std::int32_t MidPoint(std::int32_t a, std::int32_t b) const;
    // The points in the order the unknowns are numbered: the nodes in their
    // order, at order 2 each followed by the middles of the sides of which
    // it is the smaller node. A side's middle then sits beside its nodes, as
    // it does in the mesh: the solver program's ranks, each a band of
    // unknowns, hold whole parts of the plate (with all the middles after
    // all the nodes, a rank held either corners or middles of a part, each
    // of its rows coupled to another rank's, and multigrid's setup and
    // solve took half as long again).
    std::int32_t InUnknownOrder(std::int64_t k) const {
        return order_ == 2 ? unknownOrder_[static_cast<std::size_t>(k)]
                           : static_cast<std::int32_t>(k);
    }
    // Whether the point lies on a triangle (a node may lie on none).
    bool OnTriangle(std::int32_t point) const {
        return trianglesStart_[point] != trianglesStart_[point + 1];
    }
    // The triangles at the point in ascending order: a point's sums over
    // them are then made in the order of one pass over the triangles.
    std::span<const std::int32_t> TrianglesAt(std::int32_t point) const {
        return {trianglesAtPoint_.data() + trianglesStart_[point],
                trianglesAtPoint_.data() + trianglesStart_[point + 1]};
    }

  private:
    const Mesh& mesh_;
    int order_ = 1;
    std::int32_t count_ = 0;
    std::vector<std::int32_t> midSide_;         // order 2: per triangle, its sides' points
    std::vector<std::int64_t> sideKeys_;        // order 2: the sides, ascending
    std::vector<std::int32_t> unknownOrder_;    // order 2: InUnknownOrder
    std::vector<std::int64_t> trianglesStart_;  // per point, into trianglesAtPoint_
    std::vector<std::int32_t> trianglesAtPoint_;
};

// The unknowns: the points on triangles whose temperature is not fixed, in
// the points' unknown order (MeshPoints::InUnknownOrder; the direct solver
// finds its own order).
class Unknowns {
  public:
    Unknowns() = default;
    // fixedTemperature: per point, NaN where the point is free. Numbered on
    // that many threads, the same numbers whatever the number.
    Unknowns(const MeshPoints& points, const std::vector<double>& fixedTemperature,
             int threads = 1);

    std::int32_t Count() const { return count_; }
    // The unknown of a point, or -1 for a fixed point or one on no triangle.
    std::int32_t Of(std::int32_t point) const { return unknownOfPoint_[point]; }
    std::int32_t PointOf(std::int32_t unknown) const { return pointOfUnknown_[unknown]; }
    // Whether these unknowns are the ones the fixed temperatures give.
    bool SameAs(const MeshPoints& points, const std::vector<double>& fixedTemperature) const;

  private:
    std::vector<std::int32_t> unknownOfPoint_;
    std::vector<std::int32_t> pointOfUnknown_;
    std::int32_t count_ = 0;
};

}  // namespace veltrex
