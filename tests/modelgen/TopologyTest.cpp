// Models of any topology: planar meshes through the topology builder and
// writer, checked record by record without the converter, then read by the
// converter and compared with the planar mesh as sets of points.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string_view>

#include "converter/ReadSequence.h"
#include "tests/modelgen/MeshSets.h"
#include "tests/modelgen/ModelFileCheck.h"
#include "tools/modelgen/GridTopology.h"
#include "tools/modelgen/PlanarMesh.h"
#include "tools/modelgen/TopologyModel.h"

namespace {

using modelgen::GridExtras;
using modelgen::ModelShape;
using modelgen::PlanarMesh;

std::string Joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    return text;
}

// Builds, writes and reads back: the records keep the format's rules, and
// the converter reads exactly the planar mesh's triangles and labels.
void ExpectFaithful(const PlanarMesh& mesh) {
    const modelgen::TopologyModel model = modelgen::BuildTopology(mesh);
    const std::vector<std::uint8_t> bytes = modelgen::TopologyModelBytes(model);
    const modelcheck::ParsedModel parsed = modelcheck::ParseModel(bytes);
    const modelcheck::TopologyReport topology =
        modelcheck::CheckTopology(parsed, modelcheck::EdgeShapes::kAny);
    ASSERT_TRUE(topology.problems.empty()) << Joined(topology.problems);
    // Every half-edge bounds exactly one block: there is always an outer block.
    for (std::size_t h = 0; h < topology.loopCount.size(); ++h) EXPECT_EQ(topology.loopCount[h], 1);
    for (std::size_t b = 0; b < parsed.blocks.size(); ++b) {
        if (!parsed.blocks[b].meshed) continue;
        const modelcheck::BlockMeshReport report =
            modelcheck::CheckBlockMesh(parsed, topology, static_cast<int>(b));
        ASSERT_TRUE(report.problems.empty()) << "block " << b << "\n" << Joined(report.problems);
        EXPECT_NEAR(report.area, report.boundaryArea, 1e-6 * std::fabs(report.boundaryArea));
    }
    const meshdump::MeshTables tables = meshdump::ReadMeshTablesFromMemory(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "model.mod");
    const std::string differences = modelcheck::Differences(modelcheck::SetsOfPlanarMesh(mesh),
                                                            modelcheck::SetsOfTables(tables));
    EXPECT_EQ(differences, "");
}

ModelShape Grid(int blocksX, int blocksY, int cellsX, int cellsY) {
    ModelShape shape;
    shape.blocksX = blocksX;
    shape.blocksY = blocksY;
    shape.cellsX = cellsX;
    shape.cellsY = cellsY;
    shape.x1 = blocksX;
    shape.y1 = blocksY;
    return shape;
}

// All meshed blocks as one surface, the curves between them left out.
PlanarMesh Merged(PlanarMesh mesh) {
    std::vector<char> inner(mesh.nodes.size(), 0);
    PlanarMesh::Surface one;
    one.tag = 100;
    one.label = mesh.surfaces.front().label;
    std::vector<int> uses(mesh.nodes.size(), 0);
    for (PlanarMesh::Surface& s : mesh.surfaces) {
        if (s.label == modelgen::kNoLabel) continue;
        one.triangles.insert(one.triangles.end(), s.triangles.begin(), s.triangles.end());
    }
    // A curve between two meshed blocks has meshed triangles on both sides.
    std::map<std::pair<int, int>, int> sides;
    for (const auto& t : one.triangles) {
        for (int k = 0; k < 3; ++k) ++sides[std::minmax(t[k], t[(k + 1) % 3])];
    }
    std::vector<PlanarMesh::Curve> kept;
    for (const PlanarMesh::Curve& c : mesh.curves) {
        if (sides[std::minmax(c.nodes[0], c.nodes[1])] < 2) kept.push_back(c);
    }
    mesh.curves = kept;
    std::vector<char> ends(mesh.nodes.size(), 0);
    for (const PlanarMesh::Curve& c : mesh.curves) ends[c.nodes.front()] = ends[c.nodes.back()] = 1;
    std::vector<PlanarMesh::Point> points;
    for (const PlanarMesh::Point& p : mesh.points) {
        if (ends[p.node]) points.push_back(p);
    }
    mesh.points = points;
    std::vector<PlanarMesh::Surface> surfaces = {one};
    for (PlanarMesh::Surface& s : mesh.surfaces) {
        if (s.label == modelgen::kNoLabel) surfaces.push_back(s);
    }
    mesh.surfaces = surfaces;
    return mesh;
}

