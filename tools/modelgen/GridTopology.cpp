/*
 * Builds the PlanarMesh of a block grid: points at the block corners, curves along the block
 * sides, and triangulated surfaces for the blocks. A ModelGrid made from the shape checks it and
 * supplies coordinates, tags and labels; the rim labels and the choice of diagonals are added
 * here. Node indices run row by row over the whole grid, so neighbouring blocks refer to the same
 * nodes along their common side. Rim labels are checked and numbered before the curves are built,
 * because the curves look them up.
 */
#include "tools/modelgen/GridTopology.h"

#include <algorithm>

#include "converter/ModelFormat.h"
#include "tools/modelgen/ModelGrid.h"

namespace modelgen {

PlanarMesh GridPlanarMesh(const ModelShape& shape, const GridExtras& extras) {
    if (!shape.outerBlock || shape.labelTablePadding != 0) {
        throw ShapeError(
            "random diagonals and rim labels always write the outer block and no label table "
            "padding");
    }
    const detail::ModelGrid g(shape);
    PlanarMesh mesh;
    mesh.labelNames = g.labels.names;
    // Gives a known name its existing number and appends a new one. With names Block and Wall, a
    // first "Hole" becomes 2 and a second "Hole" is 2 again.
    auto number = [&](const std::string& name) {
        auto found = std::find(mesh.labelNames.begin(), mesh.labelNames.end(), name);
        if (found != mesh.labelNames.end())
            return static_cast<std::uint16_t>(found - mesh.labelNames.begin());
        mesh.labelNames.push_back(name);
        return static_cast<std::uint16_t>(mesh.labelNames.size() - 1);
    };
    // One entry per block in block order. When two rim labels name the same block, the later one
    // replaces the earlier.
    std::vector<std::uint16_t> rim(static_cast<std::size_t>(g.bx) * g.by, kNoLabel);
    for (const RimLabel& r : extras.rimLabels) {
        if (r.block.column < 0 || r.block.column >= g.bx || r.block.row < 0 ||
            r.block.row >= g.by) {
            throw ShapeError("rim label \"" + r.name + "\": block (" +
                             std::to_string(r.block.column) + ", " + std::to_string(r.block.row) +
                             ") lies outside the " + std::to_string(g.bx) + " x " +
                             std::to_string(g.by) + " blocks");
        }
        // rimBetween reads the entry of the inactive block at a side, so a label stored for an
        // active block would never be used.
        if (g.BlockActive(r.block.column, r.block.row)) {
            throw ShapeError("rim label \"" + r.name + "\": block (" +
                             std::to_string(r.block.column) + ", " + std::to_string(r.block.row) +
                             ") is meshed; a rim label belongs to an inactive block (--inactive)");
        }
        if (r.name.size() > modelformat::kLabelNameBytes) {
            throw ShapeError("label name \"" + r.name + "\" has " + std::to_string(r.name.size()) +
                             " characters; a label name holds at most " +
                             std::to_string(modelformat::kLabelNameBytes));
        }
        rim[g.BlockIndex(r.block.column, r.block.row)] = number(r.name);
    }
    // The label of the rim between blocks a and b (one of them may lie outside).
    auto rimBetween = [&](int ia, int ja, int ib, int jb) -> std::uint16_t {
        const bool aActive = g.BlockActive(ia, ja), bActive = g.BlockActive(ib, jb);
        // Between two active blocks the mesh continues, and between two inactive ones there is
        // none, so neither side is a rim.
        if (aActive == bActive) return kNoLabel;
        // Take the inactive one of the two. With a hole at (1, 0), the side between (0, 0) and (1,
        // 0) reads the entry of (1, 0).
        const int i = aActive ? ib : ia, j = aActive ? jb : ja;
        if (i < 0 || j < 0 || i >= g.bx || j >= g.by) return kNoLabel;
        return rim[g.BlockIndex(i, j)];
    };

    const std::size_t columns = g.xs.size(), rows = g.ys.size();
    mesh.nodes.resize(columns * rows);
    for (std::size_t gy = 0; gy < rows; ++gy) {
        for (std::size_t gx = 0; gx < columns; ++gx) {
            const ExpectedMesh::Node p = g.Point(gx, gy);
            mesh.nodes[gy * columns + gx] = {p.x, p.y};
        }
    }
    auto node = [&](std::size_t gx, std::size_t gy) { return static_cast<int>(gy * columns + gx); };
    const std::size_t nx = g.nx, ny = g.ny;
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            mesh.points.push_back({g.VertexIndex(i, j), node(i * nx, j * ny), g.VertexLabel(i, j)});
        }
    }
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            PlanarMesh::Curve curve;
            curve.tag = g.HorizontalEdge(i, j);
            // Both ends are included, so a curve starts and ends on nodes of its points. With nx =
            // 4 and i = 1 it runs over grid columns 4 to 8.
            for (std::size_t a = 0; a <= nx; ++a) curve.nodes.push_back(node(i * nx + a, j * ny));
            curve.label = g.HorizontalEdgeLabel(j);
            // A label of the outer side wins; the rim label only fills in where there is none.
            if (curve.label == kNoLabel) curve.label = rimBetween(i, j - 1, i, j);
            mesh.curves.push_back(std::move(curve));
        }
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            PlanarMesh::Curve curve;
            curve.tag = g.VerticalEdge(i, j);
            for (std::size_t b = 0; b <= ny; ++b) curve.nodes.push_back(node(i * nx, j * ny + b));
            curve.label = g.VerticalEdgeLabel(i);
            if (curve.label == kNoLabel) curve.label = rimBetween(i - 1, j, i, j);
            mesh.curves.push_back(std::move(curve));
        }
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            PlanarMesh::Surface surface;
            surface.tag = g.BlockIndex(i, j);
            surface.label = g.BlockLabel(i, j);
            // A block without a label gets no triangles, but its surface is still stored, so the
            // surfaces stay in block order.
            if (surface.label != kNoLabel) {
                for (std::size_t b = 0; b < ny; ++b) {
                    for (std::size_t a = 0; a < nx; ++a) {
                        const std::size_t gx = i * nx + a, gy = j * ny + b;
                        const int p00 = node(gx, gy), p10 = node(gx + 1, gy);
                        const int p01 = node(gx, gy + 1), p11 = node(gx + 1, gy + 1);
                        // The draw depends on the seed and the cell's lower left grid point, not
                        // on the order in which cells are visited.
                        const bool other =
                            extras.randomDiagonals &&
                            detail::UnitRandom(shape.seed, gy * columns + gx, 2) < 0.5;
                        if (other) {
                            // Either split lists its triangles counter-clockwise; this one cuts
                            // from lower right to upper left.
                            surface.triangles.push_back({p00, p10, p01});
                            surface.triangles.push_back({p10, p11, p01});
                        } else {
                            surface.triangles.push_back({p00, p10, p11});
                            surface.triangles.push_back({p00, p11, p01});
                        }
                    }
                }
            }
            mesh.surfaces.push_back(std::move(surface));
        }
    }
    return mesh;
}

}  // namespace modelgen
