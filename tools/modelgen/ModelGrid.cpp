/*
 * Checks a ModelShape and works out the grid behind it: label numbers, active blocks, table and
 * file sizes, and the coordinates of the points. The ModelGrid constructor drives this in a fixed
 * order, with cheap limits first and the coordinate arrays last, so that an oversized request is
 * refused before they are allocated. Labels are numbered before blocks refer to them, and blocks
 * are marked active before anything is counted. Coordinates stay in double precision through
 * jitter and placement, are then rounded to float, and the rounded triangles are checked once
 * more. A failed check throws ShapeError out of the constructor, so no half-built grid remains.
 */
#include "tools/modelgen/ModelGrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string_view>

#include "converter/ModelFormat.h"
#include "tools/modelgen/BlockMesh.h"

namespace modelgen::detail {

namespace {

// The name for a message, with bytes that would cut or garble it escaped.
std::string Quoted(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    // Read as unsigned, so that bytes from 0x80 up are not taken for negative values below 0x20;
    // they are copied unchanged. A line feed becomes \x0a.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

// The length is counted in bytes, so a character outside ASCII can use up several of the places.
void CheckName(const std::string& name) {
    if (name.size() > modelformat::kLabelNameBytes) {
        throw ShapeError("label name " + Quoted(name) + " has " + std::to_string(name.size()) +
                         " characters; a label name holds at most " +
                         std::to_string(modelformat::kLabelNameBytes));
    }
    if (name.find('\0') != std::string::npos) {
        throw ShapeError("label name " + Quoted(name) + " holds a zero byte");
    }
}

// Labels with the same name share one number, except the extra ones.
LabelNumbers NumberLabels(const ModelShape& shape) {
    // The order of the calls below fixes the label numbers, so moving one renumbers the labels.
    LabelNumbers labels;
    auto numberOf = [&](const std::optional<std::string>& name) -> std::uint16_t {
        if (!name) return kNone;
        CheckName(*name);
        auto found = std::find(labels.names.begin(), labels.names.end(), *name);
        if (found == labels.names.end()) {
            labels.names.push_back(*name);
            // The insertion may have moved the storage, so the iterator is taken again.
            found = labels.names.end() - 1;
        }
        return static_cast<std::uint16_t>(found - labels.names.begin());
    };
    labels.block = numberOf(shape.blockLabel);
    // The results are dropped here: these calls only check and register the names, and LabelBlocks
    // looks the numbers up afterwards.
    for (const std::string& name : shape.blockLabelList) numberOf(name);
    for (const BlockLabelRule& rule : shape.blockLabelRules) numberOf(rule.name);
    for (int s = 0; s < 4; ++s) labels.side[s] = numberOf(shape.sideLabels[s]);
    for (int c = 0; c < 4; ++c) labels.corner[c] = numberOf(shape.cornerLabels[c]);
    // No search here, so a repeated name gets a number of its own. With the block label "Block" as
    // 0, an extra "Block" becomes 1. Extras come last, so a search from the front still finds the
    // shared number first.
    for (const std::string& name : shape.extraLabels) {
        CheckName(name);
        labels.names.push_back(name);
    }
    // Label numbers are 16 bits with 0xFFFF as none.
    if (labels.names.size() > 0xFFFF) {
        // With 65535 names the last number is 65534, just below none. Numbers handed out beyond
        // that may have wrapped, and this throw discards them.
        throw ShapeError(std::to_string(labels.names.size()) +
                         " labels; a model file holds at most 65535");
    }
    return labels;
}

// The name must have been registered by NumberLabels; an unknown one would give the count of names
// instead of a label. The first match is taken, which is the shared number and not that of an
// extra label.
std::uint16_t NumberOfName(const LabelNumbers& labels, const std::string& name) {
    auto found = std::find(labels.names.begin(), labels.names.end(), name);
    return static_cast<std::uint16_t>(found - labels.names.begin());
}

// Grid line coordinates from lo to hi in `cells` steps, exact and as 32-bit
// floats. Lines that fall together in single precision would give triangles
// of no area, so they are refused.
std::vector<float> GridLines(double lo, double hi, std::int64_t cells, const char* axis,
                             std::vector<double>& exact) {
    std::vector<float> lines(static_cast<std::size_t>(cells) + 1);
    exact.resize(lines.size());
    for (std::int64_t g = 0; g <= cells; ++g) {
        double t = lo + (hi - lo) * static_cast<double>(g) / static_cast<double>(cells);
        // The last line is hi itself, not a rounded sum: PlacedPointOf compares with the end of
        // the range to recognise the sector's far side.
        if (g == cells) t = hi;
        exact[g] = std::clamp(t, lo, hi);
        lines[g] = static_cast<float>(exact[g]);
        if (g > 0 && !(lines[g] > lines[g - 1])) {
            throw ShapeError(std::string("the ") + axis + " range [" + std::to_string(lo) + ", " +
                             std::to_string(hi) + "] is too narrow for " + std::to_string(cells) +
                             " cells in single precision");
        }
    }
    return lines;
}

void CheckRange(double lo, double hi, const char* axis) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) {
        throw ShapeError(std::string("the ") + axis + " range needs finite " + axis + "0 < " +
                         axis + "1");
    }
    // A finite double can still exceed the largest float, and GridLines converts these values to
    // float.
    if (std::fabs(lo) > FLT_MAX || std::fabs(hi) > FLT_MAX) {
        throw ShapeError(std::string("the ") + axis +
                         " range does not fit in single precision floats");
    }
}

void CheckPlacement(const ModelShape& shape) {
    const bool finite = std::isfinite(shape.rotation) && std::isfinite(shape.rotationCenterX) &&
                        std::isfinite(shape.rotationCenterY) && std::isfinite(shape.shiftX) &&
                        std::isfinite(shape.shiftY);
    if (!finite) throw ShapeError("the rotation and the shift need finite numbers");
    // Written as a negated range so that NaN fails too. At 0.4 two neighbours moving towards each
    // other still leave at least 0.2 of the cell between them along that axis.
    if (!(shape.jitter >= 0 && shape.jitter <= 0.4)) {
        throw ShapeError("the jitter is a fraction of a cell from 0 to 0.4");
    }
    if (!shape.annulus) return;
    const AnnulusSector& a = *shape.annulus;
    if (!std::isfinite(a.r0) || !std::isfinite(a.r1) || !(0 < a.r0) || !(a.r0 < a.r1)) {
        throw ShapeError("the annulus needs finite radii 0 < r0 < r1");
    }
    // With infinite angles this may be NaN; the finiteness tests below refuse those angles in any
    // case.
    const double sweep = a.theta1 - a.theta0;
    if (!std::isfinite(a.theta0) || !std::isfinite(a.theta1) || !(sweep > 0) ||
        !(sweep < 2 * std::numbers::pi)) {
        throw ShapeError(
            "the annulus needs angles theta0 < theta1 less than a full turn (2 pi) apart");
    }
}

// Maps one point of the rectangle: bend, then rotate, then shift. Jitter, Place and PlacedPoint
// all go through here, so they agree on where a point lies.
std::array<double, 2> PlacedPointOf(const ModelShape& shape, double x, double y) {
    if (shape.annulus) {
        const AnnulusSector& a = *shape.annulus;
        // Fractions of the rectangle; its ends map onto the sector's ends exactly.
        const double s = x == shape.x1 ? 1 : (x - shape.x0) / (shape.x1 - shape.x0);
        const double t = y == shape.y1 ? 1 : (y - shape.y0) / (shape.y1 - shape.y0);
        // x becomes the radius and y the angle, which keeps counter-clockwise triangles
        // counter-clockwise. For a unit square bent onto radii 1 to 2 and angles 0 to pi/2, the
        // point (0.5, 0) has radius 1.5 and angle 0 and lands on (1.5, 0).
        const double r = x == shape.x1 ? a.r1 : a.r0 + (a.r1 - a.r0) * s;
        const double theta = y == shape.y1 ? a.theta1 : a.theta0 + (a.theta1 - a.theta0) * t;
        x = r * std::cos(theta);
        y = r * std::sin(theta);
    }
    // Without a rotation the step is skipped, so subtracting and adding back the centre cannot
    // change the coordinates by rounding.
    if (shape.rotation != 0) {
        const double c = std::cos(shape.rotation), s = std::sin(shape.rotation);
        // Both offsets are taken before x is overwritten, since the new y needs the old x.
        const double dx = x - shape.rotationCenterX, dy = y - shape.rotationCenterY;
        x = shape.rotationCenterX + c * dx - s * dy;
        y = shape.rotationCenterY + s * dx + c * dy;
    }
    return {x + shape.shiftX, y + shape.shiftY};
}

}  // namespace

