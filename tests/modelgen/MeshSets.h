#pragma once
// A mesh as sets of coordinates and names, so that two meshes numbered in
// different ways can be compared: nodes as 32-bit float points, triangles
// as sets of corners, labelled segments as sets of ends, labelled vertices,
// each with its label's name.

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "converter/MeshTables.h"
#include "tools/modelgen/PlanarMesh.h"

namespace modelcheck {

using FloatPoint = std::pair<float, float>;

struct MeshSets {
    std::set<FloatPoint> nodes;
    std::multiset<std::pair<std::array<FloatPoint, 3>, std::string>> triangles;
    std::multiset<std::pair<std::array<FloatPoint, 2>, std::string>> segments;
    std::multiset<std::pair<FloatPoint, std::string>> vertexLabels;
    std::vector<std::string> names;  // label names in label order
    std::size_t nodeRows = 0;        // rows of the node table (no point twice)
    std::size_t clockwiseTriangles = 0;
};

// The converter's tables.
MeshSets SetsOfTables(const meshdump::MeshTables& tables);

// What the converter must read from the model of a planar mesh: the nodes
// and triangles of labelled surfaces, the segments of labelled curves that
// run along a side of one of those triangles, and the labelled points at
// one of their corners.
MeshSets SetsOfPlanarMesh(const modelgen::PlanarMesh& mesh);

// Empty when equal, else what differs (counts and a few examples).
std::string Differences(const MeshSets& wanted, const MeshSets& got);

}  // namespace modelcheck
