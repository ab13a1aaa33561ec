#pragma once
// The geometry of a model file: vertices, edges with their two half-edges,
// blocks (regions) and labels, as read from the file's first half, and the
// mesh nodes inside the edges, read from the edge node data.
//
// References between records are indices into the Model's own arrays; a
// half-edge is named as edge index * 2 + side, and kNone stands for no record.
// The file's layout is in ModelFormat.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "converter/ModelFormat.h"

namespace meshdump {

inline constexpr std::int32_t kNone = -1;
inline constexpr std::uint16_t kNoLabel = modelformat::kNone;

// One node inside an edge; the same record is a block's NodeSlot, where
// `outgoing` names a mesh half-edge leaving the node.
struct EdgePoint {
    float x = 0;
    float y = 0;
    std::int32_t outgoing = kNone;
    std::int32_t nodeIndex = 0;
};
using NodeSlot = EdgePoint;

struct HalfEdge {
    std::uint8_t side = 0;
    std::int32_t next = kNone;    // next half-edge leaving the same vertex
    std::int32_t vertex = kNone;  // vertex at the head (far end)
    std::int32_t block = kNone;   // block whose boundary loop holds it
};

struct Vertex {
    float x = 0;
    float y = 0;
    std::int32_t nodeIndex = 0;
    bool active = false;
    std::int32_t firstHalfEdge = kNone;
    std::uint16_t label = kNoLabel;
};

struct Edge {
    bool active = false;
    std::uint16_t nodeCount = 0;
    std::uint16_t label = kNoLabel;
    HalfEdge halfEdges[2];
};

struct Block {
    bool active = false;
    std::uint16_t interiorCount = 0;
    std::uint16_t meshEdgeCount = 0;
    std::uint16_t boundaryCount = 0;
    std::int32_t boundaryStart = kNone;
    std::uint16_t label = kNoLabel;
};

struct Label {
    char name[modelformat::kLabelNameBytes + 1] = {};
};

struct Model {
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<Block> blocks;
    std::vector<Label> labels;
    std::uint64_t dataStart = 0;  // P, the end of the block records

    // The counts are those of the header, 16-bit values.
    int NumVertices() const { return static_cast<int>(vertices.size()); }
    int NumEdges() const { return static_cast<int>(edges.size()); }
    int NumBlocks() const { return static_cast<int>(blocks.size()); }
    int NumLabels() const { return static_cast<int>(labels.size()); }

    HalfEdge& Half(std::int32_t ref) { return edges[ref >> 1].halfEdges[ref & 1]; }
    const HalfEdge& Half(std::int32_t ref) const { return edges[ref >> 1].halfEdges[ref & 1]; }
    static std::int32_t Twin(std::int32_t ref) { return ref ^ 1; }
};

// The nodes inside the active edges, in file order: the points of edge e are
// points[first[e]] .. points[first[e + 1] - 1]; an inactive edge has none.
struct EdgeNodes {
    std::vector<EdgePoint> points;
    std::vector<std::size_t> first;  // one entry per edge, and one more

    std::span<EdgePoint> Of(int edge) {
        return std::span<EdgePoint>(points).subspan(first[edge], first[edge + 1] - first[edge]);
    }
    std::span<const EdgePoint> Of(int edge) const {
        return std::span<const EdgePoint>(points).subspan(first[edge],
                                                          first[edge + 1] - first[edge]);
    }
};

}  // namespace meshdump