void ModelGrid::LabelBlocks(const ModelShape& shape) {
    // Without a block label this is none, so blocks that neither the list nor a rule names end up
    // inactive.
    blockLabels_.assign(static_cast<std::size_t>(bx) * by, labels.block);
    if (!shape.blockLabelList.empty()) {
        // The list repeats over the block index, not per row. Names A, B on 3 columns give A B A
        // in the bottom row and B A B above it, because block 3 takes entry 3 % 2 = 1.
        for (std::size_t k = 0; k < blockLabels_.size(); ++k) {
            blockLabels_[k] =
                NumberOfName(labels, shape.blockLabelList[k % shape.blockLabelList.size()]);
        }
    }
    for (const BlockLabelRule& rule : shape.blockLabelRules) {
        // Both ends of the ranges are inclusive and must lie inside the grid, because the loops
        // below write to the blocks without further tests.
        if (rule.column0 < 0 || rule.column1 >= bx || rule.column0 > rule.column1 ||
            rule.row0 < 0 || rule.row1 >= by || rule.row0 > rule.row1) {
            throw ShapeError("block label " + Quoted(rule.name) + ": columns " +
                             std::to_string(rule.column0) + ".." + std::to_string(rule.column1) +
                             " and rows " + std::to_string(rule.row0) + ".." +
                             std::to_string(rule.row1) + " are not within the " +
                             std::to_string(bx) + " x " + std::to_string(by) + " blocks");
        }
        const std::uint16_t number = NumberOfName(labels, rule.name);
        for (int j = rule.row0; j <= rule.row1; ++j) {
            for (int i = rule.column0; i <= rule.column1; ++i)
                blockLabels_[BlockIndex(i, j)] = number;
        }
    }
    // A block is active when it has a label. The constructor afterwards clears the flags of the
    // blocks listed as inactive, so this must run before that.
    blockActive_.resize(blockLabels_.size());
    for (std::size_t k = 0; k < blockLabels_.size(); ++k)
        blockActive_[k] = blockLabels_[k] != kNone;
}

