// Signature, header, topology records and label table.

#include <algorithm>
#include <cstring>
#include <vector>

#include "converter/FileErrors.h"
#include "converter/ModelFormat.h"
#include "converter/ReadStages.h"

namespace meshdump {

namespace {
using modelformat::BlockRecord;
using modelformat::EdgeRecord;
using modelformat::Get;
using modelformat::Header;
using modelformat::LabelRecord;
using modelformat::VertexRecord;

// One buffer holds any of the topology and label records.
constexpr std::size_t kLargestRecord =
    std::max({EdgeRecord::kSize, VertexRecord::kSize, BlockRecord::kSize, LabelRecord::kSize});

std::int32_t ResolveHalfEdge(const Model& model, std::uint16_t raw, const char* what, int index) {
    if (raw == modelformat::kNone) return kNone;
    if (modelformat::EdgeOfRef(raw) >= model.edges.size())
        ThrowCorrupt("%s %d refers to half-edge %u, but there are only %d edges", what, index, raw,
                     model.NumEdges());
    return raw;
}

// Each half-edge leaves one vertex and borders one block, so in a well-formed
// file no ring or loop reaches a half-edge that an earlier one has reached: a
// ring that repeats itself, or runs into another's, is refused at the first
// half-edge seen twice. That bounds all the walks together by the number of
// half-edges, whatever the file.

// Sets the head vertex of the half-edges arriving at vertex v.
void WalkVertexRing(Model& model, int v) {
    const std::int32_t first = model.vertices[v].firstHalfEdge;
    std::int32_t h = first;
    do {
        HalfEdge& twin = model.Half(Model::Twin(h));
        if (twin.vertex == v) ThrowCorrupt("the half-edge ring of vertex %d does not close", v);
        if (twin.vertex != kNone)
            ThrowCorrupt("half-edge %d lies on the rings of vertices %d and %d", h, twin.vertex, v);
        twin.vertex = v;
        h = model.Half(h).next;
        if (h == kNone) ThrowCorrupt("the half-edge ring of vertex %d is broken", v);
    } while (h != first);
}

// Sets the block of the half-edges on the boundary loop of block b.
void WalkBoundaryLoop(Model& model, int b) {
    const std::int32_t start = model.blocks[b].boundaryStart;
    std::int32_t h = start;
    do {
        HalfEdge& half = model.Half(h);
        if (half.block == b) ThrowCorrupt("the boundary loop of block %d does not close", b);
        if (half.block != kNone)
            ThrowCorrupt("half-edge %d lies on the boundary loops of blocks %d and %d", h,
                         half.block, b);
        half.block = b;
        h = model.Half(Model::Twin(h)).next;
        if (h == kNone) ThrowCorrupt("the boundary loop of block %d is broken", b);
    } while (h != start);
}

}  // namespace

void CheckSignature(InputFile& file, const FileSignature& signature) {
    const std::size_t m = std::strlen(signature.magic);
    const std::size_t n = std::strlen(signature.version);
    std::vector<unsigned char> magic(m), version(n);
    if (file.Read(magic.data(), m) != m) file.ThrowEndOfFile();
    if (file.Read(version.data(), n) != n) file.ThrowEndOfFile();
    if (std::memcmp(magic.data(), signature.magic, m) != 0) throw FormatError(file.Path());
    // Versions compare as unsigned bytes; anything newer than ours is refused.
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char ours = static_cast<unsigned char>(signature.version[i]);
        if (version[i] > ours) throw FormatError(file.Path());
        if (version[i] < ours) break;
    }
}

Model ReadModel(InputFile& file) {
    CheckSignature(file, kModelSignature);

    unsigned char header[Header::kSize];
    file.ReadExact(header, sizeof header);
    const int numEdges = Get(header, Header::kNumEdges);
    const int numVertices = Get(header, Header::kNumVertices);
    const int numBlocks = Get(header, Header::kNumBlocks);
    const int numLabels = Get(header, Header::kNumLabels);
    const std::uint32_t labelTableOffset = Get(header, Header::kLabelTableOffset);

    // Nothing is allocated for records the file cannot hold: a short file
    // fails here as it would at its first missing record.
    const std::uint64_t recordsEnd = file.Tell() + EdgeRecord::kSize * numEdges +
                                     VertexRecord::kSize * numVertices +
                                     BlockRecord::kSize * numBlocks;
    if (recordsEnd > file.Length()) file.ThrowEndOfFile();
    Model model;
    model.vertices.resize(numVertices);
    model.edges.resize(numEdges);
    model.blocks.resize(numBlocks);

    unsigned char record[kLargestRecord];
    for (int e = 0; e < numEdges; ++e) {
        file.ReadExact(record, EdgeRecord::kSize);
        Edge& edge = model.edges[e];
        edge.nodeCount = Get(record, EdgeRecord::kNodeCount);
        edge.label = Get(record, EdgeRecord::kLabel);
        edge.halfEdges[0].side = 0;
        edge.halfEdges[1].side = 1;
        edge.halfEdges[0].next = ResolveHalfEdge(model, Get(record, EdgeRecord::kNext0), "edge", e);
        edge.halfEdges[1].next = ResolveHalfEdge(model, Get(record, EdgeRecord::kNext1), "edge", e);
    }

    for (int v = 0; v < numVertices; ++v) {
        file.ReadExact(record, VertexRecord::kSize);
        Vertex& vertex = model.vertices[v];
        vertex.x = Get(record, VertexRecord::kX);
        vertex.y = Get(record, VertexRecord::kY);
        vertex.label = Get(record, VertexRecord::kLabel);
        vertex.firstHalfEdge =
            ResolveHalfEdge(model, Get(record, VertexRecord::kFirstHalfEdge), "vertex", v);
        if (vertex.firstHalfEdge != kNone) WalkVertexRing(model, v);
    }

    for (int b = 0; b < numBlocks; ++b) {
        file.ReadExact(record, BlockRecord::kSize);
        Block& block = model.blocks[b];
        block.interiorCount = Get(record, BlockRecord::kInteriorCount);
        block.meshEdgeCount = Get(record, BlockRecord::kMeshEdgeCount);
        block.boundaryCount = Get(record, BlockRecord::kBoundaryCount);
        block.label = Get(record, BlockRecord::kLabel);
        block.boundaryStart =
            (Get(record, BlockRecord::kFlags) & BlockRecord::kNoBoundaryFlag)
                ? kNone
                : ResolveHalfEdge(model, Get(record, BlockRecord::kBoundaryStart), "block", b);
        if (block.boundaryStart != kNone) WalkBoundaryLoop(model, b);
    }

    model.dataStart = file.Tell();
    file.Seek(static_cast<std::int64_t>(labelTableOffset), InputFile::SeekFrom::Begin);
    if (numLabels > 0 && file.Tell() + LabelRecord::kSize * numLabels > file.Length())
        file.ThrowEndOfFile();
    model.labels.resize(numLabels);
    for (int l = 0; l < numLabels; ++l) {
        file.ReadExact(record, LabelRecord::kSize);
        const char* name = reinterpret_cast<const char*>(record + LabelRecord::kName.offset);
        std::size_t length = strnlen(name, LabelRecord::kName.size);
        std::memcpy(model.labels[l].name, name, length);
        model.labels[l].name[length] = '\0';
    }
    file.Seek(static_cast<std::int64_t>(model.dataStart), InputFile::SeekFrom::Begin);
    return model;
}

}  // namespace meshdump
