#pragma once
// The converter's result: the mesh as five tables, ready to be printed.

#include <cstdint>
#include <memory>

#include "converter/ModelFormat.h"

namespace meshdump {

struct MeshNode {
    double x;
    double y;
};

struct MeshTriangle {
    std::int32_t nodes[3];
    std::int32_t label;
};

struct MeshSegment {
    std::int32_t nodes[2];
    std::int32_t label;
};

struct MeshVertexLabel {
    std::int32_t node;
    std::int32_t label;
};

struct LabelName {
    char text[modelformat::kLabelNameBytes + 1];  // ended by a zero byte
};

struct MeshTables {
    std::int32_t numNodes = 0;
    std::int32_t numTriangles = 0;
    std::int32_t numSegments = 0;
    std::int32_t numVertexLabels = 0;
    std::int32_t numLabelNames = 0;
    std::unique_ptr<MeshNode[]> nodes;
    std::unique_ptr<MeshTriangle[]> triangles;
    std::unique_ptr<MeshSegment[]> segments;
    std::unique_ptr<MeshVertexLabel[]> vertexLabels;
    std::unique_ptr<LabelName[]> labelNames;
};

// Frees nodes, triangles, segments, vertex labels and label names, in that
// order; tables that do not exist are skipped.
void FreeMeshTables(MeshTables& tables);

}  // namespace meshdump
