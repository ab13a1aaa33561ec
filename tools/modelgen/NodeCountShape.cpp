// Choosing blocks and cells for a wanted number of nodes.

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "tools/modelgen/BlockMesh.h"
#include "tools/modelgen/ModelGenerator.h"

namespace modelgen {

namespace {

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Splits `cells` grid cells into blocks of at most `maxPerBlock` cells each,
// as evenly as the grid allows; gives (blocks, cells per block).
std::pair<std::int64_t, std::int64_t> Split(std::int64_t cells, std::int64_t maxPerBlock) {
    std::int64_t blocks = CeilDiv(cells, maxPerBlock);
    std::int64_t perBlock = std::clamp<std::int64_t>(
        std::llround(static_cast<double>(cells) / static_cast<double>(blocks)), 1, maxPerBlock);
    return {blocks, perBlock};
}

// The most cells along one side of a block whose other side has `other` cells.
std::int64_t MaxCells(std::int64_t other) {
    return (kMaxMeshEdgesPerBlock - other) / (3 * other + 1);
}

// The side of the largest square block.
std::int64_t MaxSquareCells() {
    std::int64_t side = 1;
    while (detail::BlockMesh::MeshEdgeCount(side + 1, side + 1) <= kMaxMeshEdgesPerBlock) ++side;
    return side;
}

}  // namespace

ModelShape ShapeForNodeCount(std::int64_t targetNodes, const ModelShape& base) {
    if (targetNodes < 4) throw ShapeError("a model has at least 4 nodes");
    const double width = base.x1 - base.x0, height = base.y1 - base.y0;
    if (!(width > 0) || !(height > 0) || !std::isfinite(width / height)) {
        throw ShapeError("the rectangle needs x0 < x1 and y0 < y1");
    }
    // Square cells: cellsX / cellsY = aspect, (cellsX + 1) * (cellsY + 1) = targetNodes.
    const double aspect = width / height;
    const double n = static_cast<double>(targetNodes);
    const double b = (1 + aspect) / (2 * aspect);
    const double rows = -b + std::sqrt(b * b + (n - 1) / aspect);
    std::int64_t cellsY = std::max<std::int64_t>(1, std::llround(rows));
    std::int64_t cellsX =
        std::max<std::int64_t>(1, std::llround(n / static_cast<double>(cellsY + 1)) - 1);

    // Square blocks of the largest size hold the most nodes for their edges;
    // the shorter side is split first so that a thin strip gets long blocks.
    const std::int64_t square = MaxSquareCells();
    ModelShape shape = base;
    std::int64_t blocksX, blocksY, perX, perY;
    if (cellsY <= cellsX) {
        std::tie(blocksY, perY) = Split(cellsY, std::min(square, cellsY));
        std::tie(blocksX, perX) = Split(cellsX, MaxCells(perY));
    } else {
        std::tie(blocksX, perX) = Split(cellsX, std::min(square, cellsX));
        std::tie(blocksY, perY) = Split(cellsY, MaxCells(perX));
    }
    if (blocksX > kMaxEdges || blocksY > kMaxEdges) {
        throw ShapeError("about " + std::to_string(targetNodes) +
                         " nodes need more blocks than a model file can hold");
    }
    shape.blocksX = static_cast<int>(blocksX);
    shape.blocksY = static_cast<int>(blocksY);
    shape.cellsX = static_cast<int>(perX);
    shape.cellsY = static_cast<int>(perY);
    try {
        DescribeModel(shape);
    } catch (const ShapeError& e) {
        throw ShapeError("about " + std::to_string(targetNodes) + " nodes do not fit in a model " +
                         "file: " + e.what());
    }
    return shape;
}

}  // namespace modelgen