// Fills moveX_ and moveY_ with the offset of every grid point, in rectangle coordinates before the
// placement. Points are treated row by row, and each move is judged against the moves already
// accepted around it, so the visiting order is part of the result.
void ModelGrid::Jitter(const ModelShape& shape, const std::vector<double>& us,
                       const std::vector<double>& vs) {
    const std::size_t columns = us.size(), rows = vs.size();
    // Every move starts at zero. Place takes empty arrays to mean a grid without jitter.
    moveX_.assign(columns * rows, 0);
    moveY_.assign(columns * rows, 0);
    // Judged where the placement puts the points, which bends and stretches
    // the cells.
    auto at = [&](std::size_t gx, std::size_t gy) {
        const std::size_t k = gy * columns + gx;
        return PlacedPointOf(shape, us[gx] + moveX_[k], vs[gy] + moveY_[k]);
    };
    // Every corner of the cells around (gx, gy) keeps an angle whose sine is
    // at least kMinSine, or the one it had when smaller, so any diagonal
    // splits a cell into two positive triangles.
    constexpr double kMinSine = 0.2;
    auto cornerSines = [&](std::size_t cx, std::size_t cy) {
        // The corners run counter-clockwise from the lower left, so a corner of a cell that is not
        // folded has a positive sine.
        const std::array<double, 2> q[4] = {at(cx, cy), at(cx + 1, cy), at(cx + 1, cy + 1),
                                            at(cx, cy + 1)};
        std::array<double, 4> sines{};
        for (int c = 0; c < 4; ++c) {
            // a is the corner, b the next one round the cell and p the previous one.
            const std::array<double, 2>&a = q[c], &b = q[(c + 1) % 4], &p = q[(c + 3) % 4];
            const double ux = b[0] - a[0], uy = b[1] - a[1], wx = p[0] - a[0], wy = p[1] - a[1];
            // The cross product over both lengths is the sine of the angle at a: 1 for a right
            // angle, 0 for a flat corner, negative for a folded one.
            sines[c] = (ux * wy - uy * wx) / (std::hypot(ux, uy) * std::hypot(wx, wy));
        }
        return sines;
    };
    // The regular grid's own corners, for cells that the placement already squeezes.
    std::vector<double> regular((columns - 1) * (rows - 1), 1);
    // This has to run while all moves are still zero, or it would measure cells that are already
    // distorted.
    for (std::size_t cy = 0; cy + 1 < rows; ++cy) {
        for (std::size_t cx = 0; cx + 1 < columns; ++cx) {
            const std::array<double, 4> sines = cornerSines(cx, cy);
            regular[cy * (columns - 1) + cx] = *std::min_element(sines.begin(), sines.end());
        }
    }
    auto cellIsSound = [&](std::size_t cx, std::size_t cy) {
        // A cell whose smallest sine was 1 must stay above 0.2, while one squeezed to 0.3 must
        // stay above 0.15. Taking half leaves a squeezed cell some room to move.
        const double least = std::min(kMinSine, 0.5 * regular[cy * (columns - 1) + cx]);
        for (double sine : cornerSines(cx, cy)) {
            // The negated comparison also rejects NaN, which a side of length zero would give.
            if (!(sine > least)) return false;
        }
        return true;
    };
    for (std::size_t gy = 0; gy < rows; ++gy) {
        for (std::size_t gx = 0; gx < columns; ++gx) {
            // Every nx-th column and every ny-th row of the grid is a line of block sides.
            const bool onVertical = gx % nx == 0, onHorizontal = gy % ny == 0;
            if (onVertical && onHorizontal) continue;  // a block corner stays
            const std::size_t k = gy * columns + gx;
            // Cell sizes on either side; a point moves within the smaller one.
            const double hx = onVertical ? 0 : std::min(us[gx] - us[gx - 1], us[gx + 1] - us[gx]);
            const double hy = onHorizontal ? 0 : std::min(vs[gy] - vs[gy - 1], vs[gy + 1] - vs[gy]);
            // The draw from [0, 1) is stretched to [-1, 1). With jitter 0.4, hx 1 and a draw of
            // 0.75 the move is 0.4 * 0.5 = 0.2.
            double dx = shape.jitter * hx * (2 * UnitRandom(shape.seed, k, 0) - 1);
            double dy = shape.jitter * hy * (2 * UnitRandom(shape.seed, k, 1) - 1);
            // Eight tries, from the full move down to 1/128 of it. When none is accepted the point
            // stays where the regular grid has it.
            for (int attempt = 0; attempt < 8; ++attempt, dx /= 2, dy /= 2) {
                moveX_[k] = dx;
                moveY_[k] = dy;
                bool sound = true;
                // Visits the cells that have this point as a corner: four inside the grid, two on
                // its border. The test for zero keeps the unsigned index from wrapping below the
                // first row.
                for (std::size_t cy = gy == 0 ? 0 : gy - 1; cy <= gy && cy + 1 < rows; ++cy) {
                    for (std::size_t cx = gx == 0 ? 0 : gx - 1; cx <= gx && cx + 1 < columns;
                         ++cx) {
                        sound = sound && cellIsSound(cx, cy);
                    }
                }
                if (sound) break;
                // Taken back after each refused try, so that the last refusal leaves no move
                // behind.
                moveX_[k] = moveY_[k] = 0;
            }
        }
    }
}

