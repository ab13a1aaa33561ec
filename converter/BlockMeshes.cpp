// Block meshes: boundary walk, mesh edges, interior nodes and triangles.

#include <vector>

#include "converter/BlockMesh.h"
#include "converter/FileErrors.h"
#include "converter/MeshTables.h"
#include "converter/ModelFormat.h"

namespace meshdump {

namespace {

using modelformat::Get;
using modelformat::InteriorNodeRecord;
using modelformat::MeshEdgeRecord;

// Fills slot i and advances i, which the caller shares between vertices and nodes inside edges.
// The checks come before the writes, as i grows with what the file describes: with 5 mesh edges
// there are 10 half-edges, so i = 5 is refused because 11 is past the end. For i = 3 the slot gets
// outgoing half-edge 6, and half-edge 7 is marked visited.
void FillBoundarySlot(int blockIndex, std::size_t boundaryCount, std::span<NodeSlot> slots,
                      std::span<MeshHalfEdge> halves, std::size_t& i, std::int32_t nodeIndex) {
    if (i >= boundaryCount || i >= slots.size() || 2 * i + 1 >= halves.size())
        ThrowCorrupt("the boundary of block %d holds more nodes than its count of %zu", blockIndex,
                     boundaryCount);
    slots[i].nodeIndex = nodeIndex;
    slots[i].outgoing = static_cast<std::int32_t>(2 * i);
    halves[2 * i + 1].visited = true;
    ++i;
}

// Every half-edge arriving at a node gets the node's slot as its head. A
// half-edge leaves one node only, so a ring that reaches one a second time
// (its own, or another slot's) is refused there: the walks of all slots
// together take at most one step per half-edge.
void SetHeads(int blockIndex, std::span<const NodeSlot> slots, std::span<MeshHalfEdge> halves) {
    // Needs every slot's outgoing and every next filled in and checked beforehand, since both are
    // used here as indices without a test.
    for (std::size_t s = 0; s < slots.size(); ++s) {
        const std::int32_t first = slots[s].outgoing;
        const auto slot = static_cast<std::int32_t>(s);
        std::int32_t h = first;
        do {
            // h leaves this node, so its other half h ^ 1 arrives there and gets the head; next
            // then leads to another half-edge leaving the same node. In a ring 6, 10, 4, 10 the
            // second 10 finds the head of 11 already set to this slot and is refused, where the
            // loop would otherwise never come back to 6.
            MeshHalfEdge& twin = halves[h ^ 1];
            if (twin.head == slot)
                ThrowCorrupt("block %d: the mesh ring of node slot %zu does not close", blockIndex,
                             s);
            if (twin.head != kNone)
                ThrowCorrupt(
                    "block %d: mesh half-edge %d lies on the rings of node slots %d and %zu",
                    blockIndex, h, twin.head, s);
            twin.head = slot;
            h = halves[h].next;
        } while (h != first);
    }
}

// Writes the corners of the face that starts at half-edge h0 into a row, from
// the head of h0 on along the face, and marks the face's half-edges visited.
// The face must be a triangle: three steps from h0 to twin(h).next lead back
// to h0, and its three corners are three different nodes.
void WriteTriangle(int blockIndex, std::int32_t h0, std::span<const NodeSlot> slots,
                   std::span<MeshHalfEdge> halves, MeshTriangle& row) {
    std::int32_t face[3] = {h0, 0, 0};
    for (int k = 1; k < 3; ++k) face[k] = halves[face[k - 1] ^ 1].next;
    const std::int32_t back = halves[face[2] ^ 1].next;
    // back == h0 alone would also accept a half-edge that leads straight back to itself, as one
    // step repeated three times ends at h0 too. With face[1] == h0 ruled out, the three half-edges
    // are different.
    if (back != h0 || face[1] == h0)
        ThrowCorrupt("block %d: the mesh face of half-edge %d is not a triangle", blockIndex, h0);
    for (int corner = 0; corner < 3; ++corner) {
        const std::int32_t head = halves[face[corner]].head;
        // A half-edge that lies on no slot's ring never got a head; it has to be refused before
        // the head is used as an index into slots.
        if (head == kNone)
            ThrowCorrupt("block %d: mesh half-edge %d arrives at no node", blockIndex,
                         face[corner]);
        row.nodes[corner] = slots[head].nodeIndex;
    }
    for (int corner = 0; corner < 3; ++corner) {
        const std::int32_t node = row.nodes[corner];
        if (node == row.nodes[(corner + 1) % 3])
            ThrowCorrupt("block %d: the mesh triangle of half-edge %d has two corners on node %d",
                         blockIndex, h0, node);
    }
    // Marking all three makes the caller's scan pass over the other two, so the face is written
    // once and not once per half-edge.
    for (std::int32_t h : face) halves[h].visited = true;
}

}  // namespace

// A half-edge's vertex is the one at its far end, so the start of h is the vertex of its twin.
// Each turn fills one slot for that start vertex and then one for each node inside the edge; the
// end vertex is left to the next turn, which keeps corners from being entered twice.
void WalkBlockBoundary(const Model& model, const EdgeNodes& edgeNodes, int blockIndex,
                       std::span<NodeSlot> slots, std::span<MeshHalfEdge> halves) {
    const Block& block = model.blocks[blockIndex];
    // The loop was found to close, on half-edges of no other loop, when the
    // block record was read.
    std::size_t i = 0;
    std::int32_t h = block.boundaryStart;
    do {
        const Edge& edge = model.edges[h >> 1];
        std::int32_t start = model.Half(Model::Twin(h)).vertex;
        if (start == kNone || !model.vertices[start].active || !edge.active)
            ThrowCorrupt("the boundary loop of block %d runs along an edge that is not meshed",
                         blockIndex);
        FillBoundarySlot(blockIndex, block.boundaryCount, slots, halves, i,
                         model.vertices[start].nodeIndex);
        const std::span<const EdgePoint> points = edgeNodes.Of(h >> 1);
        const std::size_t count = points.size();
        for (std::size_t j = 0; j < count; ++j) {
            // The points are stored in the direction of half 0. Along half 1 they are taken
            // backwards: with three points the order is 2, 1, 0.
            const EdgePoint& point = points[(h & 1) == 0 ? j : count - 1 - j];
            FillBoundarySlot(blockIndex, block.boundaryCount, slots, halves, i, point.nodeIndex);
        }
        h = model.Half(Model::Twin(h)).next;
    } while (h != block.boundaryStart);
    // Too many nodes are already refused while filling, so this catches too few, which would leave
    // boundary slots without a node.
    if (i != block.boundaryCount)
        ThrowCorrupt("the boundary of block %d holds %zu nodes, but its count is %u", blockIndex, i,
                     block.boundaryCount);
}

// The reads follow the file's order, mesh edges and then interior nodes for one active block after
// another, so neither the blocks nor the two reads can be reordered. Within a block, the heads
// need all links, and the triangles need the heads.
void BuildBlockMeshes(const Model& model, const EdgeNodes& edgeNodes, InputFile& file,
                      MeshTables& tables, std::int32_t firstNode) {
    // Kept across blocks so that their storage is reused.
    std::vector<NodeSlot> slots;
    std::vector<MeshHalfEdge> halves;
    std::vector<unsigned char> records;
    // n and t run on across the blocks, so interior nodes and triangles of successive blocks take
    // consecutive rows.
    std::int32_t n = firstNode;
    std::int32_t t = 0;

    for (int b = 0; b < model.NumBlocks(); ++b) {
        const Block& block = model.blocks[b];
        if (!block.active) continue;
        const std::size_t meshEdges = block.meshEdgeCount;
        const std::size_t halfCount = 2 * meshEdges;
        slots.assign(block.boundaryCount + block.interiorCount, NodeSlot{});
        halves.assign(halfCount, MeshHalfEdge{});
        for (std::size_t r = 0; r < halfCount; ++r) halves[r].side = r & 1;

        WalkBlockBoundary(model, edgeNodes, b, slots, halves);

        // The one bounds check for half-edge numbers from the file; SetHeads and WriteTriangle
        // index with them unchecked.
        auto resolve = [&](std::uint16_t raw, const char* what, std::size_t index) {
            if (raw >= halfCount)
                ThrowCorrupt("block %d: %s %zu refers to mesh half-edge %u of %zu", b, what, index,
                             raw, halfCount);
            return static_cast<std::int32_t>(raw);
        };

        records.resize(meshEdges * MeshEdgeRecord::kSize);
        file.ReadExact(records.data(), records.size());
        for (std::size_t m = 0; m < meshEdges; ++m) {
            const unsigned char* record = records.data() + m * MeshEdgeRecord::kSize;
            halves[2 * m].next = resolve(Get(record, MeshEdgeRecord::kNext0), "mesh edge", m);
            halves[2 * m + 1].next = resolve(Get(record, MeshEdgeRecord::kNext1), "mesh edge", m);
        }

        records.resize(std::size_t{block.interiorCount} * InteriorNodeRecord::kSize);
        file.ReadExact(records.data(), records.size());
        for (std::size_t l = 0; l < block.interiorCount; ++l) {
            const unsigned char* record = records.data() + l * InteriorNodeRecord::kSize;
            NodeSlot& slot = slots[block.boundaryCount + l];
            slot.outgoing = resolve(Get(record, InteriorNodeRecord::kOutgoing), "interior node", l);
            slot.nodeIndex = n;
            tables.nodes[n] = {Get(record, InteriorNodeRecord::kX),
                               Get(record, InteriorNodeRecord::kY)};
            ++n;
        }

        SetHeads(b, slots, halves);

        // Each half-edge inside the block belongs to one triangle, and one half of each boundary
        // edge lies outside. A square with 4 boundary nodes and one node in the middle has 8 mesh
        // edges: (16 - 4) / 3 = 4 triangles.
        const std::int64_t expected =
            (2 * static_cast<std::int64_t>(meshEdges) - block.boundaryCount) / 3;
        const std::int64_t blockEnd = t + expected;
        for (std::size_t r = 0; r < halfCount; ++r) {
            if (halves[r].visited) continue;
            // Tested before the row is taken, so a block cannot write past its own range of
            // triangle rows.
            if (t >= blockEnd)
                ThrowCorrupt("block %d holds more triangles than its %lld", b,
                             static_cast<long long>(expected));
            MeshTriangle& row = tables.triangles[t++];
            WriteTriangle(b, static_cast<std::int32_t>(r), slots, halves, row);
            row.label = block.label;
        }
        // blockEnd - expected is the value of t when the block began: starting at 10 with 4
        // expected and ending at 12, the message reports 12 - (14 - 4) = 2 triangles.
        if (t != blockEnd)
            ThrowCorrupt("block %d holds %lld triangles, but its counts give %lld", b,
                         static_cast<long long>(t - (blockEnd - expected)),
                         static_cast<long long>(expected));
    }
}

}  // namespace meshdump
