/*
 * Brings a model's tables and modelgen's planar mesh into one form, sets of points, triangles,
 * segments and vertex labels held by coordinates and label name, and reports how two such sets
 * differ. Node numbers and corner order drop out on the way, so two meshes numbered differently
 * can compare equal. The two builders share the rounding to float, the sorting and the label
 * lookup, so that equal items come out equal.
 */
#include "tests/modelgen/MeshSets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace modelcheck {

namespace {

FloatPoint At(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }

// Gives a triangle or segment one spelling whatever node it starts from. Orientation is lost here,
// so it has to be checked on the unsorted corners.
template <std::size_t N>
std::array<FloatPoint, N> Sorted(std::array<FloatPoint, N> points) {
    std::sort(points.begin(), points.end());
    return points;
}

// A label outside the names becomes text such as "#7", which then shows up in the differences
// instead of reading past the end.
std::string Name(const std::vector<std::string>& names, std::int64_t label) {
    if (label < 0 || static_cast<std::size_t>(label) >= names.size()) {
        return "#" + std::to_string(label);
    }
    return names[label];
}

std::string Text(const FloatPoint& p) {
    char text[64];
    // Nine significant digits tell any two different floats apart, so two points that differ never
    // print alike.
    std::snprintf(text, sizeof text, "(%.9g, %.9g)", double(p.first), double(p.second));
    return text;
}
template <std::size_t N>
std::string Text(const std::array<FloatPoint, N>& points) {
    std::string text;
    for (const FloatPoint& p : points) text += Text(p);
    return text;
}

// Items of a that are not in b (as multisets), up to three of them.
template <typename Set, typename Show>
std::string Missing(const Set& a, const Set& b, const char* what, Show show) {
    std::vector<typename Set::value_type> only;
    // Both ranges must be sorted by the same order. Repeats count: an item three times in a and
    // once in b is reported twice.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    if (only.empty()) return "";
    std::string text = std::to_string(only.size()) + " " + what + ", e.g.";
    for (std::size_t k = 0; k < std::min<std::size_t>(3, only.size()); ++k) {
        text += " " + show(only[k]);
    }
    return text + "\n";
}

}  // namespace

MeshSets SetsOfTables(const meshdump::MeshTables& tables) {
    MeshSets sets;
    for (std::int32_t k = 0; k < tables.numLabelNames; ++k) {
        // The table's order is kept because labels index into names; a caller who wants them
        // sorted must sort after this function returns.
        sets.names.emplace_back(tables.labelNames[k].text);
    }
    std::vector<FloatPoint> nodes;
    for (std::int32_t k = 0; k < tables.numNodes; ++k) {
        nodes.push_back(At(tables.nodes[k].x, tables.nodes[k].y));
        sets.nodes.insert(nodes.back());
    }
    // Every row of the table counts, even one that no triangle uses or that repeats a position, so
    // surplus rows show up in Differences.
    sets.nodeRows = nodes.size();
    auto node = [&](std::int32_t n) {
        // A node number outside the table becomes a NaN point instead of a read out of bounds.
        return n >= 0 && n < tables.numNodes ? nodes[n] : FloatPoint{NAN, NAN};
    };
    for (std::int32_t k = 0; k < tables.numTriangles; ++k) {
        const meshdump::MeshTriangle& t = tables.triangles[k];
        const FloatPoint a = node(t.nodes[0]), b = node(t.nodes[1]), c = node(t.nodes[2]);
        // Twice the signed area, worked out in double: corners (0,0), (1,0), (0,1) give 1, and
        // with the last two swapped -1.
        const double area = (double(b.first) - a.first) * (double(c.second) - a.second) -
                            (double(b.second) - a.second) * (double(c.first) - a.first);
        // Written as a negation so that a NaN area, from a bad node number, is counted too, as is
        // a flat triangle with area 0.
        if (!(area > 0)) ++sets.clockwiseTriangles;
        sets.triangles.insert({Sorted<3>({a, b, c}), Name(sets.names, t.label)});
    }
    for (std::int32_t k = 0; k < tables.numSegments; ++k) {
        const meshdump::MeshSegment& s = tables.segments[k];
        sets.segments.insert(
            {Sorted<2>({node(s.nodes[0]), node(s.nodes[1])}), Name(sets.names, s.label)});
    }
    for (std::int32_t k = 0; k < tables.numVertexLabels; ++k) {
        const meshdump::MeshVertexLabel& v = tables.vertexLabels[k];
        sets.vertexLabels.insert({node(v.node), Name(sets.names, v.label)});
    }
    return sets;
}

