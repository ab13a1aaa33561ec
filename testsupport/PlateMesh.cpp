#include "testsupport/PlateMesh.h"

#include <cstring>
#include <random>
#include <stdexcept>

namespace veltrex::testing {

meshdump::MeshTables MakePlate(const PlateShape& shape) {
    const int nx = shape.columns, ny = shape.rows;
    const double hx = shape.width / nx, hy = shape.height / ny;
    meshdump::MeshTables tables;

    tables.numNodes = (nx + 1) * (ny + 1);
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(tables.numNodes);
    std::mt19937 random(shape.seed);
    std::uniform_real_distribution<double> shift(-shape.jitter, shape.jitter);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            double x = i * hx, y = j * hy;
            if (i > 0 && i < nx && j > 0 && j < ny) {
                double dx = shift(random) * hx, dy = shift(random) * hy;
                if (i != shape.secondBlockFrom) x += dx;
                y += dy;
            }
            tables.nodes[PlateNode(shape, i, j)] = {x, y};
        }

    tables.numTriangles = 2 * nx * ny;
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(tables.numTriangles);
    int t = 0;
    std::mt19937 diagonals(shape.seed + 7919);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            int a = PlateNode(shape, i, j), b = PlateNode(shape, i + 1, j);
            int c = PlateNode(shape, i + 1, j + 1), d = PlateNode(shape, i, j + 1);
            int label = shape.secondBlockFrom >= 0 && i >= shape.secondBlockFrom ? kPlate2 : kPlate;
            if (shape.randomDiagonals && (diagonals() & 1)) {
                tables.triangles[t++] = {{a, b, d}, label};
                tables.triangles[t++] = {{b, c, d}, label};
            } else {
                tables.triangles[t++] = {{a, b, c}, label};
                tables.triangles[t++] = {{a, c, d}, label};
            }
            for (int k : {t - 2, t - 1}) {
                const auto& n = tables.triangles[k].nodes;
                const auto &p = tables.nodes[n[0]], &q = tables.nodes[n[1]],
                           &r = tables.nodes[n[2]];
                if ((q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y) <= 0)
                    throw std::logic_error("the jitter turned a triangle over; take another seed");
            }
        }

    tables.numSegments = 2 * nx + 2 * ny;
    tables.segments = std::make_unique<meshdump::MeshSegment[]>(tables.numSegments);
    int s = 0;
    for (int i = 0; i < nx; ++i) {
        tables.segments[s++] = {{PlateNode(shape, i, 0), PlateNode(shape, i + 1, 0)}, kBottom};
        tables.segments[s++] = {{PlateNode(shape, i, ny), PlateNode(shape, i + 1, ny)}, kTop};
    }
    for (int j = 0; j < ny; ++j) {
        tables.segments[s++] = {{PlateNode(shape, 0, j), PlateNode(shape, 0, j + 1)}, kLeft};
        tables.segments[s++] = {{PlateNode(shape, nx, j), PlateNode(shape, nx, j + 1)}, kRight};
    }

    tables.numVertexLabels = 4;
    tables.vertexLabels = std::make_unique<meshdump::MeshVertexLabel[]>(4);
    tables.vertexLabels[0] = {PlateNode(shape, 0, 0), kCorner};
    tables.vertexLabels[1] = {PlateNode(shape, nx, 0), kCorner};
    tables.vertexLabels[2] = {PlateNode(shape, nx, ny), kCorner};
    tables.vertexLabels[3] = {PlateNode(shape, 0, ny), kCorner};

    const char* names[kLabelCount] = {"Plate", "Left",   "Right", "Bottom",
                                      "Top",   "Corner", "Plate2"};
    tables.numLabelNames = kLabelCount;
    tables.labelNames = std::make_unique<meshdump::LabelName[]>(kLabelCount);
    for (int i = 0; i < kLabelCount; ++i) {
        std::memset(tables.labelNames[i].text, 0, sizeof tables.labelNames[i].text);
        std::strcpy(tables.labelNames[i].text, names[i]);
    }
    return tables;
}

}  // namespace veltrex::testing