// Computes the final float position of every grid point from the exact lines, the moves if there
// are any, and the placement. Expects Jitter to have run already when the shape asks for it.
void ModelGrid::Place(const ModelShape& shape, const std::vector<double>& us,
                      const std::vector<double>& vs) {
    points_.resize(us.size() * vs.size());
    for (std::size_t gy = 0; gy < vs.size(); ++gy) {
        for (std::size_t gx = 0; gx < us.size(); ++gx) {
            const std::size_t k = gy * us.size() + gx;
            const double u = moveX_.empty() ? us[gx] : us[gx] + moveX_[k];
            const double v = moveY_.empty() ? vs[gy] : vs[gy] + moveY_[k];
            const std::array<double, 2> p = PlacedPointOf(shape, u, v);
            // Tested before the conversion, because a double outside the float range has no
            // defined float value. The negated form catches NaN as well.
            if (!(std::fabs(p[0]) <= FLT_MAX) || !(std::fabs(p[1]) <= FLT_MAX)) {
                throw ShapeError("the placed model does not fit in single precision floats");
            }
            points_[gy * us.size() + gx] = {static_cast<float>(p[0]), static_cast<float>(p[1])};
        }
    }
    // Rounding to float must not fold or flatten a triangle, of either
    // diagonal when the grid is irregular.
    auto area = [](const ExpectedMesh::Node& a, const ExpectedMesh::Node& b,
                   const ExpectedMesh::Node& c) {
        // Twice the signed area, worked out in double from the stored floats: (0, 0), (1, 0), (1,
        // 1) gives 1, and a clockwise order gives a negative value.
        return (double(b.x) - a.x) * (double(c.y) - a.y) -
               (double(b.y) - a.y) * (double(c.x) - a.x);
    };
    // A second pass, because a cell also needs the points of the row above it, which must already
    // be placed and rounded.
    for (std::size_t gy = 0; gy + 1 < vs.size(); ++gy) {
        for (std::size_t gx = 0; gx + 1 < us.size(); ++gx) {
            const ExpectedMesh::Node p00 = Point(gx, gy), p10 = Point(gx + 1, gy);
            const ExpectedMesh::Node p01 = Point(gx, gy + 1), p11 = Point(gx + 1, gy + 1);
            const bool jittered = !moveX_.empty();
            if (!(area(p00, p10, p11) > 0) || !(area(p00, p11, p01) > 0) ||
                (jittered && (!(area(p00, p10, p01) > 0) || !(area(p10, p11, p01) > 0)))) {
                throw ShapeError(
                    "the placed grid is too fine for single precision: the cell at "
                    "grid point (" +
                    std::to_string(gx) + ", " + std::to_string(gy) + ") has a triangle of no area");
            }
        }
    }
}