MeshSets SetsOfPlanarMesh(const modelgen::PlanarMesh& mesh) {
    MeshSets sets;
    sets.names = mesh.labelNames;
    auto point = [&](int n) { return At(mesh.nodes[n].x, mesh.nodes[n].y); };
    auto key = [](int a, int b) {
        // The cast to 32 bits keeps a negative number's sign from spreading into the high half.
        return (static_cast<std::uint64_t>(std::min(a, b)) << 32) |
               static_cast<std::uint32_t>(std::max(a, b));
    };
    std::unordered_set<std::uint64_t> sides;
    std::unordered_set<int> corners;
    for (const modelgen::PlanarMesh::Surface& s : mesh.surfaces) {
        // Surfaces without a label add no triangles, corners or sides, so a curve or point that
        // touches only them is left out below.
        if (s.label == modelgen::kNoLabel) continue;
        for (const std::array<int, 3>& t : s.triangles) {
            sets.triangles.insert({Sorted<3>({point(t[0]), point(t[1]), point(t[2])}),
                                   Name(mesh.labelNames, s.label)});
            for (int k = 0; k < 3; ++k) {
                sets.nodes.insert(point(t[k]));
                corners.insert(t[k]);
                sides.insert(key(t[k], t[(k + 1) % 3]));
            }
        }
    }
    sets.nodeRows = corners.size();
    for (const modelgen::PlanarMesh::Curve& c : mesh.curves) {
        if (c.label == modelgen::kNoLabel) continue;
        bool active = false;
        // n nodes make n - 1 segments, and k + 1 < size also holds for an empty list, where size -
        // 1 would wrap. A closed curve gets its last segment only if its first node is repeated at
        // the end.
        for (std::size_t k = 0; k + 1 < c.nodes.size() && !active; ++k) {
            active = sides.count(key(c.nodes[k], c.nodes[k + 1])) > 0;
        }
        // The curve counts as a whole: one segment along a labelled triangle brings in all of
        // them, none drops it.
        if (!active) continue;
        for (std::size_t k = 0; k + 1 < c.nodes.size(); ++k) {
            sets.segments.insert({Sorted<2>({point(c.nodes[k]), point(c.nodes[k + 1])}),
                                  Name(mesh.labelNames, c.label)});
        }
    }
    for (const modelgen::PlanarMesh::Point& p : mesh.points) {
        if (p.label != modelgen::kNoLabel && corners.count(p.node)) {
            sets.vertexLabels.insert({point(p.node), Name(mesh.labelNames, p.label)});
        }
    }
    return sets;
}

// An empty result means the two are equal, which is what callers test for. Names are compared in
// order, so both sides must list them alike.
std::string Differences(const MeshSets& wanted, const MeshSets& got) {
    std::string text;
    if (wanted.names != got.names) text += "label names differ\n";
    if (wanted.nodeRows != got.nodeRows) {
        text += "node rows: wanted " + std::to_string(wanted.nodeRows) + ", got " +
                std::to_string(got.nodeRows) + "\n";
    }
    // Only got is checked for orientation; wanted is taken as the reference.
    if (got.clockwiseTriangles) {
        text += std::to_string(got.clockwiseTriangles) + " triangles are not counter-clockwise\n";
    }
    auto point = [](const FloatPoint& p) { return Text(p); };
    auto labelled = [](const auto& item) { return Text(item.first) + " " + item.second; };
    // Each kind is compared both ways, since a difference in one direction alone would not show
    // the surplus items in got.
    text += Missing(wanted.nodes, got.nodes, "nodes missing", point);
    text += Missing(got.nodes, wanted.nodes, "nodes too many", point);
    text += Missing(wanted.triangles, got.triangles, "triangles missing", labelled);
    text += Missing(got.triangles, wanted.triangles, "triangles too many", labelled);
    text += Missing(wanted.segments, got.segments, "segments missing", labelled);
    text += Missing(got.segments, wanted.segments, "segments too many", labelled);
    text += Missing(wanted.vertexLabels, got.vertexLabels, "vertex labels missing", labelled);
    text += Missing(got.vertexLabels, wanted.vertexLabels, "vertex labels too many", labelled);
    return text;
}

}  // namespace modelcheck
