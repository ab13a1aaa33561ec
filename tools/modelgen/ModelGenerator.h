#pragma once
// Writes model files ("EM", version " 300") of a rectangle [x0, x1] x [y0, y1]
// tiled into blocksX x blocksY blocks, each block a grid of cellsX x cellsY
// cells, each cell split into two triangles by its diagonal from lower left to
// upper right. The block corners are the topology vertices, the block sides
// the topology edges; a horizontal edge holds cellsX - 1 mesh nodes, a
// vertical one cellsY - 1, and a block holds (cellsX - 1) x (cellsY - 1)
// interior nodes.
//
// Besides the bytes, the generator gives the mesh that the file describes, in
// the converter's numbering (active vertices in vertex order, then the nodes
// of active edges edge by edge, then the interior nodes of active blocks block
// by block), so tests can compare the converter's tables with it.
//
// Layout of the topology, for the block at column i (from the left) and row j
// (from the bottom):
//   vertex (i, j)           index j * (blocksX + 1) + i
//   horizontal edge (i, j)  index j * blocksX + i, from vertex (i, j) to (i + 1, j)
//   vertical edge (i, j)    index blocksX * (blocksY + 1) + j * (blocksX + 1) + i,
//                           from vertex (i, j) to (i, j + 1)
//   block (i, j)            index j * blocksX + i; the outer block, when present, comes last.
// Half 0 of an edge runs in the direction given above. Rings of half-edges
// leaving a vertex or a mesh node turn clockwise, so block loops and triangles
// run counter-clockwise (positive area) and the outer block's loop clockwise.
//
// The grid need not stay a rectangle: before its points are stored as 32-bit
// floats they can be bent onto a sector of an annulus, rotated and shifted
// (ModelShape's placement). These maps keep the orientation, so everything
// said above about rings, loops and counter-clockwise triangles still holds;
// a map that would fold a triangle in single precision is refused.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/ModelFormat.h"

namespace modelgen {

// A request the format cannot hold, or one that makes no valid model.
class ShapeError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The four sides and corners of the rectangle, as indices into ModelShape.
enum Side : int { kBottom = 0, kRight = 1, kTop = 2, kLeft = 3 };
enum Corner : int { kBottomLeft = 0, kBottomRight = 1, kTopRight = 2, kTopLeft = 3 };

struct BlockPosition {
    int column = 0;  // 0 .. blocksX - 1, from the left
    int row = 0;     // 0 .. blocksY - 1, from the bottom
    friend bool operator==(const BlockPosition&, const BlockPosition&) = default;
};

// A block label for the blocks in columns column0 .. column1 and rows
// row0 .. row1 (inclusive ranges).
struct BlockLabelRule {
    std::string name;
    int column0 = 0, column1 = 0, row0 = 0, row1 = 0;
};

// A label is a name of at most 16 characters (no zero byte); no value means
// unlabelled. Items given the same name share one label number. Label numbers
// follow the first use of each name in the order: block label, the block label
// list, the block label rules, side labels (bottom, right, top, left), corner
// labels (bottom left, bottom right, top right, top left); the extra labels
// come after them, each as a label of its own.
// The grid's x range becomes the radius r0 .. r1 and its y range the angle
// theta0 .. theta1 (radians, counter-clockwise from the x axis), so block
// sides become arcs and rays. Needs 0 < r0 < r1 and 0 < theta1 - theta0 < 2 pi.
struct AnnulusSector {
    double r0 = 1, r1 = 2, theta0 = 0, theta1 = 1;
};

struct ModelShape {
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    int blocksX = 1, blocksY = 1;
    int cellsX = 1, cellsY = 1;  // per block

    std::optional<std::string> blockLabel = "Block";  // every block not listed as inactive
    // Names block by block in block order (row by row from the lower left),
    // repeated from the start when shorter than the blocks: a list, or with a
    // short list a pattern such as stripes or a checkerboard. Overrides
    // blockLabel.
    std::vector<std::string> blockLabelList;
    // Applied after the list, in order, so that a later rule wins.
    std::vector<BlockLabelRule> blockLabelRules;
    std::array<std::optional<std::string>, 4> sideLabels;    // edges along each outer side
    std::array<std::optional<std::string>, 4> cornerLabels;  // the four outer corner vertices
    std::vector<std::string> extraLabels;                    // names nothing refers to

