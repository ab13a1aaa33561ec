// The read sequence on fixture files in memory: exact tables, signature and
// version rules, short files, activity, labels and corrupt topologies.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "converter/Model.h"
#include "converter/ModelFormat.h"
#include "converter/ReadSequence.h"
#include "converter/TextOutput.h"
#include "testsupport/ModelFixture.h"

using meshdump::FileError;
using meshdump::MeshTables;

namespace {

MeshTables Read(const std::string& bytes) {
    return meshdump::ReadMeshTablesFromMemory(bytes, "model.mod");
}

std::string Dump(const fixture::ModelFile& model) {
    return meshdump::FormatMeshTables(Read(model.Build()));
}

FileError::Cause EndOfFileCause(const std::string& bytes) {
    try {
        Read(bytes);
    } catch (const FileError& error) {
        return error.cause();
    }
    ADD_FAILURE() << "no file error";
    return FileError::Cause::Generic;
}

TEST(ReadSequence, TwoBlocksGiveTheExactTables) {
    EXPECT_EQ(Dump(fixture::TwoBlocks()), fixture::kTwoBlocksOutput);
}

TEST(ReadSequence, SingleTriangleBlockGivesOneRowFromTheFirstBoundaryHalf) {
    MeshTables tables = Read(fixture::OneTriangle().Build());
    ASSERT_EQ(tables.numTriangles, 1);
    // Found from half 0 of mesh edge 0 (node 0 -> node 1): its head comes first.
    EXPECT_EQ(tables.triangles[0].nodes[0], 1);
    EXPECT_EQ(tables.triangles[0].nodes[1], 2);
    EXPECT_EQ(tables.triangles[0].nodes[2], 0);
    EXPECT_EQ(tables.triangles[0].label, 0);
}

struct SignatureCase {
    const char* magic;
    const char* version;
    bool accepted;
};

class Signature : public testing::TestWithParam<SignatureCase> {};

TEST_P(Signature, AcceptsOnlyOurMagicAndVersionsUpToOurs) {
    fixture::ModelFile model = fixture::OneTriangle();
    model.magic = GetParam().magic;
    model.version = GetParam().version;
    if (GetParam().accepted) {
        EXPECT_EQ(Read(model.Build()).numTriangles, 1);
    } else {
        EXPECT_THROW(Read(model.Build()), meshdump::FormatError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Signature,
    testing::Values(SignatureCase{"EM", " 300", true}, SignatureCase{"EM", " 250", true},
                    SignatureCase{"EM", " 2zz", true}, SignatureCase{"EM", "    ", true},
                    SignatureCase{"EM", " 301", false}, SignatureCase{"EM", "0300", false},
                    SignatureCase{"EM",
                                  "\xff"
                                  "300",
                                  false},
                    SignatureCase{"em", " 300", false}, SignatureCase{"ME", " 300", false},
                    SignatureCase{"E\0", " 300", false}));

TEST(ReadSequence, FilesShorterThanTheSignatureEndEarly) {
    for (std::size_t length : {0, 1, 2, 5})
        EXPECT_EQ(EndOfFileCause(std::string("EM 300").substr(0, length)),
                  FileError::Cause::EndOfFile)
            << length;
    // A wrong magic is not an end of file, even when the version is missing.
    EXPECT_EQ(EndOfFileCause("XY"), FileError::Cause::EndOfFile);
}

// Cut points inside every section of the two-block model. Its label table is
// moved into the header so that cuts further on are not hidden by it.
TEST(ReadSequence, ACutInAnySectionThatIsReadIsAnEndOfFile) {
    fixture::ModelFile model = fixture::TwoBlocks();
    model.labels.clear();
    model.labelOffset = 20;
    const std::string whole = model.Build();
    ASSERT_NO_THROW(Read(whole));
    struct Cut {
        const char* section;
        std::size_t length;
    };
    // Layout: header to 64, edges to 218, vertices to 326, blocks to 368,
    // edge nodes to 384, block 0 mesh to 434, block 1 mesh to 470.
    for (Cut cut : {Cut{"header", 40}, Cut{"edges", 100}, Cut{"vertices", 300}, Cut{"blocks", 360},
                    Cut{"edge nodes", 380}, Cut{"block 0 mesh", 420}, Cut{"block 1 mesh", 469}}) {
        EXPECT_EQ(EndOfFileCause(whole.substr(0, cut.length)), FileError::Cause::EndOfFile)
            << cut.section;
    }
}

TEST(ReadSequence, LabelTableCutShortOrPastTheEndIsAnEndOfFile) {
    fixture::ModelFile model = fixture::TwoBlocks();
    const std::string whole = model.Build();
    EXPECT_EQ(EndOfFileCause(whole.substr(0, whole.size() - 1)), FileError::Cause::EndOfFile);
    model.labelOffset = 1 << 20;
    EXPECT_EQ(EndOfFileCause(model.Build()), FileError::Cause::EndOfFile);
}

TEST(ReadSequence, EmptyModelReadsToNothingWhereverItsLabelTableIs) {
    fixture::ModelFile empty;
    for (std::uint32_t offset : {0u, 64u, 1000000u, 0x7FFFFFFFu}) {
        empty.labelOffset = offset;
        std::string bytes = empty.Build();
        ASSERT_EQ(bytes.size(), 64u);
        MeshTables tables = Read(bytes);
        EXPECT_EQ(tables.numNodes + tables.numTriangles + tables.numSegments +
                      tables.numVertexLabels + tables.numLabelNames,
                  0);
        EXPECT_EQ(meshdump::FormatMeshTables(tables), "");
    }
    empty.labelOffset = 0x80000000u;
    EXPECT_EQ(EndOfFileCause(empty.Build()), FileError::Cause::BadSeek);
}

TEST(ReadSequence, InactiveBlockSkipsItsEdgesVerticesAndData) {
    fixture::ModelFile model = fixture::TwoBlocks();
    model.blocks[1].label = fixture::kNone;  // no label: not meshed, no mesh records
    model.vertices[3].label = 5;             // a labelled vertex on inactive edges only
    EXPECT_EQ(Dump(model),
              "             0             0\r\n"
              "             1             0\r\n"
              "             1             1\r\n"
              "             0             1\r\n"
              "             1           0.5\r\n"
              "           0.5           0.5\r\n"
              "    1    5    0       0\r\n"
              "    4    5    1       0\r\n"
              "    2    5    4       0\r\n"
              "    3    5    2       0\r\n"
              "    0    5    3       0\r\n"
              "    0    1       2\r\n"
              "    0       4\r\n"
              "Left\r\nRight\r\nBottom\r\nHot\r\nCorner\r\nABCDEFGHIJKLMNOP\r\n");
}

TEST(ReadSequence, BlocksNeedBothMeshEdgesAndALabel) {
    fixture::ModelFile labelledOnly = fixture::TwoBlocks();
    labelledOnly.blocks[1].meshEdgeCount = 0;
    labelledOnly.blocks[1].writeMesh = false;
    MeshTables a = Read(labelledOnly.Build());
    EXPECT_EQ(a.numTriangles, 5);
    EXPECT_EQ(a.numNodes, 6);

    fixture::ModelFile nothingActive = fixture::TwoBlocks();
    for (auto& block : nothingActive.blocks) block.label = fixture::kNone;
    MeshTables b = Read(nothingActive.Build());
    EXPECT_EQ(b.numNodes + b.numTriangles + b.numSegments + b.numVertexLabels, 0);
    EXPECT_EQ(b.numLabelNames, 6);
}

TEST(ReadSequence, ACutInsideSkippedDataWithNothingReadAfterItSucceeds) {
    fixture::ModelFile model = fixture::TwoBlocks();
    for (auto& block : model.blocks) block.label = fixture::kNone;
    model.labelOffset = 20;
    model.labels = {"A"};
    std::string bytes = model.Build();
    bytes.resize(370);  // inside the node data of the (inactive) edges
    EXPECT_EQ(Read(bytes).numLabelNames, 1);
}

TEST(ReadSequence, LabelNamesStopAtTheirZeroByteOrSixteenCharacters) {
    fixture::ModelFile model = fixture::OneTriangle();
    model.labels = {std::string("Abc\0garbage-bytes", 16), "0123456789abcdef", "", "x"};
    MeshTables tables = Read(model.Build());
    ASSERT_EQ(tables.numLabelNames, 4);
    EXPECT_STREQ(tables.labelNames[0].text, "Abc");
    EXPECT_STREQ(tables.labelNames[1].text, "0123456789abcdef");
    EXPECT_EQ(tables.labelNames[1].text[16], '\0');
    EXPECT_STREQ(tables.labelNames[2].text, "");
    EXPECT_EQ(meshdump::FormatMeshTables(tables),
              "             0             0\r\n"
              "             1             0\r\n"
              "             0             1\r\n"
              "    1    2    0       0\r\n"
              "Abc\r\n0123456789abcdef\r\n\r\nx\r\n");
}

// The fixture's 16-byte name field against the one limit the reader, its
// tables and its callers share.
TEST(ReadSequence, EveryLabelNameSlotHoldsTheLongestNameOfTheRecord) {
    EXPECT_EQ(modelformat::kLabelNameBytes, 16u);
    EXPECT_EQ(modelformat::LabelRecord::kName.size, modelformat::kLabelNameBytes);
    EXPECT_EQ(sizeof meshdump::LabelName{}.text, modelformat::kLabelNameBytes + 1);
    EXPECT_EQ(sizeof meshdump::Label{}.name, modelformat::kLabelNameBytes + 1);
}

TEST(ReadSequence, LabelNumbersPassUncheckedAgainstTheTable) {
    fixture::ModelFile model = fixture::OneTriangle();
    model.blocks[0].label = 65534;
    model.edges[0].label = 700;
    model.vertices[2].label = 9;
    MeshTables tables = Read(model.Build());
    EXPECT_EQ(tables.triangles[0].label, 65534);
    ASSERT_EQ(tables.numSegments, 1);
    EXPECT_EQ(tables.segments[0].label, 700);
    EXPECT_EQ(tables.segments[0].nodes[0], 0);
    EXPECT_EQ(tables.segments[0].nodes[1], 1);
    ASSERT_EQ(tables.numVertexLabels, 1);
    EXPECT_EQ(tables.vertexLabels[0].node, 2);
    EXPECT_EQ(tables.vertexLabels[0].label, 9);
}

TEST(ReadSequence, ABlockRecordFlaggedWithoutBoundaryGetsNoLoop) {
    fixture::ModelFile model = fixture::TwoBlocks();
    model.blocks[2].flags = 8;  // outer face: its reference is ignored
    EXPECT_EQ(Dump(model), fixture::kTwoBlocksOutput);
    model.blocks[0].flags = 8;  // a meshed block without a boundary is corrupt
    EXPECT_THROW(Read(model.Build()), meshdump::CorruptModelError);
}

// Each case breaks one rule of the format; every one must be refused as a
// corrupt model (and never read or loop outside its arrays), for the reason
// given where the case has one.
struct CorruptCase {
    const char* name;
    std::function<void(fixture::ModelFile&)> breakIt;
    std::string reason = {};
};

class Corrupt : public testing::TestWithParam<CorruptCase> {};

TEST_P(Corrupt, IsRefusedAsACorruptModel) {
    fixture::ModelFile model = fixture::TwoBlocks();
    GetParam().breakIt(model);
    try {
        Read(model.Build());
        ADD_FAILURE() << "read without error";
    } catch (const meshdump::CorruptModelError& error) {
        if (!GetParam().reason.empty()) {
            EXPECT_EQ(error.what(), GetParam().reason);
        }
    }
}

// The right block of TwoBlocks without its diagonal from (2,0.5) to (1,1):
// the hexagon's faces are two triangles and a quadrilateral, which the counts
// (8 mesh edges, 6 boundary nodes: 3 triangles) cannot tell from three
// triangles.
void LeaveAQuadrilateralInTheRightBlock(fixture::ModelFile& model) {
    fixture::PlanarGraph right;
    right.points = {{1, 0}, {2, 0}, {2, 0.5f}, {2, 1}, {1, 1}, {1, 0.5f}};
    right.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 2}, {2, 5}};
    right.Link();
    model.blocks[1].SetMesh(right, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Topologies, Corrupt,
    testing::Values(
        CorruptCase{"RingWithNoneLink", [](auto& m) { m.edges[0].next0 = fixture::kNone; }},
        CorruptCase{"RingThatNeverReturns",
                    [](auto& m) {
                        // Around vertex 1 the ring (1->0, 1->4, 1->2) loops on its last two.
                        m.edges[1].next0 = 12;  // half 0 of edge 6, 1->4
                    }},
        CorruptCase{"EdgeReferenceOutOfRange", [](auto& m) { m.edges[3].next1 = 14; }},
        CorruptCase{"VertexReferenceOutOfRange", [](auto& m) { m.vertices[2].firstHalfEdge = 99; }},
        CorruptCase{"BlockReferenceOutOfRange", [](auto& m) { m.blocks[0].boundaryStart = 5000; }},
        CorruptCase{"BoundaryWalkOverflowsItsCount",
                    [](auto& m) { m.blocks[0].boundaryCount = 4; }},
        CorruptCase{"BoundaryWalkFallsShortOfItsCount",
                    [](auto& m) { m.blocks[0].boundaryCount = 6; }},
        CorruptCase{"BoundaryCountAboveMeshEdges",
                    [](auto& m) {
                        m.blocks[1].boundaryCount = 10;
                        m.blocks[1].meshEdgeCount = 9;
                    }},
        CorruptCase{"MeshReferenceOutOfRange", [](auto& m) { m.blocks[0].meshNext[7] = 20; }},
        CorruptCase{"MeshReference0xFFFF", [](auto& m) { m.blocks[1].meshNext[0] = 0xFFFF; }},
        CorruptCase{"InteriorReferenceOutOfRange",
                    [](auto& m) { m.blocks[0].interiors[0].outgoing = 21; }},
        CorruptCase{"MeshRingThatNeverReturns",
                    [](auto& m) {
                        // Make a half-edge point to itself inside another ring.
                        auto& next = m.blocks[0].meshNext;
                        next[next[0]] = next[0];
                    }},
        CorruptCase{"MoreTrianglesThanCounted",
                    [](auto& m) {
                        // Two extra mesh edges that no triangle owns: halves stay unvisited.
                        m.blocks[1].meshEdgeCount = 10;
                        m.blocks[1].meshNext.push_back(20);
                        m.blocks[1].meshNext.push_back(19);
                    }},
        CorruptCase{"EdgeMeshedButVertexOnNoRing",
                    [](auto& m) { m.vertices[2].firstHalfEdge = fixture::kNone; }},
        CorruptCase{"TwoVerticesStartOnOneRing",
                    [](auto& m) { m.vertices[4].firstHalfEdge = m.vertices[1].firstHalfEdge; },
                    "half-edge 1 lies on the rings of vertices 1 and 4"},
        CorruptCase{"RingThatRunsIntoAnotherVertexRing",
                    [](auto& m) {
                        // The ring of vertex 5 (5->4, 5->0) is led into that of vertex 0.
                        m.edges[4].next1 = 0;
                    },
                    "half-edge 0 lies on the rings of vertices 0 and 5"},
        CorruptCase{"TwoBlocksStartOnOneLoop",
                    [](auto& m) { m.blocks[2].boundaryStart = m.blocks[0].boundaryStart; },
                    "half-edge 0 lies on the boundary loops of blocks 0 and 2"},
        CorruptCase{"TwoNodeSlotsStartOnOneMeshRing",
                    [](auto& m) {
                        // The centre of the left block starts on the ring of boundary slot 0.
                        m.blocks[0].interiors[0].outgoing = 0;
                    },
                    "block 0: mesh half-edge 0 lies on the rings of node slots 0 and 5"},
        CorruptCase{"MeshFaceThatIsAQuadrilateral", LeaveAQuadrilateralInTheRightBlock,
                    "block 1: the mesh face of half-edge 4 is not a triangle"}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

// Two triangles, rotated and shifted, that touch at the vertex V = (0.3,-0.7),
// and the block around both, whose boundary loop passes V twice: its six
// boundary slots are V, B, A, V, D, C, so slots 0 and 3 hold the same node.
// Its mesh is the hexagon of those slots, cut by the given diagonals.
fixture::ModelFile PinchedBlock(const std::vector<std::pair<int, int>>& diagonals) {
    fixture::PlanarGraph topo;
    topo.points = {{0.3f, -0.7f}, {1.4f, -0.2f}, {1.1f, 0.6f}, {-0.8f, -0.1f}, {-0.5f, -1.5f}};
    topo.edges = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}};
    topo.Link();
    fixture::ModelFile model;
    model.SetTopology(topo);
    model.labels = {"Pinched"};
    // Only the order of a mesh's rings is written, so the hexagon may be drawn
    // convex.
    fixture::PlanarGraph hexagon;
    for (int i = 0; i < 6; ++i)
        hexagon.points.push_back({std::cos(i * 1.0471976f), std::sin(i * 1.0471976f)});
    for (int i = 0; i < 6; ++i) hexagon.edges.push_back({i, (i + 1) % 6});
    for (auto diagonal : diagonals) hexagon.edges.push_back(diagonal);
    hexagon.Link();
    fixture::BlockRecord pinched;
    pinched.label = 0;
    pinched.boundaryStart = topo.HalfFrom(0, 2);
    pinched.SetMesh(hexagon, 6);
    fixture::BlockRecord left, right;  // the two triangles, not meshed
    right.boundaryStart = topo.HalfFrom(0, 1);
    left.boundaryStart = topo.HalfFrom(0, 3);
    model.blocks = {pinched, right, left};
    return model;
}

TEST(ReadSequence, ATriangleWithTwoCornersOnOneNodeIsACorruptModel) {
    // Cut from slot 1, no triangle joins the two slots of V.
    MeshTables fan = Read(PinchedBlock({{1, 3}, {1, 4}, {1, 5}}).Build());
    ASSERT_EQ(fan.numTriangles, 4);
    for (int t = 0; t < fan.numTriangles; ++t) {
        const auto& nodes = fan.triangles[t].nodes;
        EXPECT_TRUE(nodes[0] != nodes[1] && nodes[1] != nodes[2] && nodes[2] != nodes[0]) << t;
    }
    // Cut from slots 0 and 3, two of the four faces have V at two corners.
    try {
        Read(PinchedBlock({{0, 2}, {0, 3}, {3, 5}}).Build());
        ADD_FAILURE() << "read without error";
    } catch (const meshdump::CorruptModelError& error) {
        EXPECT_STREQ(error.what(),
                     "block 0: the mesh triangle of half-edge 4 has two corners on node 0");
    }
}

// A single block of 104 x 104 cells: 11025 nodes, so that node numbers of
// five digits fill their columns and touch in the triangle lines.
fixture::ModelFile GridBlock(int cells) {
    const int side = cells + 1;
    auto id = [&](int i, int j) { return j * side + i; };
    fixture::PlanarGraph topo;
    topo.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    topo.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    topo.Link();
    fixture::ModelFile model;
    model.SetTopology(topo);
    model.labels = {"Grid"};
    auto at = [&](int i, int j) {
        return fixture::Point{static_cast<float>(i) / cells, static_cast<float>(j) / cells};
    };
    // Boundary slots: counter-clockwise from (0,0).
    std::vector<std::pair<int, int>> ring;
    for (int i = 0; i < cells; ++i) ring.push_back({i, 0});
    for (int j = 0; j < cells; ++j) ring.push_back({cells, j});
    for (int i = cells; i > 0; --i) ring.push_back({i, cells});
    for (int j = cells; j > 0; --j) ring.push_back({0, j});
    for (int e = 0; e < 4; ++e) {
        model.edges[e].nodeCount = static_cast<std::uint16_t>(cells - 1);
        for (int k = 1; k < cells; ++k) {
            auto [i, j] = ring[e * cells + k];
            model.edges[e].points.push_back(at(i, j));
        }
    }
    std::vector<int> slotOf(side * side, -1);
    fixture::PlanarGraph mesh;
    for (auto [i, j] : ring) {
        slotOf[id(i, j)] = static_cast<int>(mesh.points.size());
        mesh.points.push_back(at(i, j));
    }
    for (int j = 1; j < cells; ++j)
        for (int i = 1; i < cells; ++i) {
            slotOf[id(i, j)] = static_cast<int>(mesh.points.size());
            mesh.points.push_back(at(i, j));
        }
    const int boundary = static_cast<int>(ring.size());
    for (int s = 0; s < boundary; ++s) mesh.edges.push_back({s, (s + 1) % boundary});
    auto inner = [&](int i0, int j0, int i1, int j1) {
        bool onBoundary0 = i0 == 0 || j0 == 0 || i0 == cells || j0 == cells;
        bool onBoundary1 = i1 == 0 || j1 == 0 || i1 == cells || j1 == cells;
        bool alongBoundary =
            onBoundary0 && onBoundary1 &&
            ((i0 == i1 && (i0 == 0 || i0 == cells)) || (j0 == j1 && (j0 == 0 || j0 == cells)));
        if (!alongBoundary) mesh.edges.push_back({slotOf[id(i0, j0)], slotOf[id(i1, j1)]});
    };
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            if (i < cells) inner(i, j, i + 1, j);
            if (j < cells) inner(i, j, i, j + 1);
            if (i < cells && j < cells) inner(i, j, i + 1, j + 1);
        }
    mesh.Link();
    fixture::BlockRecord block;
    block.label = 0;
    block.boundaryStart = topo.HalfFrom(0, 1);
    block.SetMesh(mesh, boundary);
    fixture::BlockRecord outside;
    outside.boundaryStart = topo.HalfFrom(1, 0);
    model.blocks = {block, outside};
    return model;
}

TEST(ReadSequence, LargeBlockCoversItsSquareWithPositiveTrianglesAndTouchingIndices) {
    const int cells = 104;
    MeshTables tables = Read(GridBlock(cells).Build());
    ASSERT_EQ(tables.numNodes, 105 * 105);
    ASSERT_EQ(tables.numTriangles, 2 * cells * cells);
    std::set<std::pair<double, double>> points;
    for (int i = 0; i < tables.numNodes; ++i) points.insert({tables.nodes[i].x, tables.nodes[i].y});
    EXPECT_EQ(points.size(), std::size_t(tables.numNodes));
    double area = 0;
    for (int t = 0; t < tables.numTriangles; ++t) {
        const auto& tri = tables.triangles[t];
        const auto& a = tables.nodes[tri.nodes[0]];
        const auto& b = tables.nodes[tri.nodes[1]];
        const auto& c = tables.nodes[tri.nodes[2]];
        double twice = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        ASSERT_GT(twice, 0) << "triangle " << t;
        area += twice / 2;
    }
    EXPECT_NEAR(area, 1.0, 1e-9);

    const std::string text = meshdump::FormatMeshTables(tables);
    std::size_t touching = 0, pos = 0;
    for (int line = 0; line < tables.numNodes + tables.numTriangles; ++line) {
        std::size_t end = text.find("\r\n", pos);
        std::string row = text.substr(pos, end - pos);
        if (line < tables.numNodes) {
            ASSERT_EQ(row.size(), 28u) << row;
        } else if (row.size() == 23 && row.find(' ') == 15) {
            ++touching;  // three five-digit indices with no blank between them
        }
        pos = end + 2;
    }
    EXPECT_GT(touching, 0u);
}

}  // namespace
