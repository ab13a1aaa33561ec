#pragma once
// A surface whose mesh does not fit one block becomes several blocks of its
// label. Its triangles are cut along mesh edges into compact pieces of about
// equal size (METIS's k-way partition of clusters of triangles adjacent across
// sides, the fewest mesh edges cut), each piece a surface of the same label, with new
// unlabelled curves along the cuts and unlabelled points where cuts meet each
// other or a curve (the curve is split there; both parts keep its label).
// The cut curves carry no condition: the model solves as the one surface.

#include <cstddef>

#include "tools/modelgen/PlanarMesh.h"

namespace modelgen {

struct SplitCounts {
    std::size_t surfacesSplit = 0;
    std::size_t pieces = 0;  // surfaces they became
    std::size_t cutCurves = 0;
    std::size_t cutPoints = 0;
    double adjacencySeconds = 0, partitionSeconds = 0, cutSeconds = 0;
};

// The mesh edges a piece aims at: below a block's 32768 with room for the
// partitioner's imbalance.
inline constexpr std::size_t kPieceMeshEdges = 26000;

// Splits, in place, every labelled surface of more mesh edges than a block
// holds. A surface the partitioner cannot split is left whole (and refused
// later with the block's limit).
SplitCounts SplitLargeSurfaces(PlanarMesh& mesh);

}  // namespace modelgen
