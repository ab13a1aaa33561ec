// Meshdump --check's search: the triangles without area, and the pairs of
// triangles on one side of an edge they share, on small tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/MeshCheck.h"

namespace {

using meshdump::MeshTables;

struct Plate {
    std::vector<meshdump::MeshNode> nodes;
    std::vector<meshdump::MeshTriangle> triangles;
};

// The square [0, 2] x [0, 2] of 3 x 3 nodes (node i + 3 j at (i, j), moved by
// `offset`), each cell cut into two counter-clockwise triangles: rows 2c and
// 2c + 1 of cell c = i + 2 j. The left column of cells has label 0, the right
// one label 1.
Plate SquarePlate(double offset = 0) {
    Plate plate;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) plate.nodes.push_back({offset + i, offset + j});
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int a = i + 3 * j, b = a + 1, c = a + 4, d = a + 3;
            plate.triangles.push_back({{a, b, c}, i});
            plate.triangles.push_back({{a, c, d}, i});
        }
    return plate;
}

MeshTables Tables(const Plate& plate) {
    MeshTables tables;
    tables.numNodes = static_cast<std::int32_t>(plate.nodes.size());
    tables.numTriangles = static_cast<std::int32_t>(plate.triangles.size());
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(plate.nodes.size());
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(plate.triangles.size());
    std::copy(plate.nodes.begin(), plate.nodes.end(), tables.nodes.get());
    std::copy(plate.triangles.begin(), plate.triangles.end(), tables.triangles.get());
    tables.numLabelNames = 2;
    tables.labelNames = std::make_unique<meshdump::LabelName[]>(2);
    std::snprintf(tables.labelNames[0].text, sizeof tables.labelNames[0].text, "%s", "Steel");
    std::snprintf(tables.labelNames[1].text, sizeof tables.labelNames[1].text, "%s", "Air");
    return tables;
}

void Reverse(meshdump::MeshTriangle& t) { std::swap(t.nodes[1], t.nodes[2]); }

using Pair = std::pair<std::vector<int>, std::vector<int>>;  // rows, edge

struct Case {
    const char* name;
    std::function<void(Plate&)> change;
    std::vector<int> flat;
    std::vector<Pair> folded;
};

const Case kCases[] = {
    {"a sound plate", [](Plate&) {}, {}, {}},
    {"every triangle clockwise",
     [](Plate& p) {
         for (auto& t : p.triangles) Reverse(t);
     },
     {},
     {}},
    {"one block clockwise, the other not",
     [](Plate& p) {
         for (auto& t : p.triangles)
             if (t.label == 1) Reverse(t);
     },
     {},
     {}},
    {"far from the origin", [](Plate& p) { p = SquarePlate(1e6); }, {}, {}},
    // The centre node 4 pushed past node 5 to (2.5, 1): rows 0 and 3 lie on
    // one side of 1-4, rows 2 and 3 of 1-5, rows 6 and 7 of 4-8.
    {"the centre node moved past its right neighbour",
     [](Plate& p) {
         p.nodes[4] = {2.5, 1};
     },
     {},
     {{{0, 3}, {1, 4}}, {{2, 3}, {1, 5}}, {{6, 7}, {4, 8}}}},
    // The corners of a triangle listed the other way round leave it where it
    // lies: the sense of a triangle alone is no fault.
    {"one triangle's corners in the other order",
     [](Plate& p) { Reverse(p.triangles[3]); },
     {},
     {}},
    // A triangle twice, the second time with the other label: both lie on
    // the same side of each of their edges.
    {"a triangle given twice",
     [](Plate& p) {
         p.triangles.push_back(p.triangles[0]);
         p.triangles.back().label = 1;
     },
     {},
     {{{0, 8}, {0, 1}}, {{0, 8}, {0, 4}}, {{0, 8}, {1, 4}}}},
    // Node 1 moved onto the line from node 0 to node 4: row 0 has no area and
    // takes no part in the folds; its neighbour row 2 (1, 2, 5) stays sound.
    {"a triangle without area",
     [](Plate& p) {
         p.nodes[1] = {0.5, 0.5};
     },
     {0},
     {}},
    {"a node that is not a number",
     [](Plate& p) { p.nodes[8].x = std::numeric_limits<double>::quiet_NaN(); },
     {6, 7},
     {}},
    // A third triangle on the edge 1-4: it and row 3 lie on its right.
    {"three triangles on one edge",
     [](Plate& p) {
         p.nodes.push_back({3, 0.5});
         p.triangles.push_back({{1, 9, 4}, 1});
     },
     {},
     {{{3, 8}, {1, 4}}}},
};

class MeshCheckTest : public testing::TestWithParam<Case> {};

TEST_P(MeshCheckTest, FindsExactlyTheFaults) {
    const Case& c = GetParam();
    Plate plate = SquarePlate();
    c.change(plate);
    MeshTables tables = Tables(plate);
    const meshdump::MeshFaults faults = meshdump::FindMeshFaults(tables);
    std::vector<int> flat;
    for (const auto& f : faults.flat) flat.push_back(f.row);
    std::vector<Pair> folded;
    for (const auto& f : faults.folded)
        folded.push_back({{f.rows[0], f.rows[1]}, {f.edge[0], f.edge[1]}});
    std::sort(folded.begin(), folded.end(), [](const Pair& p, const Pair& q) {
        return p.second < q.second || (p.second == q.second && p.first < q.first);
    });
    std::vector<Pair> want = c.folded;
    std::sort(want.begin(), want.end(), [](const Pair& p, const Pair& q) {
        return p.second < q.second || (p.second == q.second && p.first < q.first);
    });
    EXPECT_EQ(flat, c.flat);
    EXPECT_EQ(folded, want);
    EXPECT_EQ(faults.Empty(), c.flat.empty() && c.folded.empty());
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshCheckTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

TEST(MeshCheck, TheReportNamesRowsBlocksAndNodesOrSaysThereIsNoFault) {
    MeshTables sound = Tables(SquarePlate());
    EXPECT_EQ(meshdump::DescribeMeshFaults(sound, meshdump::FindMeshFaults(sound), "plate.mod"),
              "plate.mod: no folded triangles and none without area among the 8 triangles of the "
              "triangle table\n");

    Plate plate = SquarePlate();
    plate.nodes[1] = {0.5, 0.5};                    // row 0 without area
    plate.triangles.push_back(plate.triangles[7]);  // row 8 on row 7
    plate.triangles.back().label = 5;               // a label beyond the table
    MeshTables tables = Tables(plate);
    const std::string report =
        meshdump::DescribeMeshFaults(tables, meshdump::FindMeshFaults(tables), "plate.mod");
    EXPECT_EQ(report.substr(0, report.find('\n') + 1),
              "plate.mod: triangle row 0 (block \"Steel\", nodes 0 1 4) has no area\n");
    EXPECT_NE(report.find("plate.mod: triangles row 7 (block \"Air\", nodes 4 8 7) and row 8 "
                          "(label 5, nodes 4 8 7) lie on the same side of their common edge 4-7: "
                          "the mesh folds over itself there\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("plate.mod: 3 pairs of triangles folded over each other and 1 triangle "
                          "without area among the 9 triangles (rows of the triangle table, "
                          "counted from 0)\n"),
              std::string::npos)
        << report;
}

}  // namespace
