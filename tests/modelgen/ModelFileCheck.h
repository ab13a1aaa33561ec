#pragma once
// An independent reading of a model file's bytes and the structural rules a
// well-formed file keeps: closed vertex rings and block loops, each
// half-edge on one ring and one loop, block meshes of triangles whose
// boundary edges follow the boundary walk. Used to check the generator's
// output without the converter.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace modelcheck {

inline constexpr std::uint16_t kNone = 0xFFFF;

struct Point {
    float x, y;
};

struct Edge {
    std::uint16_t nodeCount, label;
    std::uint16_t next[2];
    std::vector<Point> points;
};

struct Vertex {
    Point p;
    std::uint16_t firstHalfEdge, label;
};

struct InteriorNode {
    Point p;
    std::uint16_t outgoing;
};

struct Block {
    std::uint8_t flags;
    std::uint16_t interiorCount, meshEdgeCount, boundaryCount, otherBlock, boundaryStart, label;
    bool meshed;                      // labelled with mesh edges: has mesh data in the file
    std::vector<std::uint16_t> next;  // per mesh half-edge
    std::vector<InteriorNode> interiors;
};

struct ParsedModel {
    std::string magic, version;
    std::uint32_t labelTableOffset = 0;
    std::vector<Edge> edges;
    std::vector<Vertex> vertices;
    std::vector<Block> blocks;
    std::vector<std::string> labelNames;
    std::vector<std::uint16_t> labelFlags;
    std::size_t meshDataEnd = 0;  // first byte after the last block's mesh data
};

// Throws std::runtime_error on a file too short for what its counts say.
ParsedModel ParseModel(const std::vector<std::uint8_t>& bytes);

// Topology: rings and loops. Per half-edge, how many vertex rings and block
// loops hold it, and which vertex it leaves and block it bounds (-1 if none).
struct TopologyReport {
    std::vector<std::string> problems;
    std::vector<int> ringCount, loopCount;
    std::vector<int> tail, block;
};
// Edge nodes must lie in order along their edge, and on the straight line
// between its vertices unless the edges may be curved (arcs); edges of any
// shape (closed ones, or arcs of more than half a turn) skip that check.
enum class EdgeShapes { kStraight, kArcs, kAny };
TopologyReport CheckTopology(const ParsedModel& model, EdgeShapes shapes);
inline TopologyReport CheckTopology(const ParsedModel& model, bool curvedEdges = false) {
    return CheckTopology(model, curvedEdges ? EdgeShapes::kArcs : EdgeShapes::kStraight);
}

// One meshed block's mesh, with the tails from CheckTopology. Also sums the
// triangles' signed areas.
struct BlockMeshReport {
    std::vector<std::string> problems;
    int triangles = 0;
    double area = 0;          // sum of triangle areas
    double boundaryArea = 0;  // area enclosed by the boundary walk
};
BlockMeshReport CheckBlockMesh(const ParsedModel& model, const TopologyReport& topology, int block);

}  // namespace modelcheck