ModelGrid::ModelGrid(const ModelShape& shape)
    : bx(shape.blocksX),
      by(shape.blocksY),
      nx(shape.cellsX),
      ny(shape.cellsY),
      outerBlock(shape.outerBlock),
      labelTablePadding(shape.labelTablePadding) {
    // Later steps rely on these minimums: GridLines divides by the number of cells, and Jitter
    // takes remainders by nx and ny.
    if (bx < 1 || by < 1) throw ShapeError("a model needs at least one block along x and y");
    if (nx < 1 || ny < 1) throw ShapeError("a block needs at least one cell along x and y");
    CheckRange(shape.x0, shape.x1, "x");
    CheckRange(shape.y0, shape.y1, "y");
    CheckPlacement(shape);

    // Horizontal sides lie on by + 1 lines and vertical ones on bx + 1. For 3 x 2 blocks that
    // makes 3 * 3 + 2 * 4 = 17 edges.
    const std::int64_t edges = std::int64_t{bx} * (by + 1) + std::int64_t{by} * (bx + 1);
    if (edges > kMaxEdges) {
        throw ShapeError(std::to_string(bx) + " x " + std::to_string(by) + " blocks need " +
                         std::to_string(edges) + " topology edges; edge references are 16 bits, " +
                         "so a model holds at most " + std::to_string(kMaxEdges) +
                         " (use fewer, larger blocks)");
    }
    // Either side alone above the limit would overflow the product.
    const bool huge = nx > kMaxMeshEdgesPerBlock || ny > kMaxMeshEdgesPerBlock;
    const std::int64_t meshEdges = huge ? 0 : BlockMesh::MeshEdgeCount(nx, ny);
    if (huge || meshEdges > kMaxMeshEdgesPerBlock) {
        throw ShapeError("a block of " + std::to_string(nx) + " x " + std::to_string(ny) +
                         " cells needs " +
                         (huge ? "more than " + std::to_string(kMaxMeshEdgesPerBlock)
                               : std::to_string(meshEdges)) +
                         " mesh edges; mesh half-edge references are 16 bits, so a block holds "
                         "at most " +
                         std::to_string(kMaxMeshEdgesPerBlock) + " (use more, smaller blocks)");
    }
    // With both limits met every count below fits its 16-bit field.
    layout.numEdges = static_cast<int>(edges);
    layout.numVertices = (bx + 1) * (by + 1);
    // The outer block adds one to the count, so 3 x 2 blocks with it make 7. It has no entry in
    // the label and active arrays, which cover the grid's blocks only.
    layout.numBlocks = bx * by + (outerBlock ? 1 : 0);
    layout.meshEdgesPerBlock = static_cast<int>(meshEdges);
    layout.boundaryNodesPerBlock = static_cast<int>(BlockMesh::BoundaryCount(nx, ny));
    layout.interiorNodesPerBlock = static_cast<int>(BlockMesh::InteriorCount(nx, ny));

    // Comes before LabelBlocks, which looks up the numbers of the list and rule names.
    labels = NumberLabels(shape);
    layout.numLabels = static_cast<int>(labels.names.size());

    LabelBlocks(shape);
    for (const BlockPosition& p : shape.inactiveBlocks) {
        if (p.column < 0 || p.column >= bx || p.row < 0 || p.row >= by) {
            throw ShapeError("inactive block (" + std::to_string(p.column) + ", " +
                             std::to_string(p.row) + ") lies outside the " + std::to_string(bx) +
                             " x " + std::to_string(by) + " blocks");
        }
        // Only the flag is cleared; the block's entry in blockLabels_ stays. Listing a block twice
        // changes nothing.
        blockActive_[BlockIndex(p.column, p.row)] = false;
    }

    // The converter's table sizes.
    std::int64_t nodes = 0, segments = 0, vertexLabels = 0, activeBlocks = 0;
    // Nodes are counted as active vertices, inner nodes of active edges and interior nodes of
    // active blocks, so a shared node counts once. One block of 2 x 3 cells gives 4 + 2 * 1 + 2 *
    // 2 + 2 = 12, the 3 x 4 points of its grid.
    for (int j = 0; j <= by; ++j) {
        for (int i = 0; i <= bx; ++i) {
            if (!VertexActive(i, j)) continue;
            ++nodes;
            if (VertexLabel(i, j) != kNone) ++vertexLabels;
        }
    }
    for (int j = 0; j <= by; ++j) {
        for (int i = 0; i < bx; ++i) {
            if (!HorizontalEdgeActive(i, j)) continue;
            // An edge of nx cells has nx - 1 nodes between its ends, which were counted as
            // vertices, but gives nx segments when labelled.
            nodes += nx - 1;
            if (HorizontalEdgeLabel(j) != kNone) segments += nx;
        }
    }
    for (int j = 0; j < by; ++j) {
        for (int i = 0; i <= bx; ++i) {
            if (!VerticalEdgeActive(i, j)) continue;
            nodes += ny - 1;
            if (VerticalEdgeLabel(i) != kNone) segments += ny;
        }
    }
    for (char active : blockActive_) activeBlocks += active ? 1 : 0;
    nodes += activeBlocks * layout.interiorNodesPerBlock;
    layout.numNodes = nodes;
    layout.numTriangles = activeBlocks * 2 * std::int64_t{nx} * ny;
    layout.numSegments = segments;
    layout.numVertexLabels = vertexLabels;

    // Unlike the node count above, this includes the inner nodes of every edge, active or not,
    // while the mesh data below is counted for active blocks only.
    const std::uint64_t edgeNodes =
        std::uint64_t(bx) * (by + 1) * (nx - 1) + std::uint64_t(by) * (bx + 1) * (ny - 1);
    const std::uint64_t meshData =
        std::uint64_t(activeBlocks) *
        modelformat::BlockMeshBytes(layout.meshEdgesPerBlock, layout.interiorNodesPerBlock);
    // The label table starts after the records, the edge nodes, the mesh data and the padding; its
    // own records then complete the file size.
    const std::uint64_t labelOffset =
        modelformat::RecordsEnd(layout.numEdges, layout.numVertices, layout.numBlocks) +
        modelformat::EdgeNodeRecord::kSize * edgeNodes + meshData + labelTablePadding;
    layout.fileSize =
        labelOffset + modelformat::LabelRecord::kSize * std::uint64_t(layout.numLabels);
    // Checked before the offset is narrowed to 32 bits. The offset is never larger than the file
    // size, so it fits once this test has passed.
    if (layout.fileSize > kMaxFileSize) {
        throw ShapeError("the model file would take " + std::to_string(layout.fileSize) +
                         " bytes; the converter reads files of at most " +
                         std::to_string(kMaxFileSize) + " bytes (2 GiB - 1)");
    }
    layout.labelTableOffset = static_cast<std::uint32_t>(labelOffset);

    // The exact lines feed jitter and placement, so a placed point is rounded to float once, at
    // the end, rather than bent from rounded coordinates.
    std::vector<double> us, vs;
    xs = GridLines(shape.x0, shape.x1, std::int64_t{bx} * nx, "x", us);
    ys = GridLines(shape.y0, shape.y1, std::int64_t{by} * ny, "y", vs);
    // Must come before Place, which adds the moves to the lines.
    if (shape.jitter > 0) Jitter(shape, us, vs);
    // Jitter counts as a placement too, since its points no longer lie on the common lines in xs
    // and ys. When none of this applies, points_ stays empty.
    placed = shape.annulus || shape.rotation != 0 || shape.shiftX != 0 || shape.shiftY != 0 ||
             shape.jitter > 0;
    if (placed) Place(shape, us, vs);
}