// A disc of radius 1 bounded by one closed curve through one point, with a
// fan of triangles around its centre.
PlanarMesh Disc(int sides) {
    PlanarMesh mesh;
    mesh.labelNames = {"Disc", "Rim", "Start"};
    for (int k = 0; k < sides; ++k) {
        const double a = 2 * std::numbers::pi * k / sides;
        mesh.nodes.push_back({std::cos(a), std::sin(a)});
    }
    mesh.nodes.push_back({0, 0});
    mesh.points.push_back({1, 0, 2});
    PlanarMesh::Curve rim;
    rim.tag = 1;
    rim.label = 1;
    for (int k = 0; k <= sides; ++k) rim.nodes.push_back(k % sides);
    mesh.curves.push_back(rim);
    PlanarMesh::Surface disc;
    disc.tag = 1;
    disc.label = 0;
    for (int k = 0; k < sides; ++k) disc.triangles.push_back({sides, k, (k + 1) % sides});
    mesh.surfaces.push_back(disc);
    return mesh;
}

struct PlanarCase {
    const char* name;
    PlanarMesh (*make)();
};

class FaithfulModel : public testing::TestWithParam<PlanarCase> {};

TEST_P(FaithfulModel, KeepsTheRulesAndReadsBackAsTheMesh) { ExpectFaithful(GetParam().make()); }

