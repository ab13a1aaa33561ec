#pragma once
// The geometry of a model file: vertices, edges with their two half-edges,
// blocks (regions) and labels, as read from the file's first half.
//
// References between records are indices into the Model's own arrays; a
// half-edge is named as edge index * 2 + side, and kNone stands for no record.

#include <cstdint>
#include <memory>

#include "converter/InputFile.h"
#include "converter/ModelFormat.h"

namespace meshdump {

struct MeshTables;

inline constexpr std::int32_t kNone = -1;
inline constexpr std::uint16_t kNoLabel = modelformat::kNone;

struct FileSignature {
    const char* magic;
    const char* version;  // the highest version accepted
};

inline constexpr FileSignature kModelSignature{modelformat::Signature::kMagic,
                                               modelformat::Signature::kVersion};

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
    std::unique_ptr<EdgePoint[]> points;  // nodeCount points, active edges only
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
    char name[modelformat::LabelRecord::kName.size + 1] = {};
};

// Reads the signature at the current position and accepts the file when the
// magic matches and the version text is not greater than the one given.
void CheckSignature(InputFile& file, const FileSignature& signature);

class Model {
  public:
    int numVertices = 0;
    int numEdges = 0;
    int numBlocks = 0;
    int numLabels = 0;
    std::unique_ptr<Vertex[]> vertices;
    std::unique_ptr<Edge[]> edges;
    std::unique_ptr<Block[]> blocks;
    std::unique_ptr<Label[]> labels;

    // Reads signature, header, topology records and label table from a file
    // positioned at 0; leaves it at the first byte after the block records.
    void ReadModel(InputFile& file);

    // Table stages, run in this order after ReadModel.
    void MarkActive();
    void CountTables(MeshTables& tables);
    void ReadEdgeNodes(InputFile& file);
    void BuildTables(MeshTables& tables, InputFile& file);

    // Frees the arrays: vertices, edges with their points, blocks, labels.
    void Free();

    HalfEdge& Half(std::int32_t ref) { return edges[ref >> 1].halfEdges[ref & 1]; }
    static std::int32_t Twin(std::int32_t ref) { return ref ^ 1; }

    // Refuses, as a short file, one that cannot hold the edge node data and
    // block mesh data the stages will read; run before CountTables allocates.
    void CheckDataFits(const InputFile& file) const;

  private:
    std::int32_t ResolveHalfEdge(std::uint16_t raw, const char* what, int index) const;
    // Set the head vertex of the half-edges arriving at vertex v, and the block
    // of the half-edges on the boundary loop of block b; each refuses a
    // half-edge that an earlier ring or loop has reached.
    void WalkVertexRing(int v);
    void WalkBoundaryLoop(int b);
    // Node number of the vertex at the head of the given half of an edge.
    std::int32_t EndVertexNode(int edge, int side) const;
    void BuildBlockMeshes(MeshTables& tables, InputFile& file, std::int32_t& nodeCounter);

    std::uint64_t dataStart_ = 0;  // P, the end of the block records
};

}  // namespace meshdump
