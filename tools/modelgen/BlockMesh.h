#pragma once
// The mesh half-edge structure of one block of nx x ny cells. Every block of
// a generated model has the same one; only the coordinates differ.
//
// Local nodes are (a, b), a = 0 .. nx, b = 0 .. ny. The boundary walk starts
// at the lower left corner and runs counter-clockwise: boundary node k is
// (k, 0) on the bottom, (nx, k - nx) on the right, (2nx + ny - k, ny) on the
// top and (0, 2nx + 2ny - k) on the left. Mesh edges are numbered
//   0 .. B - 1            boundary edges, edge k from boundary node k to k + 1
//   then inner horizontal edges row by row (b = 1 .. ny - 1), half 0 eastward,
//   then inner vertical edges column by column (a = 1 .. nx - 1), half 0 northward,
//   then the diagonals cell by cell, row by row, half 0 from (a, b) to (a + 1, b + 1).
// The ring of half-edges leaving a node runs clockwise: east, south,
// south-west, west, north, north-east.

#include <cstdint>
#include <vector>

namespace modelgen::detail {

class BlockMesh {
  public:
    BlockMesh(int nx, int ny);

    static std::int64_t MeshEdgeCount(std::int64_t nx, std::int64_t ny) {
        return 3 * nx * ny + nx + ny;
    }
    static std::int64_t BoundaryCount(std::int64_t nx, std::int64_t ny) { return 2 * (nx + ny); }
    static std::int64_t InteriorCount(std::int64_t nx, std::int64_t ny) {
        return (nx - 1) * (ny - 1);
    }

    int MeshEdges() const { return meshEdges_; }
    // `next` of every mesh half-edge, indexed by the half-edge reference.
    const std::vector<std::uint16_t>& Next() const { return next_; }

    // References of the half-edges leaving node (a, b) in each direction;
    // only meaningful where that edge exists.
    int East(int a, int b) const;
    int West(int a, int b) const { return East(a - 1, b) ^ 1; }
    int North(int a, int b) const;
    int South(int a, int b) const { return North(a, b - 1) ^ 1; }
    int NorthEast(int a, int b) const { return 2 * (diagonals_ + b * nx_ + a); }
    int SouthWest(int a, int b) const { return NorthEast(a - 1, b - 1) ^ 1; }

  private:
    int nx_, ny_;
    int boundary_;
    int innerHorizontals_, innerVerticals_, diagonals_;  // first edge of each group
    int meshEdges_;
    std::vector<std::uint16_t> next_;
};

}  // namespace modelgen::detail
