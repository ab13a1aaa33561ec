// The generator's files, read back without the converter: layout, topology
// and block mesh structure, labels, limits and refusals.

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <numeric>

#include "tests/modelgen/ModelFileCheck.h"
#include "tests/modelgen/TestShapes.h"
#include "tools/modelgen/ModelGenerator.h"

namespace {

using modelcheck::ParsedModel;
using modelgen::ModelShape;

std::string Joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    return text;
}

// Checks everything a well-formed file of this shape must hold.
void ExpectWellFormed(const ModelShape& shape) {
    // The sizes come from two sides: the layout is computed from the shape alone, while the parsed
    // model is read from the bytes. A mistake in either one shows as a difference in the checks
    // below.
    const modelgen::ModelLayout layout = modelgen::DescribeModel(shape);
    const std::vector<std::uint8_t> bytes = modelgen::GenerateModelBytes(shape);
    const ParsedModel model = modelcheck::ParseModel(bytes);

    // File layout.
    EXPECT_EQ(model.magic, "EM");
    EXPECT_EQ(model.version, " 300");
    EXPECT_EQ(bytes.size(), layout.fileSize);
    EXPECT_EQ(model.edges.size(), static_cast<std::size_t>(layout.numEdges));
    EXPECT_EQ(model.vertices.size(), static_cast<std::size_t>(layout.numVertices));
    EXPECT_EQ(model.blocks.size(),
              static_cast<std::size_t>(shape.blocksX * shape.blocksY) + (shape.outerBlock ? 1 : 0));
    EXPECT_EQ(model.labelTableOffset, layout.labelTableOffset);
    // The padding lies between the end of the mesh data and the label table, so a reader has to
    // follow the stored offset and not assume that the table comes next.
    EXPECT_EQ(model.meshDataEnd + shape.labelTablePadding, model.labelTableOffset);
    // A label entry takes 18 bytes, 2 and then a name of 16, and the table is the last thing in
    // the file.
    EXPECT_EQ(model.labelTableOffset + 18 * model.labelNames.size(), bytes.size());
    EXPECT_EQ(model.labelNames.size(), static_cast<std::size_t>(layout.numLabels));

    // Topology: every half-edge in one vertex ring, and in one block loop,
    // except the outside halves when there is no outer block.
    const modelcheck::TopologyReport topology =
        modelcheck::CheckTopology(model, shape.annulus.has_value());
    // Stops here on a broken topology, because the counts and block mesh checks below rely on the
    // loops and rings that this report found.
    ASSERT_TRUE(topology.problems.empty()) << Joined(topology.problems);
    // One topology edge lies on each block side along the rectangle: 3 x 2 blocks give 2 * (3 + 2)
    // = 10.
    const int outerSideEdges = 2 * (shape.blocksX + shape.blocksY);
    // A loop count of 0 marks a half-edge that belongs to no block. Only the outward halves of the
    // outer sides may be in that state, and only when no outer block takes them up.
    const int unbounded =
        static_cast<int>(std::count(topology.loopCount.begin(), topology.loopCount.end(), 0));
    EXPECT_EQ(unbounded, shape.outerBlock ? 0 : outerSideEdges);
    if (shape.outerBlock) {
        // The outer block is the last one in the block table, after the blocks of the grid, and
        // its loop holds exactly the outward halves.
        const int outer = static_cast<int>(model.blocks.size()) - 1;
        EXPECT_EQ(std::count(topology.block.begin(), topology.block.end(), outer), outerSideEdges);
    }

    // Block meshes: counts within the format, triangles that tile the block.
    std::int64_t triangles = 0;
    int meshed = 0;
    for (std::size_t b = 0; b < model.blocks.size(); ++b) {
        const modelcheck::Block& block = model.blocks[b];
        if (!block.meshed) continue;
        ++meshed;
        EXPECT_LE(block.meshEdgeCount, modelgen::kMaxMeshEdgesPerBlock);
        const modelcheck::BlockMeshReport mesh =
            modelcheck::CheckBlockMesh(model, topology, static_cast<int>(b));
        ASSERT_TRUE(mesh.problems.empty()) << Joined(mesh.problems);
        // Each triangle has three sides; an inner edge serves two triangles and a boundary edge
        // one, so 3T = 2E - B. Cells of 4 x 5 have 69 edges, 18 of them on the boundary, and (138
        // - 18) / 3 = 40, which is also 2 * 4 * 5.
        EXPECT_EQ(mesh.triangles, (2 * block.meshEdgeCount - block.boundaryCount) / 3);
        EXPECT_EQ(mesh.triangles, 2 * shape.cellsX * shape.cellsY);
        // The area inside the boundary must be positive before the next check can use it to scale
        // its tolerance. The triangles' summed area must then match it, so that a gap or an
        // overlap shows.
        EXPECT_GT(mesh.boundaryArea, 0);
        EXPECT_NEAR(mesh.area, mesh.boundaryArea, 1e-9 * mesh.boundaryArea);
        triangles += mesh.triangles;
    }
    EXPECT_EQ(triangles, layout.numTriangles);
    // Counts meshed blocks from the default label alone. A shape without a default label is
    // expected to have none, so one that gets its meshed blocks from a label list or from rules
    // must not be passed here without a default.
    int wanted = shape.blockLabel ? shape.blocksX * shape.blocksY : 0;
    for (std::size_t k = 0; k < shape.inactiveBlocks.size() && shape.blockLabel; ++k) {
        auto first = shape.inactiveBlocks.begin() + static_cast<std::ptrdiff_t>(k);
        // Takes off an inactive block only at its first mention: the search covers the entries
        // before k and returns their end when none is equal. The list {1,0}, {1,0}, {2,1}
        // therefore lowers the count by two.
        if (std::find(shape.inactiveBlocks.begin(), first, *first) == first) --wanted;
    }
    EXPECT_EQ(meshed, wanted);

    // The expected mesh has the sizes the converter's counting gives.
    const modelgen::ExpectedMesh expected = modelgen::ExpectedMeshOf(shape);
    // Compares the mesh that a reader should obtain with the layout's counts. Nodes on a side
    // shared by two blocks count once here, so adding up the nodes of the blocks would give too
    // many.
    EXPECT_EQ(static_cast<std::int64_t>(expected.nodes.size()), layout.numNodes);
    EXPECT_EQ(static_cast<std::int64_t>(expected.triangles.size()), layout.numTriangles);
    EXPECT_EQ(static_cast<std::int64_t>(expected.segments.size()), layout.numSegments);
    EXPECT_EQ(static_cast<std::int64_t>(expected.vertexLabels.size()), layout.numVertexLabels);
    EXPECT_EQ(expected.labelNames, model.labelNames);
}

