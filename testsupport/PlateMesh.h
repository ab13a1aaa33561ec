#pragma once
// Meshes of rectangular plates made directly as the converter's tables, for
// tests that need no model file.

#include <string>
#include <vector>

#include "converter/MeshTables.h"

namespace veltrex::testing {

// Label numbers of PlateMesh.
enum PlateLabel { kPlate, kLeft, kRight, kBottom, kTop, kCorner, kPlate2, kLabelCount };

struct PlateShape {
    int columns = 4, rows = 2;
    double width = 2, height = 1;
    // Squares from this column on belong to the block "Plate2"; -1 for none.
    int secondBlockFrom = -1;
    // Interior nodes move by up to this share of a square, at random; nodes
    // on the line between the blocks move only along it.
    double jitter = 0;
    unsigned seed = 1;
    // Each square cut by one of its two diagonals at random (from the seed)
    // instead of always from its lower left to its upper right corner.
    bool randomDiagonals = false;
};

// The plate [0, width] x [0, height] in columns x rows squares, each cut into
// two triangles (by default along the diagonal from the lower left). Labels: blocks "Plate" (and "Plate2"), edges "Left",
// "Right", "Bottom", "Top", and the four corner vertices "Corner".
meshdump::MeshTables MakePlate(const PlateShape& shape);

// Node index of grid point (i, j) in MakePlate's numbering.
inline int PlateNode(const PlateShape& shape, int i, int j) { return i + j * (shape.columns + 1); }

}  // namespace veltrex::testing
