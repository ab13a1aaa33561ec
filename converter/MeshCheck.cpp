#include "converter/MeshCheck.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "converter/ExportGroups.h"

namespace meshdump {

namespace {

// Twice the signed area of a, b, c: positive when they run counter-clockwise.
double DoubleArea(const MeshNode& a, const MeshNode& b, const MeshNode& c) {
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

double SquaredLength(const MeshNode& a, const MeshNode& b) {
    return (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
}

bool HasArea(const MeshNode& a, const MeshNode& b, const MeshNode& c) {
    const double longest =
        std::max({SquaredLength(a, b), SquaredLength(b, c), SquaredLength(c, a)});
    return std::abs(DoubleArea(a, b, c)) > 1e-12 * longest;  // false for NaN too
}

// One side of a triangle: its edge (lower node first), the row, and the side
// of the edge on which the triangle's third corner lies.
struct Side {
    std::int32_t low;
    std::int32_t high;
    std::int32_t row;
    bool left;  // of the edge from low to high
};

std::string Block(const MeshTables& tables, std::int32_t row) {
    const std::int32_t label = tables.triangles[row].label;
    const std::string name = ExportName(tables, label);
    if (name.empty()) return "label " + std::to_string(label);
    return "block \"" + name + "\"";
}

std::string Row(const MeshTables& tables, std::int32_t row) {
    const auto& n = tables.triangles[row].nodes;
    return "row " + std::to_string(row) + " (" + Block(tables, row) + ", nodes " +
           std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]) + ")";
}

std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

MeshFaults FindMeshFaults(const MeshTables& tables) {
    MeshFaults faults;
    std::vector<Side> sides;
    sides.reserve(3 * static_cast<std::size_t>(tables.numTriangles));
    for (std::int32_t row = 0; row < tables.numTriangles; ++row) {
        const auto& n = tables.triangles[row].nodes;
        const MeshNode* corner[3] = {&tables.nodes[n[0]], &tables.nodes[n[1]], &tables.nodes[n[2]]};
        if (!HasArea(*corner[0], *corner[1], *corner[2])) {
            faults.flat.push_back({row});
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            int a = k, b = (k + 1) % 3, c = (k + 2) % 3;
            if (n[a] > n[b]) std::swap(a, b);
            sides.push_back({n[a], n[b], row, DoubleArea(*corner[a], *corner[b], *corner[c]) > 0});
        }
    }
    std::sort(sides.begin(), sides.end(), [](const Side& p, const Side& q) {
        return std::tie(p.low, p.high, p.row) < std::tie(q.low, q.high, q.row);
    });
    // On each side of an edge, the first triangle there paired with every
    // other one there (an edge of three or more triangles has two on one
    // side); so the report stays linear in the triangles however many share
    // one edge.
    for (std::size_t first = 0; first < sides.size();) {
        std::size_t end = first + 1;
        while (end < sides.size() && sides[end].low == sides[first].low &&
               sides[end].high == sides[first].high)
            ++end;
        for (bool left : {true, false}) {
            const Side* lowest = nullptr;
            for (std::size_t i = first; i < end; ++i) {
                if (sides[i].left != left) continue;
                if (!lowest)
                    lowest = &sides[i];
                else
                    faults.folded.push_back(
                        {{lowest->row, sides[i].row}, {lowest->low, lowest->high}});
            }
        }
        first = end;
    }
    return faults;
}

std::string DescribeMeshFaults(const MeshTables& tables, const MeshFaults& faults,
                               const std::string& modelName) {
    std::string text;
    for (const FlatTriangle& flat : faults.flat)
        text += modelName + ": triangle " + Row(tables, flat.row) + " has no area\n";
    for (const FoldedPair& pair : faults.folded)
        text += modelName + ": triangles " + Row(tables, pair.rows[0]) + " and " +
                Row(tables, pair.rows[1]) + " lie on the same side of their common edge " +
                std::to_string(pair.edge[0]) + "-" + std::to_string(pair.edge[1]) +
                ": the mesh folds over itself there\n";
    const std::string among = " among the " + Count(static_cast<std::size_t>(tables.numTriangles),
                                                    "triangle", "triangles");
    if (faults.Empty())
        return text + modelName + ": no folded triangles and none without area" + among +
               " of the triangle table\n";
    return text + modelName + ": " +
           Count(faults.folded.size(), "pair of triangles folded", "pairs of triangles folded") +
           " over each other and " +
           Count(faults.flat.size(), "triangle without area", "triangles without area") + among +
           " (rows of the triangle table, counted from 0)\n";
}

}  // namespace meshdump