class GeneratedShape : public testing::TestWithParam<modelcheck::NamedShape> {};

TEST_P(GeneratedShape, IsWellFormed) { ExpectWellFormed(GetParam().shape); }

// The shape's name becomes part of the test's name, so gtest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, GeneratedShape, testing::ValuesIn(modelcheck::TestShapes()),
                         [](const auto& info) { return info.param.name; });

TEST(GeneratedModel, MillionNodeModelIsWellFormed) {
    ModelShape base;
    base.x1 = 2;
    // Labels on the four sides make the segment count grow with the model too, so it is checked at
    // this size along with nodes and triangles.
    base.sideLabels = {"Bottom", "Right", "Top", "Left"};
    ExpectWellFormed(modelgen::ShapeForNodeCount(1000000, base));
}

// Placed shapes store each grid point where the placement puts it, rounded
// to float, and keep every triangle counter-clockwise.
TEST(GeneratedModel, PlacedNodesLieWhereThePlacementPutsThem) {
    struct Case {
        const char* name;
        ModelShape shape;
        double x, y;  // the grid point at the rectangle's lower right corner, placed
    };
    ModelShape turned;
    turned.x1 = 2;
    turned.cellsX = 4;
    turned.cellsY = 2;
    // The rotation comes first, about the origin here, and the shift after it: the corner (2, 0)
    // turns to (2 cos 0.3, 2 sin 0.3) and then moves by (1.3, -0.7).
    turned.rotation = 0.3;
    turned.shiftX = 1.3;
    turned.shiftY = -0.7;
    ModelShape aboutPoint = turned;
    // A quarter turn about (1, 1): the corner (2, 0) lies at (1, -1) from the centre, turns to (1,
    // 1) from it and so ends at (2, 2). The shift copied from the first shape has to be cleared
    // for that.
    aboutPoint.rotation = std::numbers::pi / 2;
    aboutPoint.rotationCenterX = 1;
    aboutPoint.rotationCenterY = 1;
    aboutPoint.shiftX = aboutPoint.shiftY = 0;
    ModelShape ring;
    ring.blocksX = 2;
    ring.cellsX = 3;
    ring.cellsY = 8;
    // On an annulus x runs along the radius from 1 to 3 and y along the angle from 0.5 to 2. The
    // lower right corner thus has radius 3 and angle 0.5.
    ring.annulus = modelgen::AnnulusSector{1, 3, 0.5, 2};
    const std::vector<Case> cases = {
        {"turned", turned, 1.3 + 2 * std::cos(0.3), -0.7 + 2 * std::sin(0.3)},
        {"about (1, 1)", aboutPoint, 2, 2},
        {"annulus", ring, 3 * std::cos(0.5), 3 * std::sin(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const modelgen::ExpectedMesh mesh = modelgen::ExpectedMeshOf(c.shape);
        // Vertices come first, row by row: the lower right corner is node blocksX.
        EXPECT_EQ(mesh.nodes[c.shape.blocksX].x, static_cast<float>(c.x));
        EXPECT_EQ(mesh.nodes[c.shape.blocksX].y, static_cast<float>(c.y));
        // The placement function answers in double and is compared within rounding error, whereas
        // the stored node above must equal the float nearest to the exact place.
        const std::array<double, 2> placed = modelgen::PlacedPoint(c.shape, c.shape.x1, c.shape.y0);
        EXPECT_NEAR(placed[0], c.x, 1e-12);
        EXPECT_NEAR(placed[1], c.y, 1e-12);
        // The cross product of two sides is positive when the corners run counter-clockwise.
        // Widening to double before subtracting keeps the small differences between neighbouring
        // nodes exact enough for the sign to be right.
        for (const auto& t : mesh.triangles) {
            const auto& a = mesh.nodes[t.nodes[0]];
            const auto& b = mesh.nodes[t.nodes[1]];
            const auto& d = mesh.nodes[t.nodes[2]];
            ASSERT_GT((double(b.x) - a.x) * (double(d.y) - a.y) -
                          (double(b.y) - a.y) * (double(d.x) - a.x),
                      0);
        }
        ExpectWellFormed(c.shape);
    }
    // On the annulus every node of the outer side lies on the circle of radius r1.
    const modelgen::ExpectedMesh mesh = modelgen::ExpectedMeshOf(ring);
    // The shape has one row of blocks with 8 cells, so its right side has 8 + 1 nodes.
    ASSERT_EQ(mesh.sideNodes[modelgen::kRight].size(), 9u);
    for (std::int32_t n : mesh.sideNodes[modelgen::kRight]) {
        EXPECT_NEAR(std::hypot(mesh.nodes[n].x, mesh.nodes[n].y), 3, 1e-6);
    }
}

TEST(GeneratedModel, LabelsShareNumbersByNameAndKeepTheirOrder) {
    ModelShape shape;
    shape.blockLabel = "Plate";
    shape.sideLabels = {"Wall", std::nullopt, "Plate", "Wall"};
    shape.cornerLabels = {std::nullopt, "Corner", std::nullopt, "Wall"};
    shape.extraLabels = {"Corner", ""};
    const ParsedModel model = modelcheck::ParseModel(modelgen::GenerateModelBytes(shape));
    // Numbers are given in the order block label, sides, corners. Plate is 0, the bottom's Wall 1
    // and the lower right Corner 2, while later uses of a name share its number. Extra labels are
    // added as they are, so the second Corner becomes entry 3 and the empty name entry 4.
    EXPECT_EQ(model.labelNames,
              (std::vector<std::string>{"Plate", "Wall", "Corner", "Corner", ""}));
    // One block, edges bottom (0), top (1), left (2), right (3); vertices BL, BR, TL, TR.
    EXPECT_EQ(model.blocks[0].label, 0);
    EXPECT_EQ(model.edges[0].label, 1);
    EXPECT_EQ(model.edges[1].label, 0);
    EXPECT_EQ(model.edges[2].label, 1);
    EXPECT_EQ(model.edges[3].label, modelcheck::kNone);
    EXPECT_EQ(model.vertices[0].label, modelcheck::kNone);
    EXPECT_EQ(model.vertices[1].label, 2);
    // The corner labels go round the rectangle, but vertices are numbered row by row. The fourth
    // corner label, top left, therefore belongs to vertex 2, and the third, top right, to vertex
    // 3.
    EXPECT_EQ(model.vertices[2].label, 1);
    EXPECT_EQ(model.vertices[3].label, modelcheck::kNone);
    EXPECT_EQ(model.blocks[1].label, modelcheck::kNone);  // the outer block
}

TEST(GeneratedModel, BlockLabelsFollowTheListThenTheRules) {
    ModelShape shape;
    shape.blocksX = 3;
    shape.blocksY = 2;
    shape.blockLabel = "Default";
    shape.blockLabelList = {"A", "B"};
    // A rule gives first and last column, then first and last row, ends included. Where rules
    // overlap the later one wins, as in block (2, 1), which is C and then A.
    shape.blockLabelRules = {{"C", 1, 2, 1, 1}, {"A", 2, 2, 1, 1}};
    shape.sideLabels[modelgen::kLeft] = "B";
    shape.inactiveBlocks = {{0, 1}};
    const ParsedModel model = modelcheck::ParseModel(modelgen::GenerateModelBytes(shape));
    // Default keeps number 0 although the list replaces it in each block. The B on the left side
    // shares the list's number.
    EXPECT_EQ(model.labelNames, (std::vector<std::string>{"Default", "A", "B", "C"}));
    // Blocks row by row: the list A B A / (B) A B, then C over (1..2, 1), then A over (2, 1).
    const std::vector<std::uint16_t> wanted = {1, 2, 1, modelcheck::kNone, 3, 1, modelcheck::kNone};
    std::vector<std::uint16_t> labels;
    for (const modelcheck::Block& b : model.blocks) labels.push_back(b.label);
    EXPECT_EQ(labels, wanted);
    // The triangles carry their block's label.
    const modelgen::ExpectedMesh mesh = modelgen::ExpectedMeshOf(shape);
    // Five meshed blocks of one cell give two triangles each; the inactive block gives none.
    ASSERT_EQ(mesh.triangles.size(), 10u);
    // Triangles 0 to 5 belong to blocks 0 to 2. Block 3 is inactive and has no triangles, so from
    // triangle 6 on the index skips one: 6 / 2 + 1 = 4.
    for (std::size_t t = 0; t < 10; ++t)
        EXPECT_EQ(mesh.triangles[t].label, wanted[(t / 2) + (t >= 6 ? 1 : 0)]);

    // Without a default, only the blocks that a rule names are meshed.
    ModelShape some = shape;
    some.blockLabel.reset();
    some.blockLabelList.clear();
    some.inactiveBlocks.clear();
    const ParsedModel part = modelcheck::ParseModel(modelgen::GenerateModelBytes(some));
    // With no default and no list, the numbering starts with the names of the rules in their
    // order, and B now comes only from the left side.
    EXPECT_EQ(part.labelNames, (std::vector<std::string>{"C", "A", "B"}));
    int meshed = 0;
    for (const modelcheck::Block& b : part.blocks) meshed += b.meshed ? 1 : 0;
    // The rules cover (1, 1) and (2, 1). The second rule renames a block that is already meshed,
    // so it adds none to the count.
    EXPECT_EQ(meshed, 2);
}

// Jitter moves the points from the seed alone, keeps the block corners and
// moves side points only along their side.
TEST(GeneratedModel, JitterIsSeededAndKeepsBlockCornersAndSides) {
    ModelShape regular;
    regular.blocksX = 2;
    regular.blocksY = 2;
    regular.cellsX = 4;
    regular.cellsY = 3;
    regular.x1 = 2;
    ModelShape shape = regular;
    shape.jitter = 0.3;
    shape.seed = 11;
    ModelShape other = shape;
    other.seed = 12;
    // Two runs from one seed must agree byte for byte, which also rules out random state kept from
    // one call to the next. Another seed must change the file.
    EXPECT_EQ(modelgen::GenerateModelBytes(shape), modelgen::GenerateModelBytes(shape));
    EXPECT_NE(modelgen::GenerateModelBytes(shape), modelgen::GenerateModelBytes(other));

    const modelgen::ExpectedMesh grid = modelgen::ExpectedMeshOf(regular);
    const modelgen::ExpectedMesh moved = modelgen::ExpectedMeshOf(shape);
    // Jitter may not add, drop or reorder nodes, because the loop below compares the two meshes by
    // node number.
    ASSERT_EQ(grid.nodes.size(), moved.nodes.size());
    const modelgen::ModelLayout layout = modelgen::DescribeModel(shape);
    int movedCount = 0;
    for (std::size_t n = 0; n < grid.nodes.size(); ++n) {
        const double dx = double(moved.nodes[n].x) - grid.nodes[n].x;
        const double dy = double(moved.nodes[n].y) - grid.nodes[n].y;
        if (n < static_cast<std::size_t>(layout.numVertices)) {
            EXPECT_EQ(dx, 0) << n;  // vertices come first
            EXPECT_EQ(dy, 0) << n;
        }
        // A point moves by at most the jitter times the cell size in each direction: 0.3 * 0.25 =
        // 0.075 in x and 0.3 / 6 = 0.05 in y. The extra 1e-6 allows for both positions having been
        // rounded to float.
        EXPECT_LE(std::fabs(dx), 0.3 * 0.25 + 1e-6) << n;  // cells of 0.25 x 1/6
        EXPECT_LE(std::fabs(dy), 0.3 / 6 + 1e-6) << n;
        movedCount += dx != 0 || dy != 0 ? 1 : 0;
    }
    // The bounds above would also hold if nothing moved. Of the 13 minus 4, times 7, that is 63
    // nodes only the 9 vertices are fixed, so more than half can be asked to move.
    EXPECT_GT(movedCount, static_cast<int>(grid.nodes.size()) / 2);
    // Side points slide along the rectangle's sides.
    for (std::int32_t n : moved.sideNodes[modelgen::kBottom]) EXPECT_EQ(moved.nodes[n].y, 0.0f);
    // An exact comparison works because 2 has an exact float form and the side points are not
    // moved across their side.
    for (std::int32_t n : moved.sideNodes[modelgen::kRight]) EXPECT_EQ(moved.nodes[n].x, 2.0f);
    ExpectWellFormed(shape);
}

TEST(GeneratedModel, SixteenCharacterNameFillsItsFieldWithoutZero) {
    ModelShape shape;
    shape.blockLabel = "ABCDEFGHIJKLMNOP";
    shape.extraLabels = {"abc"};
    const std::vector<std::uint8_t> bytes = modelgen::GenerateModelBytes(shape);
    const std::size_t offset = modelgen::DescribeModel(shape).labelTableOffset;
    // Each entry is 2 bytes and then 16 of name, so the first name fills bytes 2 to 17 and the
    // second bytes 20 to 35. A name of 16 letters leaves no room for an ending zero, and a reader
    // has to stop at the field's width.
    const std::string first(bytes.begin() + offset + 2, bytes.begin() + offset + 18);
    EXPECT_EQ(first, "ABCDEFGHIJKLMNOP");
    const std::string second(bytes.begin() + offset + 20, bytes.begin() + offset + 36);
    EXPECT_EQ(second, std::string("abc") + std::string(13, '\0'));
}

TEST(GeneratedModel, InactiveBlockKeepsItsSizesButHasNoLabelOrMeshData) {
    ModelShape shape;
    shape.blocksX = 2;
    shape.cellsX = shape.cellsY = 3;
    ModelShape holed = shape;
    holed.inactiveBlocks = {{1, 0}};
    const ParsedModel full = modelcheck::ParseModel(modelgen::GenerateModelBytes(shape));
    const ParsedModel part = modelcheck::ParseModel(modelgen::GenerateModelBytes(holed));
    EXPECT_EQ(part.blocks[1].label, modelcheck::kNone);
    EXPECT_EQ(part.blocks[1].meshEdgeCount, full.blocks[1].meshEdgeCount);
    // The 3 x 3 cells have 2 * 2 nodes off the boundary. The inactive block still records this
    // number although no data for those nodes follows.
    EXPECT_EQ(part.blocks[1].interiorCount, 4);
    // Each mesh edge takes 4 bytes and each interior node 10. With 3 * 9 + 6 = 33 edges and 4
    // nodes, the inactive block makes the mesh data 132 + 40 = 172 bytes shorter.
    EXPECT_EQ(full.meshDataEnd - part.meshDataEnd, 4u * full.blocks[1].meshEdgeCount + 10u * 4);
}

TEST(GeneratedModel, LayoutFollowsFromTheShape) {
    ModelShape shape;
    shape.blocksX = 3;
    shape.blocksY = 2;
    shape.cellsX = 4;
    shape.cellsY = 5;
    shape.labelTablePadding = 7;
    shape.sideLabels[modelgen::kBottom] = "Bottom";
    shape.cornerLabels[modelgen::kTopLeft] = "TL";
    const modelgen::ModelLayout layout = modelgen::DescribeModel(shape);
    EXPECT_EQ(layout.numVertices, 12);
    // Three rows of 3 horizontal edges and two rows of 4 vertical ones: 9 + 8 = 17.
    EXPECT_EQ(layout.numEdges, 17);
    EXPECT_EQ(layout.numBlocks, 7);
    // The shape's default block label takes one of the three entries, the bottom side and the
    // corner the others.
    EXPECT_EQ(layout.numLabels, 3);
    EXPECT_EQ(layout.meshEdgesPerBlock, 3 * 20 + 9);
    EXPECT_EQ(layout.boundaryNodesPerBlock, 18);
    EXPECT_EQ(layout.interiorNodesPerBlock, 12);
    // Shared nodes count once, so the grid has 3 * 4 + 1 columns and 2 * 5 + 1 rows of nodes.
    EXPECT_EQ(layout.numNodes, 13 * 11);
    EXPECT_EQ(layout.numTriangles, 6 * 40);
    // Only the bottom side is labelled, and it has 3 blocks of 4 cells, each giving one segment.
    EXPECT_EQ(layout.numSegments, 12);
    EXPECT_EQ(layout.numVertexLabels, 1);
    // Nodes inside the topology edges, without their end vertices: 3 on each of the 9 horizontal
    // edges and 4 on each of the 8 vertical ones, 59 in all.
    const std::uint64_t edgeNodes = 9 * 3 + 8 * 4;
    const std::uint64_t meshData = 6 * (4 * 69 + 10 * 12);
    // The terms are 64 fixed bytes, 22 for each edge, 18 for each vertex, 14 for each block, 8 for
    // each edge node, the mesh data and the padding. With these numbers the table starts at 3607,
    // and three entries of 18 bytes end the file at 3661.
    EXPECT_EQ(layout.labelTableOffset,
              64 + 22 * 17 + 18 * 12 + 14 * 7 + 8 * edgeNodes + meshData + 7);
    EXPECT_EQ(layout.fileSize, layout.labelTableOffset + 18 * 3u);
}

// Requests at and just past each limit of the format.
struct LimitCase {
    const char* name;
    int blocksX, blocksY, cellsX, cellsY;
    bool accepted;
    const char* message;  // part of the refusal
};

class FormatLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(FormatLimit, IsAcceptedOrRefusedWithReason) {
    const LimitCase& c = GetParam();
    ModelShape shape;
    shape.blocksX = c.blocksX;
    shape.blocksY = c.blocksY;
    shape.cellsX = c.cellsX;
    shape.cellsY = c.cellsY;
    // Only the layout is asked for, so shapes close to the 2 GiB limit can be tried without
    // building their bytes in memory.
    if (c.accepted) {
        EXPECT_NO_THROW(modelgen::DescribeModel(shape));
        return;
    }
    try {
        modelgen::DescribeModel(shape);
        ADD_FAILURE() << "accepted";
    } catch (const modelgen::ShapeError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// Topology edges number bx * (by + 1) + by * (bx + 1): 127 x 128 blocks give exactly 32767, 128 x
// 128 give 33024. Mesh edges number 3 * cx * cy + cx + cy: 712 x 15 cells give 32767, 713 x 15
// give 32813, and 104 x 104 give 32656. In the huge case three times 4e18 would not fit a signed
// 64-bit integer, so the refusal has to come before such a product can wrap.
INSTANTIATE_TEST_SUITE_P(
    Limits, FormatLimit,
    testing::Values(LimitCase{"MostEdges", 127, 128, 1, 1, true, ""},
                    LimitCase{"OneEdgeTooMany", 128, 128, 1, 1, false, "at most 32767"},
                    LimitCase{"FarTooManyEdges", 30000, 30000, 1, 1, false, "topology edges"},
                    LimitCase{"LargestSquareBlock", 1, 1, 104, 104, true, ""},
                    LimitCase{"SquareBlockTooLarge", 1, 1, 105, 104, false, "at most 32768"},
                    LimitCase{"MostMeshEdges", 1, 1, 712, 15, true, ""},
                    LimitCase{"MeshEdgesTooMany", 1, 1, 713, 15, false, "mesh edges"},
                    LimitCase{"HugeCellCount", 1, 1, 2000000000, 2000000000, false, "mesh edges"},
                    // 12000 full blocks need about 2.8 GB; the converter seeks with 31 bits.
                    LimitCase{"FileTooLarge", 120, 100, 104, 104, false, "2 GiB"},
                    LimitCase{"LargeFileFits", 90, 90, 104, 104, true, ""},
                    LimitCase{"NoBlocks", 0, 1, 1, 1, false, "at least one block"},
                    LimitCase{"NoCells", 1, 1, 1, 0, false, "at least one cell"},
                    LimitCase{"NegativeCells", 1, 1, -3, 2, false, "at least one cell"}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests that make no valid model.
struct BadShapeCase {
    const char* name;
    void (*change)(ModelShape&);
    const char* message;
};

class BadShape : public testing::TestWithParam<BadShapeCase> {};

TEST_P(BadShape, IsRefusedWithReason) {
    // Each case starts from a valid shape of 2 x 1 blocks, so the refusal can come only from its
    // one change. The block counts also appear in an expected message.
    ModelShape shape;
    shape.blocksX = 2;
    shape.cellsX = 3;
    GetParam().change(shape);
    try {
        modelgen::GenerateModelBytes(shape);
        ADD_FAILURE() << "accepted";
    } catch (const modelgen::ShapeError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    // The expected mesh must refuse the same shapes as the file writer, or a test could compare
    // against a mesh for a file that cannot exist.
    EXPECT_THROW(modelgen::ExpectedMeshOf(shape), modelgen::ShapeError);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BadShape,
    testing::Values(
        BadShapeCase{"LongName", [](ModelShape& s) { s.sideLabels[0] = "SeventeenLetters!"; },
                     "at most 16"},
        BadShapeCase{"LongExtraName", [](ModelShape& s) { s.extraLabels = {std::string(40, 'x')}; },
                     "at most 16"},
        BadShapeCase{"ZeroInName", [](ModelShape& s) { s.blockLabel = std::string("ab\0cd", 5); },
                     "zero byte"},
        BadShapeCase{"InactiveOutside",
                     [](ModelShape& s) {
                         // Columns count from 0, so with two of them column 2 is the first one
                         // outside.
                         s.inactiveBlocks = {{2, 0}};
                     },
                     "outside"},
        BadShapeCase{"InactiveNegative",
                     [](ModelShape& s) {
                         s.inactiveBlocks = {{0, -1}};
                     },
                     "outside"},
        BadShapeCase{"EmptyXRange", [](ModelShape& s) { s.x1 = s.x0; }, "x0 < x1"},
        BadShapeCase{"ReversedYRange", [](ModelShape& s) { s.y0 = 2; }, "y0 < y1"},
        BadShapeCase{"NotANumber", [](ModelShape& s) { s.x0 = std::nan(""); }, "finite"},
        BadShapeCase{"Infinite", [](ModelShape& s) { s.y1 = INFINITY; }, "finite"},
        BadShapeCase{"BeyondFloat", [](ModelShape& s) { s.x1 = 1e39; }, "single precision"},
        BadShapeCase{"TooNarrowForFloat",
                     [](ModelShape& s) {
                         // Floats near one million are 0.0625 apart, so two ends that differ by
                         // 0.01 round to the same value and the width would vanish.
                         s.x0 = 1e6;
                         s.x1 = 1e6 + 0.01;
                     },
                     "too narrow"},
        BadShapeCase{"TooManyLabels", [](ModelShape& s) { s.extraLabels.assign(65535, "x"); },
                     "at most 65535"},
        BadShapeCase{"AnnulusWithoutHole",
                     [](ModelShape& s) {
                         s.annulus = modelgen::AnnulusSector{0, 1, 0, 1};
                     },
                     "0 < r0 < r1"},
        BadShapeCase{"AnnulusRadiiReversed",
                     [](ModelShape& s) {
                         s.annulus = modelgen::AnnulusSector{2, 1, 0, 1};
                     },
                     "0 < r0 < r1"},
        BadShapeCase{"AnnulusAnglesReversed",
                     [](ModelShape& s) {
                         s.annulus = modelgen::AnnulusSector{1, 2, 1, 0};
                     },
                     "theta0 < theta1"},
        BadShapeCase{"AnnulusFullTurn",
                     [](ModelShape& s) {
                         // An angle range of 7 is more than 2 pi, about 6.283, and the sector
                         // would overlap itself.
                         s.annulus = modelgen::AnnulusSector{1, 2, 0, 7};
                     },
                     "full turn"},
        BadShapeCase{"RotationNotANumber", [](ModelShape& s) { s.rotation = std::nan(""); },
                     "finite"},
        BadShapeCase{"JitterTooLarge", [](ModelShape& s) { s.jitter = 0.45; }, "0 to 0.4"},
        BadShapeCase{"JitterNegative", [](ModelShape& s) { s.jitter = -0.1; }, "0 to 0.4"},
        BadShapeCase{"JitterNotANumber", [](ModelShape& s) { s.jitter = std::nan(""); },
                     "0 to 0.4"},
        BadShapeCase{"BlockLabelRuleOutside",
                     [](ModelShape& s) {
                         // Column 1 exists but column 2 does not; a rule that lies partly outside
                         // is refused, not cut to fit.
                         s.blockLabelRules = {{"Glass", 1, 2, 0, 0}};
                     },
                     "not within the 2 x 1 blocks"},
        BadShapeCase{"BlockLabelRuleReversed",
                     [](ModelShape& s) {
                         s.blockLabelRules = {{"Glass", 1, 0, 0, 0}};
                     },
                     "not within"},
        BadShapeCase{"LongListName",
                     [](ModelShape& s) {
                         s.blockLabelList = {"A", "SeventeenLetters!"};
                     },
                     "at most 16"},
        BadShapeCase{"ShiftInfinite", [](ModelShape& s) { s.shiftY = -INFINITY; }, "finite"},
        BadShapeCase{"ShiftBeyondFloat", [](ModelShape& s) { s.shiftX = 1e39; },
                     "single precision"},
        // Cells of 1e-6 moved to 1e4 fall together when rounded to float.
        BadShapeCase{"ShiftedTooFarForTheCells",
                     [](ModelShape& s) {
                         // The range passes by itself; it is the shift that spoils it. Floats near
                         // 1e4 are about 0.001 apart, far more than the whole width of 1e-5, so
                         // the triangles lose their area.
                         s.x1 = 1e-5;
                         s.shiftX = 1e4;
                     },
                     "no area"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShapeForNodeCount, GivesAboutTheWantedNodesWithSquareCells) {
    struct Case {
        std::int64_t nodes;
        double width, height;
    };
    for (const Case& c :
         {Case{10000, 2, 1}, Case{100000, 2, 1}, Case{1000000, 2, 1}, Case{1000000, 1, 1},
          Case{50000, 1, 40}, Case{20000, 500, 1}, Case{4, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.nodes) + " nodes on " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        ModelShape base;
        base.x1 = c.width;
        base.y1 = c.height;
        base.sideLabels[modelgen::kLeft] = "Left";
        const ModelShape shape = modelgen::ShapeForNodeCount(c.nodes, base);
        const modelgen::ModelLayout layout = modelgen::DescribeModel(shape);
        // A grid cannot hit each count exactly, so 3 percent is allowed. The added 2 matters for
        // tiny requests: for 4 nodes the percentage alone would be only 0.12.
        EXPECT_NEAR(static_cast<double>(layout.numNodes), static_cast<double>(c.nodes),
                    0.03 * static_cast<double>(c.nodes) + 2);
        EXPECT_LE(layout.meshEdgesPerBlock, modelgen::kMaxMeshEdgesPerBlock);
        EXPECT_EQ(shape.sideLabels, base.sideLabels);
        // Small models are left out because rounding to whole cells can stretch them too far. For
        // the larger ones, the ratio of cell width to height must stay within 0.1 of 1 even on a
        // 500 by 1 rectangle.
        if (c.nodes >= 10000) {
            const double cellW = c.width / (shape.blocksX * shape.cellsX);
            const double cellH = c.height / (shape.blocksY * shape.cellsY);
            EXPECT_NEAR(cellW / cellH, 1, 0.1);
        }
    }
}

TEST(ShapeForNodeCount, RefusesWhatNoFileCanHold) {
    // A single cell already has 4 nodes, so 3 is below the smallest model. At the other end a
    // large mesh needs about 22 bytes a node, 3 edges of 4 and 10 for the node itself, so 400
    // million nodes lie far beyond 2 GiB. The last count does not even fit 32 bits.
    EXPECT_THROW(modelgen::ShapeForNodeCount(3), modelgen::ShapeError);
    EXPECT_THROW(modelgen::ShapeForNodeCount(400000000), modelgen::ShapeError);
    EXPECT_THROW(modelgen::ShapeForNodeCount(100000000000LL), modelgen::ShapeError);
    ModelShape flat;
    // A rectangle without height has no aspect ratio to choose square cells from, so it must be
    // refused before the sizes are computed.
    flat.y1 = flat.y0;
    EXPECT_THROW(modelgen::ShapeForNodeCount(1000, flat), modelgen::ShapeError);
}

// Creates a folder named after the process and removes it with its contents at the end of the
// scope. Two objects alive at once in one process would share the folder, and the first one
// destroyed would delete it under the other.
class TempDir {
  public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("modelgen-test-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty result, which the comparisons in the callers then
// report as a difference.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WriteModelFile, WritesTheGeneratedBytes) {
    TempDir dir;
    ModelShape shape;
    shape.blocksX = 3;
    shape.cellsX = 40;
    shape.cellsY = 30;
    shape.labelTablePadding = 3 << 20;  // larger than one write buffer
    shape.extraLabels = {"Spare"};
    modelgen::WriteModelFile(shape, dir.File("a.mod"));
    EXPECT_EQ(ReadFile(dir.File("a.mod")), modelgen::GenerateModelBytes(shape));
}

TEST(WriteModelFile, RefusedShapeLeavesTheFileAlone) {
    TempDir dir;
    const std::string path = dir.File("keep.mod");
    std::ofstream(path) << "old contents";
    ModelShape shape;
    // A million cells in one block need 3002000 mesh edges, far over the limit. Opening a file for
    // writing empties it, so the shape has to be checked before that for the old contents to
    // survive.
    shape.cellsX = 1000;
    shape.cellsY = 1000;
    EXPECT_THROW(modelgen::WriteModelFile(shape, path), modelgen::ShapeError);
    const std::vector<std::uint8_t> kept = ReadFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old contents");
}

TEST(WriteModelFile, UnwritablePathThrowsNamingIt) {
    const std::string path = "/nonexistent-modelgen-dir/model.mod";
    // Tells a failed write apart from a refused shape. The handler for the refusal stands first,
    // so that a more general handler cannot take it and let a wrong kind of error pass.
    try {
        modelgen::WriteModelFile(ModelShape{}, path);
        ADD_FAILURE() << "no error";
    } catch (const modelgen::ShapeError&) {
        ADD_FAILURE() << "reported as a bad shape";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
