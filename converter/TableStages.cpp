// Active parts, table counts, edge nodes, and the vertex/edge part of the
// table filling. The block meshes are in BlockMeshes.cpp.

#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <vector>

#include "converter/BlockMesh.h"
#include "converter/FileErrors.h"
#include "converter/ModelFormat.h"
#include "converter/ReadStages.h"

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

// Node number of the vertex at the head of the given half of an edge.
std::int32_t EndVertexNode(const Model& model, int edge, int side) {
    std::int32_t v = model.edges[edge].halfEdges[side].vertex;
    if (v == kNone || !model.vertices[v].active)
        ThrowCorrupt("edge %d is meshed but its end vertex is not in any vertex ring", edge);
    return model.vertices[v].nodeIndex;
}

}  // namespace

void MarkActive(Model& model) {
    for (Block& block : model.blocks)
        block.active = block.meshEdgeCount != 0 && block.label != kNoLabel;

    // A half-edge on no block's loop borders no active block.
    for (Edge& edge : model.edges) {
        edge.active = BlockIsActive(model, edge.halfEdges[0].block) ||
                      BlockIsActive(model, edge.halfEdges[1].block);
    }

    for (Vertex& vertex : model.vertices) {
        vertex.active = false;
        if (vertex.firstHalfEdge == kNone) continue;
        // The ring was checked to close when it was read.
        std::int32_t h = vertex.firstHalfEdge;
        do {
            if (model.edges[h >> 1].active) {
                vertex.active = true;
                break;
            }
            h = model.Half(h).next;
        } while (h != vertex.firstHalfEdge);
    }
}

void CheckDataFits(const Model& model, const InputFile& file) {
    std::uint64_t edgeData = 0;
    for (const Edge& edge : model.edges) edgeData += EdgeNodeRecord::kSize * edge.nodeCount;
    std::uint64_t blockData = 0;
    bool anyActiveBlock = false;
    for (const Block& block : model.blocks) {
        if (!block.active) continue;
        anyActiveBlock = true;
        blockData += modelformat::BlockMeshBytes(block.meshEdgeCount, block.interiorCount);
    }
    // Without an active block nothing after the block records is read; with
    // one, reading ends after the last active block's mesh records.
    if (!anyActiveBlock) return;
    if (model.dataStart + edgeData + blockData > file.Length()) file.ThrowEndOfFile();
}

MeshTables CountTables(const Model& model) {
    std::int64_t nodes = 0, triangles = 0, segments = 0, vertexLabels = 0;
    for (const Vertex& vertex : model.vertices) {
        if (!vertex.active) continue;
        ++nodes;
        if (vertex.label != kNoLabel) ++vertexLabels;
    }
    for (const Edge& edge : model.edges) {
        if (!edge.active) continue;
        nodes += edge.nodeCount;
        if (edge.label != kNoLabel) segments += edge.nodeCount + 1;
    }
    for (int b = 0; b < model.NumBlocks(); ++b) {
        const Block& block = model.blocks[b];
        if (!block.active) continue;
        if (block.boundaryStart == kNone) ThrowCorrupt("meshed block %d has no boundary", b);
        if (block.boundaryCount > block.meshEdgeCount)
            ThrowCorrupt("block %d has %u boundary nodes but only %u mesh edges", b,
                         block.boundaryCount, block.meshEdgeCount);
        nodes += block.interiorCount;
        triangles += BlockTriangles(block);
    }

    MeshTables tables;
    tables.numNodes = CheckedCount(nodes, "nodes");
    tables.numTriangles = CheckedCount(triangles, "triangles");
    tables.numSegments = CheckedCount(segments, "segments");
    tables.numVertexLabels = CheckedCount(vertexLabels, "vertex labels");
    tables.numLabelNames = model.NumLabels();

    // Every row is written by BuildTables (the block stage checks that each
    // block fills exactly its rows), so the tables need no clearing first.
    tables.nodes = AllocateRows<MeshNode>(tables.numNodes);
    tables.triangles = AllocateRows<MeshTriangle>(tables.numTriangles);
    tables.segments = AllocateRows<MeshSegment>(tables.numSegments);
    tables.vertexLabels = AllocateRows<MeshVertexLabel>(tables.numVertexLabels);
    tables.labelNames = AllocateRows<LabelName>(tables.numLabelNames);
    return tables;
}

EdgeNodes ReadEdgeNodes(const Model& model, InputFile& file) {
    EdgeNodes nodes;
    nodes.first.resize(model.edges.size() + 1);
    std::size_t total = 0;
    for (std::size_t e = 0; e < model.edges.size(); ++e) {
        nodes.first[e] = total;
        if (model.edges[e].active) total += model.edges[e].nodeCount;
    }
    nodes.first[model.edges.size()] = total;
    // The file was found to hold all of them (CheckDataFits).
    nodes.points.resize(total);

    std::vector<unsigned char> records;
    for (int e = 0; e < model.NumEdges(); ++e) {
        const Edge& edge = model.edges[e];
        const std::size_t bytes = EdgeNodeRecord::kSize * edge.nodeCount;
        if (!edge.active) {
            file.Seek(static_cast<std::int64_t>(bytes), InputFile::SeekFrom::Current);
            continue;
        }
        records.resize(bytes);
        file.ReadExact(records.data(), bytes);
        std::span<EdgePoint> points = nodes.Of(e);
        for (std::size_t j = 0; j < points.size(); ++j) {
            const unsigned char* record = records.data() + EdgeNodeRecord::kSize * j;
            points[j].x = modelformat::Get(record, EdgeNodeRecord::kX);
            points[j].y = modelformat::Get(record, EdgeNodeRecord::kY);
        }
    }
    return nodes;
}

void BuildTables(Model& model, EdgeNodes& edgeNodes, InputFile& file, MeshTables& tables) {
    for (int l = 0; l < model.NumLabels(); ++l)
        std::memcpy(tables.labelNames[l].text, model.labels[l].name, sizeof model.labels[l].name);

    std::int32_t n = 0;
    std::int32_t k = 0;
    for (Vertex& vertex : model.vertices) {
        if (!vertex.active) continue;
        vertex.nodeIndex = n;
        tables.nodes[n] = {vertex.x, vertex.y};
        if (vertex.label != kNoLabel) tables.vertexLabels[k++] = {n, vertex.label};
        ++n;
    }

    std::int32_t s = 0;
    for (int e = 0; e < model.NumEdges(); ++e) {
        const Edge& edge = model.edges[e];
        if (!edge.active) continue;
        const std::span<EdgePoint> points = edgeNodes.Of(e);
        for (EdgePoint& point : points) {
            point.nodeIndex = n;
            tables.nodes[n] = {point.x, point.y};
            ++n;
        }
        if (edge.label == kNoLabel) continue;
        // The chain runs from the vertex where half-edge 0 starts to the one
        // where it ends, through the edge's nodes.
        std::int32_t start = EndVertexNode(model, e, 1);
        for (const EdgePoint& point : points) {
            tables.segments[s++] = {{start, point.nodeIndex}, edge.label};
            start = point.nodeIndex;
        }
        tables.segments[s++] = {{start, EndVertexNode(model, e, 0)}, edge.label};
    }

    BuildBlockMeshes(model, edgeNodes, file, tables, n);
}

}  // namespace meshdump
