#pragma once
// Meshdump --check: the triangles of a mesh that fold it over itself or have
// no area, the faults for which the package refuses to solve on a mesh.

#include <cstdint>
#include <string>
#include <vector>

#include "converter/MeshTables.h"

namespace meshdump {

// A triangle without area: twice its area is no more than 1e-12 of the square
// of its longest side (or it is not a number), as the package judges it.
struct FlatTriangle {
    std::int32_t row;  // of the triangle table, from 0
};

// Two triangles on the same side of an edge they share: one lies folded over
// the other, whatever their labels and whichever way round each runs. (A
// block's triangles may all run clockwise; neighbours in a sound mesh lie on
// either side of their common edge.) Triangles without area take no part.
struct FoldedPair {
    std::int32_t rows[2];  // of the triangle table, from 0, the lower first
    std::int32_t edge[2];  // the nodes of the common edge, the lower first
};

struct MeshFaults {
    std::vector<FlatTriangle> flat;  // in row order
    std::vector<FoldedPair> folded;  // by edge
    bool Empty() const { return flat.empty() && folded.empty(); }
};

// The faults of the tables, whose triangles must name nodes of the node table
// (as the reader makes them). Time O(n log n), memory linear in the triangles.
MeshFaults FindMeshFaults(const MeshTables& tables);

// The report of the faults, one line for each, ended by LF, and a last line
// that counts them or says plainly that there are none; modelName begins
// every line. Rows and nodes are counted from 0, as in the tables.
std::string DescribeMeshFaults(const MeshTables& tables, const MeshFaults& faults,
                               const std::string& modelName);

}  // namespace meshdump
