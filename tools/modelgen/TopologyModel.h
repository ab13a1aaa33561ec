#pragma once
// A model of any topology, record by record as the model file holds it:
// vertices with their rings, edges with their nodes, blocks with their
// boundary loops and, for meshed blocks, their half-edge meshes. Built by
// BuildTopology (PlanarMesh.h) and written by WriteTopologyModel.
//
// References are the file's: a half-edge is edge index x 2 + side, with
// kNoReference as none; a mesh half-edge is local to its block.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modelgen/ModelGenerator.h"

namespace modelgen {

inline constexpr std::uint16_t kNoLabel = 0xFFFF;
inline constexpr std::uint16_t kNoReference = 0xFFFF;

struct TopologyModel {
    struct Point {
        float x = 0, y = 0;
    };
    struct Vertex {
        Point p;
        std::uint16_t firstHalfEdge = kNoReference;
        std::uint16_t label = kNoLabel;
    };
    struct Edge {
        std::vector<Point> nodes;  // along half 0, end vertices not included
        std::uint16_t label = kNoLabel;
        std::uint16_t next[2] = {kNoReference, kNoReference};
    };
    struct InteriorNode {
        Point p;
        std::uint16_t outgoing = 0;
    };
    struct Block {
        std::uint16_t boundaryStart = kNoReference;
        std::uint16_t label = kNoLabel;
        // The mesh, empty for an unmeshed block.
        std::uint16_t boundaryCount = 0;
        std::vector<std::uint16_t> meshNext;  // per mesh half-edge, 2 per mesh edge
        std::vector<InteriorNode> interior;
        bool Meshed() const { return !meshNext.empty() && label != kNoLabel; }
    };
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<Block> blocks;
    std::vector<std::string> labelNames;
};

// Sizes of the file; throws ShapeError when a count or the file size
// exceeds what the format and the converter hold.
ModelLayout DescribeTopologyModel(const TopologyModel& model);

std::vector<std::uint8_t> TopologyModelBytes(const TopologyModel& model);

// Writes the file whole or not at all: a model that is refused, or a failed
// write, leaves no file behind (an I/O failure throws std::runtime_error
// naming the path).
void WriteTopologyModel(const TopologyModel& model, const std::string& path);

}  // namespace modelgen