INSTANTIATE_TEST_SUITE_P(
    Meshes, FaithfulModel,
    testing::Values(
        PlanarCase{"RandomDiagonals",
                   [] {
                       ModelShape shape = Grid(3, 2, 5, 4);
                       shape.sideLabels = {"Bottom", "Right", "Top", "Left"};
                       shape.cornerLabels = {"BL", "BR", "Corner", "TL"};
                       shape.seed = 5;
                       return GridPlanarMesh(shape, GridExtras{true, {}});
                   }},
        PlanarCase{"JitteredAnnulusWithDiagonals",
                   [] {
                       ModelShape shape = Grid(2, 3, 4, 5);
                       shape.annulus = modelgen::AnnulusSector{1, 2, 0.2, 2.9};
                       shape.jitter = 0.4;
                       shape.sideLabels = {"Ray0", "Outer", "Ray1", "Inner"};
                       return GridPlanarMesh(shape, GridExtras{true, {}});
                   }},
        PlanarCase{"HolesWithRimLabels",
                   [] {
                       ModelShape shape = Grid(4, 3, 3, 3);
                       shape.blockLabelList = {"Steel", "Copper"};
                       shape.inactiveBlocks = {{1, 1}, {3, 2}, {2, 0}};
                       shape.sideLabels[modelgen::kLeft] = "Hot";
                       return GridPlanarMesh(
                           shape, GridExtras{false, {{{1, 1}, "Rim"}, {{3, 2}, "Notch"}}});
                   }},
        // One surface around a hole: its two loops are joined by an edge.
        PlanarCase{"SurfaceWithAHole",
                   [] {
                       ModelShape shape = Grid(3, 3, 3, 3);
                       shape.inactiveBlocks = {{1, 1}};
                       shape.sideLabels = {"Bottom", "Right", "Top", "Left"};
                       shape.jitter = 0.3;
                       return Merged(GridPlanarMesh(shape, GridExtras{false, {{{1, 1}, "Rim"}}}));
                   }},
        PlanarCase{"SurfaceWithTwoHoles",
                   [] {
                       ModelShape shape = Grid(5, 3, 2, 2);
                       shape.inactiveBlocks = {{1, 1}, {3, 1}};
                       return Merged(GridPlanarMesh(shape, GridExtras{true, {{{3, 1}, "Rim"}}}));
                   }},
        // A curve inside a surface that touches nothing: a slit.
        PlanarCase{"FloatingSlit",
                   [] {
                       PlanarMesh mesh = GridPlanarMesh(Grid(1, 1, 6, 6), GridExtras{});
                       const int columns = 7;
                       PlanarMesh::Curve slit;
                       slit.tag = 50;
                       for (int gx = 2; gx <= 4; ++gx) slit.nodes.push_back(3 * columns + gx);
                       mesh.labelNames.push_back("Slit");
                       slit.label = static_cast<std::uint16_t>(mesh.labelNames.size() - 1);
                       mesh.curves.push_back(slit);
                       mesh.points.push_back({60, 3 * columns + 2, modelgen::kNoLabel});
                       mesh.points.push_back({61, 3 * columns + 4, slit.label});
                       return mesh;
                   }},
        // A slit from a vertex of the boundary into the surface.
        PlanarCase{"SlitFromTheBoundary",
                   [] {
                       PlanarMesh mesh = GridPlanarMesh(Grid(2, 1, 3, 3), GridExtras{});
                       const int columns = 7;  // grid points per row
                       PlanarMesh::Curve slit;
                       slit.tag = 50;
                       slit.nodes = {3, columns + 3, 2 * columns + 3};  // up from (1, 0)
                       mesh.labelNames.push_back("Cut");
                       slit.label = static_cast<std::uint16_t>(mesh.labelNames.size() - 1);
                       mesh.curves.push_back(slit);
                       mesh.points.push_back({60, 2 * columns + 3, modelgen::kNoLabel});
                       // The middle edge is no longer a curve: both blocks are one surface.
                       return Merged(mesh);
                   }},
        // A ring of cells around a hole whose only point is at (2, 2), the
        // outer boundary's only one at (0, 0): no interior node, so a mesh
        // edge joins the loops, each curve split where it ends.
        PlanarCase{"HoleJoinedByOneMeshEdgeBetweenCurves",
                   [] {
                       ModelShape s = Grid(3, 3, 1, 1);
                       s.inactiveBlocks = {{1, 1}};
                       PlanarMesh m = Merged(modelgen::GridPlanarMesh(s, GridExtras{}));
                       m.points = {{1, 0, modelgen::kNoLabel}, {2, 10, modelgen::kNoLabel}};
                       PlanarMesh::Curve outer, hole;
                       outer.tag = 1;
                       outer.nodes = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4, 0};
                       m.labelNames.push_back("Outer");
                       outer.label = static_cast<std::uint16_t>(m.labelNames.size() - 1);
                       hole.tag = 2;
                       hole.nodes = {10, 9, 5, 6, 10};
                       m.curves = {outer, hole};
                       return m;
                   }},
        PlanarCase{"DiscOfOneClosedCurve", [] { return Disc(12); }},
        PlanarCase{"ClockwiseTrianglesAreTurnedOver",
                   [] {
                       PlanarMesh mesh = Disc(7);
                       for (auto& t : mesh.surfaces[0].triangles) std::swap(t[0], t[1]);
                       return mesh;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests the format cannot hold, each refused with what to change.
struct RefusalCase {
    const char* name;
    void (*change)(PlanarMesh&);
    const char* message;
};

class RefusedMesh : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedMesh, IsRefusedWithWhatToChange) {
    ModelShape shape = Grid(2, 1, 3, 3);
    shape.sideLabels[modelgen::kBottom] = "Bottom";
    PlanarMesh mesh = GridPlanarMesh(shape, GridExtras{});
    GetParam().change(mesh);
    try {
        const modelgen::TopologyModel model = modelgen::BuildTopology(mesh);
        modelgen::TopologyModelBytes(model);
        ADD_FAILURE() << "accepted";
    } catch (const modelgen::ShapeError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Grid points are numbered row by row, 7 to a row; block corners are points.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedMesh,
    testing::Values(
        RefusalCase{"PointOnNoCurve",
                    [](PlanarMesh& m) {
                        m.points.push_back({99, 7 + 1, modelgen::kNoLabel});
                    },
                    "point 99 at (0.3333333, 0.3333333) is on no curve; a vertex must end an edge"},
        RefusalCase{"CurveEndsAtNoPoint", [](PlanarMesh& m) { m.curves[0].nodes.pop_back(); },
                    "which is no point"},
        RefusalCase{"CurveSkipsANode",
                    [](PlanarMesh& m) { m.curves[0].nodes.erase(m.curves[0].nodes.begin() + 1); },
                    "a non-conforming mesh"},
        RefusalCase{"CurveLeftOut", [](PlanarMesh& m) { m.curves.erase(m.curves.begin() + 1); },
                    "do not close into loops"},
        RefusalCase{"FoldedTriangle",
                    [](PlanarMesh& m) {
                        std::swap(m.surfaces[0].triangles[3][0], m.surfaces[0].triangles[3][1]);
                    },
                    "turned the other way (a folded mesh)"},
        RefusalCase{"TriangleOfNoArea",
                    [](PlanarMesh& m) {
                        m.surfaces[0].triangles[0] = {0, 1, 2};
                    },
                    "a triangle of no area"},
        // The left block's triangles skip the node (1, 1/3) of the edge it shares
        // with the right block: a T-junction.
        RefusalCase{"TJunction",
                    [](PlanarMesh& m) {
                        auto& left = m.surfaces[0].triangles;
                        left.erase(left.begin() + 10, left.begin() + 12);
                        left.erase(left.begin() + 4, left.begin() + 6);
                        left.push_back({2, 3, 17});
                        left.push_back({2, 17, 9});
                        left.push_back({9, 17, 16});
                    },
                    "a non-conforming mesh"},
        RefusalCase{"SurfacesShareAnInnerNode",
                    [](PlanarMesh& m) {
                        m.surfaces[1].triangles.push_back({8, 9, 15});
                    },
                    "which is on no curve: surfaces must meet along curves"},
        RefusalCase{"CurvesOverlap",
                    [](PlanarMesh& m) {
                        PlanarMesh::Curve copy = m.curves[0];
                        copy.tag = 77;
                        m.curves.push_back(copy);
                    },
                    "curves may only meet at points"},
        RefusalCase{"LongLabelName", [](PlanarMesh& m) { m.labelNames[0] = "SeventeenLetters!"; },
                    "at most 16: shorten the physical group's name"},
        RefusalCase{"NodeBeyondFloat", [](PlanarMesh& m) { m.nodes[8].x = 1e39; },
                    "single precision floats cannot hold"},
        RefusalCase{"MissingNode", [](PlanarMesh& m) { m.surfaces[0].triangles[0][2] = 1000; },
                    "mesh node 1000, which does not exist"},
        RefusalCase{"TooManyNodesForABlock",
                    [](PlanarMesh& m) {
                        m = Merged(modelgen::GridPlanarMesh(Grid(2, 1, 100, 100), GridExtras{}));
                    },
                    "split the surface or coarsen the mesh"},
        // One surface in two pieces: no path of its mesh joins the loops.
        RefusalCase{"SurfaceInTwoPieces",
                    [](PlanarMesh& m) {
                        ModelShape s = Grid(3, 1, 1, 1);
                        s.inactiveBlocks = {{1, 0}};
                        m = Merged(modelgen::GridPlanarMesh(s, GridExtras{}));
                        m.points = {{1, 0, modelgen::kNoLabel}, {2, 2, modelgen::kNoLabel}};
                        PlanarMesh::Curve left, right;
                        left.tag = 1;
                        left.nodes = {0, 1, 5, 4, 0};
                        right.tag = 2;
                        right.nodes = {2, 3, 7, 6, 2};
                        m.curves = {left, right};
                    },
                    "that no path of its interior mesh nodes joins to its other loops"}),
    [](const auto& info) { return std::string(info.param.name); });

// The block meshes are built on several threads; a model with faults in
// several blocks is refused for the first of them in block order, the same
// one on every run. A block that takes a triangle of another's inner nodes
// is found only once the blocks before it are known, the other faults
// (a triangle given twice, a corner on a curve that does not bound the
// block) within the block itself.
struct FirstFaultCase {
    const char* name;
    std::vector<std::pair<int, char>> faults;  // surface index, fault: s share, d twice, c corner
    const char* message;
};

class FirstBlockFault : public testing::TestWithParam<FirstFaultCase> {};

TEST_P(FirstBlockFault, IsTheOneReported) {
    PlanarMesh mesh = GridPlanarMesh(Grid(6, 4, 3, 3), GridExtras{});
    ASSERT_EQ(mesh.surfaces.size(), 24u);
    std::vector<char> onCurve(mesh.nodes.size(), 0);
    for (const PlanarMesh::Curve& c : mesh.curves) {
        for (int n : c.nodes) onCurve[n] = 1;
    }
    // A triangle of surface s with its corners inside it, and one with a
    // corner on a curve.
    auto inner = [&](int s) {
        for (const auto& t : mesh.surfaces[s].triangles) {
            if (!onCurve[t[0]] && !onCurve[t[1]] && !onCurve[t[2]]) return t;
        }
        ADD_FAILURE() << "no inner triangle in surface " << s;
        return mesh.surfaces[s].triangles[0];
    };
    for (const auto& [s, fault] : GetParam().faults) {
        auto& tris = mesh.surfaces[s].triangles;
        if (fault == 's') tris.push_back(inner(s - 1));
        if (fault == 'd') tris.push_back(inner(s));
        // An inner node with two curve nodes of the right-hand neighbour
        // that s does not touch (the far right corner and the top right one).
        if (fault == 'c') {
            const auto& p = mesh.nodes;
            std::vector<char> inS(p.size(), 0);
            for (const auto& t : tris) {
                for (int n : t) inS[n] = 1;
            }
            int right = -1, top = -1;
            for (const auto& u : mesh.surfaces[s + 1].triangles) {
                for (int n : u) {
                    if (!onCurve[n] || inS[n]) continue;
                    auto further = [&](int m) {
                        return m < 0 || p[n].x + p[n].y > p[m].x + p[m].y ||
                               (p[n].x + p[n].y == p[m].x + p[m].y && p[n].y < p[m].y);
                    };
                    if (further(right)) right = n;
                }
            }
            for (const auto& u : mesh.surfaces[s + 1].triangles) {
                for (int n : u) {
                    if (onCurve[n] && !inS[n] && n != right && (top < 0 || p[n].y > p[top].y))
                        top = n;
                }
            }
            ASSERT_GE(right, 0);
            ASSERT_GE(top, 0);
            tris.push_back({inner(s)[0], right, top});  // counter-clockwise: both lie up and right
        }
    }
    std::string first;
    for (int run = 0; run < 8; ++run) {
        try {
            modelgen::BuildTopology(mesh);
            ADD_FAILURE() << "accepted";
            return;
        } catch (const modelgen::ShapeError& e) {
            if (run == 0) first = e.what();
            EXPECT_EQ(e.what(), first) << "run " << run;
        }
    }
    EXPECT_NE(first.find(GetParam().message), std::string::npos) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, FirstBlockFault,
    testing::Values(FirstFaultCase{"SharedInnerNodeBeforeATriangleTwice",
                                   {{17, 'd'}, {9, 's'}, {21, 'c'}},
                                   "surface 8 and surface 9 share the mesh node"},
                    FirstFaultCase{"TriangleTwiceBeforeASharedInnerNode",
                                   {{13, 's'}, {5, 'd'}, {20, 's'}},
                                   "surface 5 has two triangles on one side"},
                    // Both in one block: the one its triangles meet first.
                    FirstFaultCase{"SharedInnerNodeThenCornerOnACurveInOneBlock",
                                   {{7, 's'}, {7, 'c'}, {15, 'd'}},
                                   "surface 6 and surface 7 share the mesh node"},
                    FirstFaultCase{"CornerOnACurveThenSharedInnerNodeInOneBlock",
                                   {{11, 'c'}, {11, 's'}, {15, 'd'}},
                                   "surface 11 has a triangle corner on"},
                    FirstFaultCase{"CornerOnACurveBeforeASharedInnerNode",
                                   {{14, 's'}, {3, 'c'}, {19, 'd'}},
                                   "surface 3 has a triangle corner on"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 16-bit counts: edges (half-edge references) and labels.
TEST(TopologyLimits, TooManyEdgesOrLabelsAreRefused) {
    // Separate triangles of three curves each: 3 x 10923 = 32769 curves.
    PlanarMesh many;
    for (int t = 0; t < 10923; ++t) {
        const int first = static_cast<int>(many.nodes.size());
        many.nodes.push_back({3.0 * t, 0});
        many.nodes.push_back({3.0 * t + 1, 0});
        many.nodes.push_back({3.0 * t, 1});
        PlanarMesh::Surface surface;
        surface.tag = t;
        surface.label = 0;
        surface.triangles.push_back({first, first + 1, first + 2});
        many.surfaces.push_back(surface);
        for (int k = 0; k < 3; ++k) {
            many.points.push_back({first + k, first + k, modelgen::kNoLabel});
            many.curves.push_back(
                {first + k, {first + k, first + (k + 1) % 3}, modelgen::kNoLabel});
        }
    }
    many.labelNames = {"Bits"};
    try {
        modelgen::BuildTopology(many);
        ADD_FAILURE() << "accepted";
    } catch (const modelgen::ShapeError& e) {
        EXPECT_NE(std::string(e.what()).find("32769 edges"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("at most 32767"), std::string::npos) << e.what();
    }
    modelgen::TopologyModel model = modelgen::BuildTopology(Disc(5));
    model.labelNames.assign(65535, "x");
    EXPECT_NO_THROW(modelgen::DescribeTopologyModel(model));
    model.labelNames.push_back("y");
    try {
        modelgen::DescribeTopologyModel(model);
        ADD_FAILURE() << "accepted";
    } catch (const modelgen::ShapeError& e) {
        EXPECT_NE(std::string(e.what()).find("65536 labels"), std::string::npos) << e.what();
    }
}

TEST(GridTopology, RimLabelsNeedAnInactiveBlockInTheGrid) {
    ModelShape shape = Grid(2, 2, 2, 2);
    shape.inactiveBlocks = {{0, 0}};
    EXPECT_THROW(GridPlanarMesh(shape, GridExtras{false, {{{1, 1}, "Rim"}}}), modelgen::ShapeError);
    EXPECT_THROW(GridPlanarMesh(shape, GridExtras{false, {{{2, 0}, "Rim"}}}), modelgen::ShapeError);
    ModelShape padded = shape;
    padded.labelTablePadding = 4;
    EXPECT_THROW(GridPlanarMesh(padded, GridExtras{true, {}}), modelgen::ShapeError);
}

TEST(GridTopology, RandomDiagonalsFollowTheSeed) {
    ModelShape shape = Grid(1, 1, 8, 8);
    auto diagonals = [&](std::uint64_t seed) {
        shape.seed = seed;
        return GridPlanarMesh(shape, GridExtras{true, {}}).surfaces[0].triangles;
    };
    EXPECT_EQ(diagonals(3), diagonals(3));
    EXPECT_NE(diagonals(3), diagonals(4));
    // Both diagonals occur.
    const auto triangles = diagonals(3);
    int southWestToNorthEast = 0;
    for (std::size_t t = 0; t < triangles.size(); t += 2) {
        southWestToNorthEast += triangles[t][2] == triangles[t][0] + 10 ? 1 : 0;
    }
    EXPECT_GT(southWestToNorthEast, 10);
    EXPECT_LT(southWestToNorthEast, 54);
}

TEST(WriteTopologyModel, RefusedOrFailedWritesLeaveNoFile) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("topology-write-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "model.mod").string();
    modelgen::TopologyModel model = modelgen::BuildTopology(Disc(9));
    modelgen::WriteTopologyModel(model, path);
    EXPECT_EQ(std::filesystem::file_size(path), modelgen::TopologyModelBytes(model).size());
    model.labelNames[0] = std::string(17, 'x');
    EXPECT_THROW(modelgen::WriteTopologyModel(model, path), modelgen::ShapeError);
    EXPECT_EQ(std::filesystem::file_size(path),
              modelgen::TopologyModelBytes(modelgen::BuildTopology(Disc(9))).size());
    EXPECT_THROW(modelgen::WriteTopologyModel(model, (dir / "none" / "x.mod").string()),
                 std::exception);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u);  // no temporary left behind
    std::filesystem::remove_all(dir);
}

}  // namespace
