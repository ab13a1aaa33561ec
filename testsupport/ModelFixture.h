#pragma once
// Writes model files record by record for the converter's tests, and builds
// the half-edge links of small planar meshes so that fixtures need not spell
// out every ring by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

inline constexpr std::uint16_t kNone = 0xFFFF;

struct Point {
    float x;
    float y;
};

// Straight edges between points. Half 0 of edge i runs from edges[i].first to
// edges[i].second. Rings of half-edges leaving each point are ordered
// clockwise, so that stepping from h to next(twin(h)) traces each bounded face
// counter-clockwise and the outer face clockwise.
struct PlanarGraph {
    std::vector<Point> points;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::uint16_t> next;      // per half-edge, after Link()
    std::vector<std::uint16_t> firstOut;  // per point, after Link(); kNone if isolated

    void Link();
    int Tail(int half) const;  // the point a half-edge leaves
    std::uint16_t HalfFrom(int a, int b) const;
};

struct EdgeRecord {
    std::uint16_t nodeCount = 0;
    std::uint16_t label = kNone;
    std::uint16_t next0 = kNone;
    std::uint16_t next1 = kNone;
    std::vector<Point> points;  // written to the edge node data section
};

struct VertexRecord {
    Point p{0, 0};
    std::uint16_t firstHalfEdge = kNone;
    std::uint16_t label = kNone;
};

struct InteriorNode {
    Point p;
    std::uint16_t outgoing;
};

struct BlockRecord {
    std::uint8_t flags = 0;
    std::uint16_t interiorCount = 0;
    std::uint16_t meshEdgeCount = 0;
    std::uint16_t boundaryCount = 0;
    std::uint16_t otherBlock = kNone;
    std::uint16_t boundaryStart = kNone;
    std::uint16_t label = kNone;
    std::vector<std::uint16_t> meshNext;  // two per mesh edge
    std::vector<InteriorNode> interiors;
    // Whether its mesh records are written; by default when the block is meshed.
    std::optional<bool> writeMesh;

    // Fills the mesh from a local planar graph whose points are the boundary
    // nodes in walk order (0 .. boundary-1), then the interior nodes, and
    // whose first `boundary` edges are (i, i+1) around the boundary.
    void SetMesh(const PlanarGraph& mesh, int boundary);
};

struct ModelFile {
    std::string magic = "EM";
    std::string version = " 300";
    std::vector<EdgeRecord> edges;
    std::vector<VertexRecord> vertices;
    std::vector<BlockRecord> blocks;
    std::vector<std::string> labels;  // raw 16-byte name fields (shorter ones are zero-padded)
    std::size_t labelPadding = 0;     // bytes between the mesh data and the label table
    std::optional<std::uint32_t> labelOffset;
    std::optional<std::uint16_t> numEdges, numVertices, numBlocks, numLabels;

    // Topology from a planar graph: vertices at its points, edges with its links.
    void SetTopology(const PlanarGraph& graph);
    std::string Build() const;
};

// Two blocks side by side on [0,2] x [0,1] with edge nodes, an interior node,
// labelled edges, a labelled corner and a 16-character label name; the
// expected converter output is kTwoBlocksOutput.
ModelFile TwoBlocks();
extern const char* const kTwoBlocksOutput;

// One triangle block (0,0), (1,0), (0,1) labelled 0, and the outer block.
ModelFile OneTriangle();

// Hostile files whose every walk is bounded but which make a reader that lets
// walks share half-edges do quadratic work.
//
// One ring through all half-edges (next of h is h + 1): vertex v starts its
// ring at half-edge v and block b its boundary loop at half-edge 2b, so every
// vertex walks the whole ring and every block half of it. With
// withVertexRings false the vertices have no ring and only the blocks share.
// The defaults give a file of 2.8 MB.
ModelFile OneRingForAll(int edges = 32767, int vertices = 65535, int blocks = 65535,
                        bool withVertexRings = true);

// A triangle block, shifted and slanted, whose mesh links every mesh half-edge
// h to h + 1, so that one ring runs through all of them and every node slot
// walks it. With 7k boundary slots and 8k mesh edges, the triangles the face
// scan finds (k from the boundary edges' far sides, 2k from the others) come
// out at exactly the (2 * 8k - 7k) / 3 that the counts announce. The defaults
// give 28,672 boundary slots, 65,535 interior nodes and 786 KB of mesh data.
ModelFile BlockMeshOnOneRing(int k = 4096, int interior = 65535);

}  // namespace fixture
