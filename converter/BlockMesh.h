#pragma once
// Transient records of one block's mesh: its node table (NodeSlot) and the
// halves of its mesh edges. Mesh half-edge r is half r % 2 of mesh edge r / 2.

#include <cstdint>
#include <span>

#include "converter/InputFile.h"
#include "converter/MeshTables.h"
#include "converter/Model.h"

namespace meshdump {

struct MeshHalfEdge {
    std::uint8_t side = 0;
    bool visited = false;  // outside the block, or on a triangle already written
    std::int32_t next = kNone;
    std::int32_t head = kNone;  // slot of the node at the far end
};

// Fills the boundary slots from slot 0 on in the order of the block's boundary
// loop: each vertex, then the nodes inside the edge in the loop's direction.
// Boundary mesh edge i leaves slot i with its half 0; its half 1 lies outside
// the block and is marked visited.
void WalkBlockBoundary(const Model& model, const EdgeNodes& edgeNodes, int blockIndex,
                       std::span<NodeSlot> slots, std::span<MeshHalfEdge> halves);

// The last stage of BuildTables: for every active block in block order, reads
// its mesh data from the file, numbers its interior nodes from firstNode on
// and writes its node and triangle rows.
void BuildBlockMeshes(const Model& model, const EdgeNodes& edgeNodes, InputFile& file,
                      MeshTables& tables, std::int32_t firstNode);

}  // namespace meshdump
