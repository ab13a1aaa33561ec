#pragma once
// Finds the triangle of a mesh at which a point is evaluated, through a
// uniform grid of buckets over the mesh's bounds: each bucket lists the
// triangles whose bounding boxes meet it, so a query looks at a handful of
// triangles.
//
// Points come back from printed tables (five significant digits) and from
// callers working in double precision on a mesh stored in single precision,
// so a point on the mesh's boundary may lie just outside it. Such a point is
// taken for the nearest point of the mesh when the difference is no more than
// that rounding can explain, measured per coordinate:
//   allowance along x = kPrintedRelativeError * |x| + stored rounding,
//   allowance along y = kPrintedRelativeError * |y| + stored rounding,
//   stored rounding   = kStoredRelativeError * (largest |coordinate| of the mesh).
// A point (x, y) is within reach of a mesh point (X, Y) when
//   ((X - x) / allowance x)^2 + ((Y - y) / allowance y)^2 <= kReachSquared,
// the ellipse through the corners of the box of rounding errors. The point is
// then evaluated at the mesh point nearest to it in that measure, inside the
// nearest triangle; nothing is extrapolated beyond a triangle.

#include <cstdint>
#include <span>
#include <vector>

#include "veltrex/Mesh.h"

namespace veltrex {

struct Barycentric {
    double weights[3];  // of the triangle's nodes [0], [1], [2]; each in [0, 1], sum 1
};

class TriangleLocator {
  public:
    // A number printed with five significant digits is off by at most half a
    // unit of its fifth digit: 5e-5 of its magnitude, with a margin for the
    // decimal read back.
    static constexpr double kPrintedRelativeError = 5.0005e-5;
    // Four units in the last place of a 32-bit float: the mesh's nodes, and a
    // boundary computed from them, are off the exact shape by less.
    static constexpr double kStoredRelativeError = 0x1p-21;
    // Twice the square: the rounding box's corners lie on the ellipse.
    static constexpr double kReachSquared = 2;

    // The mesh must outlive the locator. The index is built on that many
    // threads, 0 for every core the process may use; it is the same index
    // whatever the number. Each thread takes its own share of the triangles,
    // so no thread passes over all of them.
    explicit TriangleLocator(const Mesh& mesh, int threads = 0);

    // The triangle at which (x, y) is evaluated, or -1 when the point is out
    // of reach of the mesh (or not finite). A point inside a triangle, or on
    // an edge or vertex, gets the first triangle that holds it, with its own
    // barycentric weights; a point just outside gets the nearest triangle and
    // the weights of its nearest point.
    std::int32_t Find(double x, double y, Barycentric* where = nullptr) const;

    // The rounding allowed along each axis for a point at that coordinate.
    double AllowanceX(double x) const;
    double AllowanceY(double y) const;
    double StoredRounding() const { return storedRounding_; }
    std::int32_t Columns() const { return columns_; }
    std::int32_t Rows() const { return rows_; }
    // The triangles listed in the cell of that column and row, ascending.
    std::span<const std::int32_t> CellTriangles(std::int32_t column, std::int32_t row) const;

  private:
    // Sizes the grid so that the entries stay below budget; returns the count
    // of entries, or -1 when a finer grid would exceed it.
    std::int64_t CountEntries(std::int32_t columns, std::int32_t rows, std::int64_t budget,
                              int workers);
    // Lists in each cell the triangles whose boxes meet it.
    void FillCells(std::int64_t entries, int workers);
    void PrefixSums(int workers);
    void CellRange(std::int32_t triangle, std::int32_t& c0, std::int32_t& c1, std::int32_t& r0,
                   std::int32_t& r1) const;
    // Whether triangle t holds (x, y), with its weights.
    bool Holds(std::int32_t t, double x, double y, Barycentric& weights) const;
    // The squared distance, in allowances ax and ay, from (x, y) to triangle
    // t, with the weights of the triangle's nearest point.
    double ScaledDistanceSquared(std::int32_t t, double x, double y, double ax, double ay,
                                 Barycentric& weights) const;

    const Mesh& mesh_;
    double storedRounding_ = 0;
    double originX_ = 0, originY_ = 0;
    double cellWidth_ = 1, cellHeight_ = 1;
    std::int32_t columns_ = 0, rows_ = 0;
    std::vector<std::int64_t> cellStart_;  // columns_ * rows_ + 1 offsets into cellTriangles_
    std::vector<std::int32_t> cellTriangles_;
};

}  // namespace veltrex
