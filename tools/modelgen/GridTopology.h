#pragma once
// The generator's grids written through the general topology writer, for
// what the grid's own layout cannot hold: cells split by random diagonals,
// and labels on the rims of inactive blocks (holes with conditions of their
// own). The numbering of the topology is the general writer's, not the one
// ModelGenerator.h describes for plain grids.

#include <string>
#include <vector>

#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/PlanarMesh.h"

namespace modelgen {

// The sides of an inactive block that border an active block get the label.
struct RimLabel {
    BlockPosition block;
    std::string name;
};

struct GridExtras {
    // Each cell is split by one of its two diagonals, chosen from the
    // shape's seed and the cell alone.
    bool randomDiagonals = false;
    std::vector<RimLabel> rimLabels;
    bool Any() const { return randomDiagonals || !rimLabels.empty(); }
};

// Throws ShapeError, also for the options the general writer does not take
// (no outer block, label table padding).
PlanarMesh GridPlanarMesh(const ModelShape& shape, const GridExtras& extras);

}  // namespace modelgen
