#pragma once
// Finds the triangle of a mesh that holds a point, through a uniform grid of
// buckets over the mesh's bounds: each bucket lists the triangles whose
// bounding boxes meet it, so a query looks at a handful of triangles.

#include <cstdint>
#include <vector>

#include "veltrex/Mesh.h"

namespace veltrex {

struct Barycentric {
    double weights[3];  // of the triangle's nodes [0], [1], [2]; sum 1
};

class TriangleLocator {
  public:
    // Points within tolerance (relative to the mesh's size) of a triangle
    // count as inside it, so points on edges and vertices are found although
    // the mesh's coordinates were stored in single precision.
    static constexpr double kRelativeTolerance = 1e-6;

    // The mesh must outlive the locator.
    explicit TriangleLocator(const Mesh& mesh);

    // The triangle holding (x, y), or -1. A point on an edge or vertex that
    // several triangles share gets the first of them that holds it exactly.
    std::int32_t Find(double x, double y, Barycentric* where = nullptr) const;

    double Tolerance() const { return tolerance_; }
    std::int32_t Columns() const { return columns_; }
    std::int32_t Rows() const { return rows_; }

  private:
    // Sizes the grid so that the entries stay below budget; returns the count
    // of entries, or -1 when a finer grid would exceed it.
    std::int64_t CountEntries(std::int32_t columns, std::int32_t rows, std::int64_t budget);
    void CellRange(std::int32_t triangle, std::int32_t& c0, std::int32_t& c1, std::int32_t& r0,
                   std::int32_t& r1) const;

    const Mesh& mesh_;
    double tolerance_ = 0;
    double originX_ = 0, originY_ = 0;
    double cellWidth_ = 1, cellHeight_ = 1;
    std::int32_t columns_ = 0, rows_ = 0;
    std::vector<std::int64_t> cellStart_;  // columns_ * rows_ + 1 offsets into cellTriangles_
    std::vector<std::int32_t> cellTriangles_;
};

}  // namespace veltrex
