#pragma once
// What the mesh exports make of the labels: one gmsh entity per block label
// (a surface) and per edge label (a curve), one point entity per labelled
// vertex, and the physical groups with their names.
//
// Numbering, shared by every export:
// - node tag = node table row + 1;
// - element tag = 1 + position in the order triangles, segments, vertex
//   labels, each in table order (the VTK cell index is that tag - 1);
// - physical tag = label number + 1 (gmsh keeps 0 for "no physical group"),
//   with the dimension of what carries the label: 2 blocks, 1 edges, 0 vertices;
// - surface and curve entity tags from 1, in the order in which their label
//   first appears in the triangle or segment table; point entity tag = vertex
//   label row + 1.
// A group is named after its label's slot in the label table; a label with
// an empty name, or a number beyond the table, gives a group without a name.
//
// Direction of the segments in the exports (the tables keep theirs): a
// segment with triangles on one side only, on the outer boundary or on the
// rim of a hole, runs with the meshed region on its left, so that its
// outward normal is (dy, -dx); a segment between two meshed blocks keeps the
// direction of its edge, as in the table.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/MeshTables.h"

namespace meshdump {

struct BoundingBox {
    double min[2];
    double max[2];
};

struct ExportEntity {
    int dimension = 0;
    int tag = 0;        // entity tag
    int label = 0;      // label number as in the tables
    BoundingBox box{};  // of the nodes of its elements
    std::int64_t elements = 0;
};

struct PhysicalGroup {
    int dimension = 0;
    int label = 0;
    std::string name;  // empty: no name
    int PhysicalTag() const { return label + 1; }
};

struct ExportGroups {
    std::vector<ExportEntity> surfaces;
    std::vector<ExportEntity> curves;
    std::vector<ExportEntity> points;
    // The segment table as the exports write it (see the direction above).
    std::vector<MeshSegment> segments;
    // Every (dimension, label) that some element carries, by dimension
    // (2, 1, 0) and then label number.
    std::vector<PhysicalGroup> groups;
    // Entity tag per label number for surfaces and curves (0 for none).
    std::vector<int> surfaceOfLabel;
    std::vector<int> curveOfLabel;
    // A surface without physical group that holds the nodes when no triangle
    // has any (0 when there is a triangle entity to hold them).
    int nodeSurface = 0;

    int NodeEntityTag() const { return surfaces.empty() ? nodeSurface : surfaces.front().tag; }
    std::size_t NamedGroups() const;
};

// Throws std::runtime_error when a row names a node outside the node table or
// carries a label outside 0 .. 65535, which the reader never produces.
ExportGroups CollectExportGroups(const MeshTables& tables);

// The segment table in the direction of the exports; the rows must name
// nodes of the node table.
std::vector<MeshSegment> OrientSegments(const MeshTables& tables);

// The label's name as the exports write it: UTF-8 (a name that is not valid
// UTF-8 is read as Windows-1251, the package's Cyrillic code page), with
// double quotes, backslashes and control characters replaced by '_' so that
// no reader's quoting can cut it, and so are U+FFFE and U+FFFF, which XML 1.0
// (and so every VTU reader) refuses; every other character is one XML allows.
// Empty for an unnamed label or one beyond the table.
std::string ExportName(const MeshTables& tables, int label);
std::string ExportNameFromBytes(std::string_view raw);

}  // namespace meshdump
