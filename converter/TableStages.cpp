// Active parts, table counts, edge nodes, and the vertex/edge part of the
// table filling. The block meshes are in BlockMeshes.cpp.

#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <vector>

#include "converter/FileErrors.h"
#include "converter/MeshTables.h"
#include "converter/Model.h"
#include "converter/ModelFormat.h"

namespace meshdump {

namespace {

using modelformat::EdgeNodeRecord;

bool BlockIsActive(const Model& model, std::int32_t block) {
    return block != kNone && model.blocks[block].active;
}

// Triangles of an active block, as its counts give them.
std::int64_t BlockTriangles(const Block& block) {
    return (2 * static_cast<std::int64_t>(block.meshEdgeCount) - block.boundaryCount) / 3;
}

std::int32_t CheckedCount(std::int64_t count, const char* table) {
    if (count > INT32_MAX)
        ThrowCorrupt("the model announces %lld %s, more than a table can hold",
                     static_cast<long long>(count), table);
    return static_cast<std::int32_t>(count);
}

// Rows of a table that is written once from start to end. Large tables ask
// for huge pages, which saves most of the page faults and TLB misses of a
// mesh of millions of nodes.
template <class Row>
std::unique_ptr<Row[]> AllocateRows(std::int32_t count) {
    auto rows = std::make_unique_for_overwrite<Row[]>(count);
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const std::size_t bytes = sizeof(Row) * static_cast<std::size_t>(count);
    if (bytes >= 4 * kHugePage) {
        auto begin =
            (reinterpret_cast<std::uintptr_t>(rows.get()) + kHugePage - 1) & ~(kHugePage - 1);
        auto end = (reinterpret_cast<std::uintptr_t>(rows.get()) + bytes) & ~(kHugePage - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    return rows;
}

}  // namespace

void Model::MarkActive() {
    for (int b = 0; b < numBlocks; ++b)
        blocks[b].active = blocks[b].meshEdgeCount != 0 && blocks[b].label != kNoLabel;

    // A half-edge on no block's loop borders no active block.
    for (int e = 0; e < numEdges; ++e) {
        Edge& edge = edges[e];
        edge.active = BlockIsActive(*this, edge.halfEdges[0].block) ||
                      BlockIsActive(*this, edge.halfEdges[1].block);
    }

    for (int v = 0; v < numVertices; ++v) {
        Vertex& vertex = vertices[v];
        vertex.active = false;
        if (vertex.firstHalfEdge == kNone) continue;
        // The ring was checked to close when it was read.
        std::int32_t h = vertex.firstHalfEdge;
        do {
            if (edges[h >> 1].active) {
                vertex.active = true;
                break;
            }
            h = Half(h).next;
        } while (h != vertex.firstHalfEdge);
    }
}

void Model::CheckDataFits(const InputFile& file) const {
    std::uint64_t edgeData = 0;
    for (int e = 0; e < numEdges; ++e) edgeData += EdgeNodeRecord::kSize * edges[e].nodeCount;
    std::uint64_t blockData = 0;
    bool anyActiveBlock = false;
    for (int b = 0; b < numBlocks; ++b) {
        if (!blocks[b].active) continue;
        anyActiveBlock = true;
        blockData += modelformat::BlockMeshBytes(blocks[b].meshEdgeCount, blocks[b].interiorCount);
    }
    // Without an active block nothing after the block records is read; with
    // one, reading ends after the last active block's mesh records.
    if (!anyActiveBlock) return;
    if (dataStart_ + edgeData + blockData > file.Length()) file.ThrowEndOfFile();
}

void Model::CountTables(MeshTables& tables) {
    std::int64_t nodes = 0, triangles = 0, segments = 0, vertexLabels = 0;
    for (int v = 0; v < numVertices; ++v) {
        if (!vertices[v].active) continue;
        ++nodes;
        if (vertices[v].label != kNoLabel) ++vertexLabels;
    }
    for (int e = 0; e < numEdges; ++e) {
        if (!edges[e].active) continue;
        nodes += edges[e].nodeCount;
        if (edges[e].label != kNoLabel) segments += edges[e].nodeCount + 1;
    }
    for (int b = 0; b < numBlocks; ++b) {
        const Block& block = blocks[b];
        if (!block.active) continue;
        if (block.boundaryStart == kNone) ThrowCorrupt("meshed block %d has no boundary", b);
        if (block.boundaryCount > block.meshEdgeCount)
            ThrowCorrupt("block %d has %u boundary nodes but only %u mesh edges", b,
                         block.boundaryCount, block.meshEdgeCount);
        nodes += block.interiorCount;
        triangles += BlockTriangles(block);
    }

    tables.numNodes = CheckedCount(nodes, "nodes");
    tables.numTriangles = CheckedCount(triangles, "triangles");
    tables.numSegments = CheckedCount(segments, "segments");
    tables.numVertexLabels = CheckedCount(vertexLabels, "vertex labels");
    tables.numLabelNames = numLabels;

    // Every row is written by BuildTables (the block stage checks that each
    // block fills exactly its rows), so the tables need no clearing first.
    tables.nodes = AllocateRows<MeshNode>(tables.numNodes);
    tables.triangles = AllocateRows<MeshTriangle>(tables.numTriangles);
    tables.segments = AllocateRows<MeshSegment>(tables.numSegments);
    tables.vertexLabels = AllocateRows<MeshVertexLabel>(tables.numVertexLabels);
    tables.labelNames = AllocateRows<LabelName>(tables.numLabelNames);
}

void Model::ReadEdgeNodes(InputFile& file) {
    std::vector<unsigned char> records;
    for (int e = 0; e < numEdges; ++e) {
        Edge& edge = edges[e];
        const std::size_t bytes = EdgeNodeRecord::kSize * edge.nodeCount;
        if (!edge.active) {
            file.Seek(static_cast<std::int64_t>(bytes), InputFile::SeekFrom::Current);
            continue;
        }
        edge.points = std::make_unique<EdgePoint[]>(edge.nodeCount);
        records.resize(bytes);
        file.ReadExact(records.data(), bytes);
        for (unsigned j = 0; j < edge.nodeCount; ++j) {
            const unsigned char* record = records.data() + EdgeNodeRecord::kSize * j;
            edge.points[j].x = modelformat::Get(record, EdgeNodeRecord::kX);
            edge.points[j].y = modelformat::Get(record, EdgeNodeRecord::kY);
            edge.points[j].outgoing = kNone;
        }
    }
}

void Model::BuildTables(MeshTables& tables, InputFile& file) {
    for (int l = 0; l < numLabels; ++l)
        std::memcpy(tables.labelNames[l].text, labels[l].name, sizeof labels[l].name);

    std::int32_t n = 0;
    std::int32_t k = 0;
    for (int v = 0; v < numVertices; ++v) {
        Vertex& vertex = vertices[v];
        if (!vertex.active) continue;
        vertex.nodeIndex = n;
        tables.nodes[n] = {vertex.x, vertex.y};
        if (vertex.label != kNoLabel) tables.vertexLabels[k++] = {n, vertex.label};
        ++n;
    }

    std::int32_t s = 0;
    for (int e = 0; e < numEdges; ++e) {
        Edge& edge = edges[e];
        if (!edge.active) continue;
        for (unsigned j = 0; j < edge.nodeCount; ++j) {
            edge.points[j].nodeIndex = n;
            tables.nodes[n] = {edge.points[j].x, edge.points[j].y};
            ++n;
        }
        if (edge.label == kNoLabel) continue;
        // The chain runs from the vertex where half-edge 0 starts to the one
        // where it ends, through the edge's nodes.
        std::int32_t start = EndVertexNode(e, 1);
        for (unsigned j = 0; j < edge.nodeCount; ++j) {
            tables.segments[s++] = {{start, edge.points[j].nodeIndex}, edge.label};
            start = edge.points[j].nodeIndex;
        }
        tables.segments[s++] = {{start, EndVertexNode(e, 0)}, edge.label};
    }

    BuildBlockMeshes(tables, file, n);
}

std::int32_t Model::EndVertexNode(int edge, int side) const {
    std::int32_t v = edges[edge].halfEdges[side].vertex;
    if (v == kNone || !vertices[v].active)
        ThrowCorrupt("edge %d is meshed but its end vertex is not in any vertex ring", edge);
    return vertices[v].nodeIndex;
}

}  // namespace meshdump
