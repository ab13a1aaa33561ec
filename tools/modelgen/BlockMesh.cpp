#include "tools/modelgen/BlockMesh.h"

namespace modelgen::detail {

BlockMesh::BlockMesh(int nx, int ny)
    : nx_(nx),
      ny_(ny),
      boundary_(2 * (nx + ny)),
      innerHorizontals_(boundary_),
      innerVerticals_(innerHorizontals_ + (ny - 1) * nx),
      diagonals_(innerVerticals_ + (nx - 1) * ny),
      meshEdges_(diagonals_ + nx * ny),
      next_(2 * static_cast<std::size_t>(meshEdges_)) {
    // Link each node's ring in clockwise order; every half-edge leaves
    // exactly one node, so each entry is set once.
    int ring[6];
    for (int b = 0; b <= ny; ++b) {
        for (int a = 0; a <= nx; ++a) {
            int count = 0;
            if (a < nx) ring[count++] = East(a, b);
            if (b > 0) ring[count++] = South(a, b);
            if (a > 0 && b > 0) ring[count++] = SouthWest(a, b);
            if (a > 0) ring[count++] = West(a, b);
            if (b < ny) ring[count++] = North(a, b);
            if (a < nx && b < ny) ring[count++] = NorthEast(a, b);
            for (int k = 0; k < count; ++k) {
                next_[ring[k]] = static_cast<std::uint16_t>(ring[(k + 1) % count]);
            }
        }
    }
}

int BlockMesh::East(int a, int b) const {
    if (b == 0) return 2 * a;                              // bottom, walk direction
    if (b == ny_) return 2 * (2 * nx_ + ny_ - 1 - a) + 1;  // top, against the walk
    return 2 * (innerHorizontals_ + (b - 1) * nx_ + a);
}

int BlockMesh::North(int a, int b) const {
    if (a == nx_) return 2 * (nx_ + b);                      // right, walk direction
    if (a == 0) return 2 * (2 * nx_ + 2 * ny_ - 1 - b) + 1;  // left, against the walk
    return 2 * (innerVerticals_ + (a - 1) * ny_ + b);
}

}  // namespace modelgen::detail