    // Blocks written without a label (and so without mesh data): holes.
    std::vector<BlockPosition> inactiveBlocks;
    // An unmeshed, unlabelled block whose loop runs around the outside, so
    // that every half-edge lies on exactly one block loop.
    bool outerBlock = true;
    // Bytes between the end of the mesh data and the label table.
    std::uint32_t labelTablePadding = 0;

    // Placement of the grid points, applied in this order: bend onto the
    // annulus sector, rotate by `rotation` radians counter-clockwise about
    // the centre, shift. The defaults leave the rectangle as it is.
    std::optional<AnnulusSector> annulus;
    double rotation = 0;
    double rotationCenterX = 0, rotationCenterY = 0;
    double shiftX = 0, shiftY = 0;

    // Irregular meshes: every grid point that is no block corner moves by a
    // random amount of up to `jitter` times its cell's size along x and y
    // (0 <= jitter <= 0.4), points on block sides only along their side, so
    // blocks keep their straight sides. A move that would leave a cell
    // around the point with a corner of less than a small angle is halved
    // until it does not, so no triangle folds. The moves follow from the seed
    // alone and are done before the placement.
    double jitter = 0;
    std::uint64_t seed = 1;
};

// Where a point of the grid rectangle lies after the placement of the shape,
// in double precision (the file holds it rounded to float).
std::array<double, 2> PlacedPoint(const ModelShape& shape, double x, double y);

// Sizes that follow from a shape.
struct ModelLayout {
    int numVertices = 0;
    int numEdges = 0;
    int numBlocks = 0;  // including the outer block
    int numLabels = 0;
    int meshEdgesPerBlock = 0;
    int boundaryNodesPerBlock = 0;
    int interiorNodesPerBlock = 0;
    std::int64_t numNodes = 0;  // the converter's tables
    std::int64_t numTriangles = 0;
    std::int64_t numSegments = 0;
    std::int64_t numVertexLabels = 0;
    std::uint32_t labelTableOffset = 0;
    std::uint64_t fileSize = 0;
};

// The mesh a generated file describes, in the converter's node numbering.
struct ExpectedMesh {
    struct Node {
        float x, y;  // as stored in the file
    };
    struct Triangle {
        std::array<std::int32_t, 3> nodes;  // counter-clockwise
        std::int32_t label;
    };
    struct Segment {
        std::array<std::int32_t, 2> nodes;
        std::int32_t label;
    };
    struct VertexLabel {
        std::int32_t node;
        std::int32_t label;
    };
    std::vector<Node> nodes;
    std::vector<Triangle> triangles;  // block by block, cell by cell
    std::vector<Segment> segments;    // in the converter's order
    std::vector<VertexLabel> vertexLabels;
    std::vector<std::string> labelNames;
    // The nodes on each side of the grid rectangle (Side order), in node
    // order; after a placement the sides are no longer straight or upright.
    std::array<std::vector<std::int32_t>, 4> sideNodes;
};

struct GeneratedModel {
    std::vector<std::uint8_t> bytes;
    ExpectedMesh mesh;
};

// The largest number of mesh edges of one block (mesh half-edge references are 16 bits).
inline constexpr int kMaxMeshEdgesPerBlock = modelformat::kMaxMeshEdgesPerBlock;
// The largest number of topology edges (references are 16 bits with 0xFFFF as
// none, so both halves of the last edge must stay below it).
inline constexpr int kMaxEdges = modelformat::kMaxReferencedEdges - 1;
// The converter seeks with a signed 32-bit position.
inline constexpr std::uint64_t kMaxFileSize = modelformat::kMaxFilePosition;

// Checks a shape and works out its sizes; throws ShapeError naming the limit
// that a shape exceeds.
ModelLayout DescribeModel(const ModelShape& shape);

// The file bytes; throws ShapeError.
std::vector<std::uint8_t> GenerateModelBytes(const ModelShape& shape);

// The mesh that the file of a shape describes; throws ShapeError.
ExpectedMesh ExpectedMeshOf(const ModelShape& shape);

// Both of the above.
GeneratedModel GenerateModel(const ModelShape& shape);

// Writes the file, streaming it without holding it in memory. A shape that is
// refused leaves the path untouched; an I/O failure throws std::runtime_error
// naming the path.
void WriteModelFile(const ModelShape& shape, const std::string& path);

// A copy of base with blocks and cells chosen so that the model has about
// targetNodes nodes, cells about square on base's rectangle, and blocks as
// large as the format allows; labels and the other options stay those of
// base. Throws ShapeError when no such model fits.
ModelShape ShapeForNodeCount(std::int64_t targetNodes, const ModelShape& base = {});

}  // namespace modelgen