// splitmix64 of the seed and the item: the same seed and item give the same
// number on every platform, whatever order the items are met in.
double UnitRandom(std::uint64_t seed, std::uint64_t item, std::uint64_t stream) {
    // Gives the two directions of a point different inputs: item 3 uses 7 for stream 0 and 8 for
    // stream 1, item 4 uses 9 and 10. Unsigned arithmetic wraps, so large seeds are fine.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (2 * item + stream + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1 itself is
    // never reached.
    return static_cast<double>(z >> 11) * 0x1.0p-53;  // [0, 1)
}

// Only the four outer corners can carry a label. There is at least one block each way, so they are
// four different vertices.
std::uint16_t ModelGrid::VertexLabel(int i, int j) const {
    if (j == 0 && i == 0) return labels.corner[kBottomLeft];
    if (j == 0 && i == bx) return labels.corner[kBottomRight];
    if (j == by && i == bx) return labels.corner[kTopRight];
    if (j == by && i == 0) return labels.corner[kTopLeft];
    return kNone;
}

}  // namespace modelgen::detail

namespace modelgen {

// Gives the position before any jitter and before rounding to float. The shape is not checked
// here, unlike in the ModelGrid constructor.
std::array<double, 2> PlacedPoint(const ModelShape& shape, double x, double y) {
    return detail::PlacedPointOf(shape, x, y);
}

}  // namespace modelgen
