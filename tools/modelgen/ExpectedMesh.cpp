// The mesh a generated file describes, numbered as the converter numbers it.

#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/ModelGrid.h"

namespace modelgen {

using detail::kNone;
using detail::ModelGrid;

// Nodes are numbered in four passes whose order fixes the result: block vertices, inner nodes of
// horizontal edges, those of vertical edges, then block interiors. Triangles come last and only
// look numbers up.
ExpectedMesh ExpectedMeshOf(const ModelShape& shape) {
    const ModelGrid g(shape);
    const std::size_t columns = g.xs.size(), rows = g.ys.size();
    std::vector<std::int32_t> nodeAt(columns * rows, -1);  // by grid point
    ExpectedMesh mesh;
    mesh.nodes.reserve(static_cast<std::size_t>(g.layout.numNodes));
    // A node's number is its position in mesh.nodes, so this must run once per grid point. A
    // corner of the whole grid goes into two side lists.
    auto number = [&](std::size_t gx, std::size_t gy) {
        nodeAt[gy * columns + gx] = static_cast<std::int32_t>(mesh.nodes.size());
        mesh.nodes.push_back(g.Point(gx, gy));
        const std::int32_t n = nodeAt[gy * columns + gx];
        if (gy == 0) mesh.sideNodes[modelgen::kBottom].push_back(n);
        if (gx + 1 == columns) mesh.sideNodes[modelgen::kRight].push_back(n);
        if (gy + 1 == rows) mesh.sideNodes[modelgen::kTop].push_back(n);
        if (gx == 0) mesh.sideNodes[modelgen::kLeft].push_back(n);
        return n;
    };
    // Gives -1 for a grid point that has not been numbered yet.
    auto node = [&](std::size_t gx, std::size_t gy) { return nodeAt[gy * columns + gx]; };
    const std::size_t nx = g.nx, ny = g.ny;

    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            if (!g.VertexActive(i, j)) continue;
            std::int32_t n = number(i * nx, j * ny);
            if (g.VertexLabel(i, j) != kNone) mesh.vertexLabels.push_back({n, g.VertexLabel(i, j)});
        }
    }
    // Segments run along half 0, from the first vertex through the edge nodes.
    auto chain = [&](std::size_t gx, std::size_t gy, std::size_t dx, std::size_t dy,
                     std::size_t steps, std::uint16_t label) {
        // Both end vertices must be numbered already. With steps = 3 the loop adds two nodes and
        // two segments, and the third segment below joins the last node to the far vertex; with
        // steps = 1 the loop is skipped and one segment joins the vertices.
        std::int32_t from = node(gx, gy);
        for (std::size_t s = 1; s < steps; ++s) {
            // Numbered even on an unlabelled edge, because the triangles beside it use the node.
            std::int32_t to = number(gx + s * dx, gy + s * dy);
            if (label != kNone) mesh.segments.push_back({{from, to}, label});
            from = to;
        }
        if (label != kNone) {
            mesh.segments.push_back({{from, node(gx + steps * dx, gy + steps * dy)}, label});
        }
    };
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            if (g.HorizontalEdgeActive(i, j))
                chain(i * nx, j * ny, 1, 0, nx, g.HorizontalEdgeLabel(j));
        }
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            if (g.VerticalEdgeActive(i, j)) chain(i * nx, j * ny, 0, 1, ny, g.VerticalEdgeLabel(i));
        }
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            if (!g.BlockActive(i, j)) continue;
            // Starts at 1 because the block's rim belongs to the vertex and edge passes. A block
            // of 3 x 2 cells adds (3 - 1) * (2 - 1) = 2 nodes; one that is a single cell wide or
            // high adds none.
            for (std::size_t b = 1; b < ny; ++b) {
                for (std::size_t a = 1; a < nx; ++a) number(i * nx + a, j * ny + b);
            }
        }
    }
    mesh.triangles.reserve(static_cast<std::size_t>(g.layout.numTriangles));
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            if (!g.BlockActive(i, j)) continue;
            const std::int32_t label = g.BlockLabel(i, j);
            for (std::size_t b = 0; b < ny; ++b) {
                for (std::size_t a = 0; a < nx; ++a) {
                    // Cell to grid point: with nx = 4, cell a = 2 of block i = 1 starts at gx = 6.
                    const std::size_t gx = i * nx + a, gy = j * ny + b;
                    const std::int32_t p00 = node(gx, gy), p10 = node(gx + 1, gy);
                    const std::int32_t p01 = node(gx, gy + 1), p11 = node(gx + 1, gy + 1);
                    // Both triangles share the diagonal from p00 to p11, the one BlockMesh
                    // numbers, and the one below it comes first.
                    mesh.triangles.push_back({{p00, p10, p11}, label});
                    mesh.triangles.push_back({{p00, p11, p01}, label});
                }
            }
        }
    }
    mesh.labelNames = g.labels.names;
    return mesh;
}

}  // namespace modelgen
