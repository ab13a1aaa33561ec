// Signature, header, topology records and label table.

#include <cstring>
#include <vector>

#include "converter/FileErrors.h"
#include "converter/LittleEndian.h"
#include "converter/Model.h"

namespace meshdump {

namespace {
constexpr std::size_t kHeaderSize = 58;
constexpr std::size_t kEdgeRecordSize = 22;
constexpr std::size_t kVertexRecordSize = 18;
constexpr std::size_t kBlockRecordSize = 14;
constexpr std::size_t kLabelRecordSize = 18;
constexpr std::uint16_t kNoReference = 0xFFFF;
constexpr unsigned kNoBoundaryFlag = 8;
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

std::int32_t Model::ResolveHalfEdge(std::uint16_t raw, const char* what, int index) const {
    if (raw == kNoReference) return kNone;
    if (raw / 2 >= numEdges)
        ThrowCorrupt("%s %d refers to half-edge %u, but there are only %d edges", what, index, raw,
                     numEdges);
    return raw;
}

// Each half-edge leaves one vertex and borders one block, so in a well-formed
// file no ring or loop reaches a half-edge that an earlier one has reached: a
// ring that repeats itself, or runs into another's, is refused at the first
// half-edge seen twice. That bounds all the walks together by the number of
// half-edges, whatever the file.
void Model::WalkVertexRing(int v) {
    const std::int32_t first = vertices[v].firstHalfEdge;
    std::int32_t h = first;
    do {
        HalfEdge& twin = Half(Twin(h));
        if (twin.vertex == v) ThrowCorrupt("the half-edge ring of vertex %d does not close", v);
        if (twin.vertex != kNone)
            ThrowCorrupt("half-edge %d lies on the rings of vertices %d and %d", h, twin.vertex, v);
        twin.vertex = v;
        h = Half(h).next;
        if (h == kNone) ThrowCorrupt("the half-edge ring of vertex %d is broken", v);
    } while (h != first);
}

void Model::WalkBoundaryLoop(int b) {
    const std::int32_t start = blocks[b].boundaryStart;
    std::int32_t h = start;
    do {
        HalfEdge& half = Half(h);
        if (half.block == b) ThrowCorrupt("the boundary loop of block %d does not close", b);
        if (half.block != kNone)
            ThrowCorrupt("half-edge %d lies on the boundary loops of blocks %d and %d", h,
                         half.block, b);
        half.block = b;
        h = Half(Twin(h)).next;
        if (h == kNone) ThrowCorrupt("the boundary loop of block %d is broken", b);
    } while (h != start);
}

void Model::ReadModel(InputFile& file) {
    CheckSignature(file, kModelSignature);

    unsigned char header[kHeaderSize];
    file.ReadExact(header, sizeof header);
    numEdges = U16(header + 6);
    numVertices = U16(header + 8);
    numBlocks = U16(header + 10);
    numLabels = U16(header + 12);
    const std::uint32_t labelTableOffset = U32(header + 14);

    // Nothing is allocated for records the file cannot hold: a short file
    // fails here as it would at its first missing record.
    const std::uint64_t recordsEnd = file.Tell() + kEdgeRecordSize * numEdges +
                                     kVertexRecordSize * numVertices + kBlockRecordSize * numBlocks;
    if (recordsEnd > file.Length()) file.ThrowEndOfFile();
    vertices = std::make_unique<Vertex[]>(numVertices);
    edges = std::make_unique<Edge[]>(numEdges);
    blocks = std::make_unique<Block[]>(numBlocks);

    unsigned char record[kEdgeRecordSize];
    for (int e = 0; e < numEdges; ++e) {
        file.ReadExact(record, kEdgeRecordSize);
        Edge& edge = edges[e];
        edge.nodeCount = U16(record + 14);
        edge.label = U16(record + 16);
        edge.halfEdges[0].side = 0;
        edge.halfEdges[1].side = 1;
        edge.halfEdges[0].next = ResolveHalfEdge(U16(record + 18), "edge", e);
        edge.halfEdges[1].next = ResolveHalfEdge(U16(record + 20), "edge", e);
    }

    for (int v = 0; v < numVertices; ++v) {
        file.ReadExact(record, kVertexRecordSize);
        Vertex& vertex = vertices[v];
        vertex.x = F32(record + 2);
        vertex.y = F32(record + 6);
        vertex.label = U16(record + 16);
        vertex.firstHalfEdge = ResolveHalfEdge(U16(record + 10), "vertex", v);
        if (vertex.firstHalfEdge != kNone) WalkVertexRing(v);
    }

    for (int b = 0; b < numBlocks; ++b) {
        file.ReadExact(record, kBlockRecordSize);
        Block& block = blocks[b];
        block.interiorCount = U16(record + 2);
        block.meshEdgeCount = U16(record + 4);
        block.boundaryCount = U16(record + 6);
        block.label = U16(record + 12);
        block.boundaryStart =
            (record[0] & kNoBoundaryFlag) ? kNone : ResolveHalfEdge(U16(record + 10), "block", b);
        if (block.boundaryStart != kNone) WalkBoundaryLoop(b);
    }

    dataStart_ = file.Tell();
    file.Seek(static_cast<std::int64_t>(labelTableOffset), InputFile::SeekFrom::Begin);
    if (numLabels > 0 && file.Tell() + kLabelRecordSize * numLabels > file.Length())
        file.ThrowEndOfFile();
    labels = std::make_unique<Label[]>(numLabels);
    for (int l = 0; l < numLabels; ++l) {
        file.ReadExact(record, kLabelRecordSize);
        const char* name = reinterpret_cast<const char*>(record + 2);
        std::size_t length = strnlen(name, 16);
        std::memcpy(labels[l].name, name, length);
        labels[l].name[length] = '\0';
    }
    file.Seek(static_cast<std::int64_t>(dataStart_), InputFile::SeekFrom::Begin);
}

void Model::Free() {
    vertices.reset();
    edges.reset();  // each edge frees its points
    blocks.reset();
    labels.reset();
}

}  // namespace meshdump
