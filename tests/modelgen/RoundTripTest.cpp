// Generated files through the converter: Meshdump's text read back, and the
// converter's tables in memory, compared with the generator's own mesh.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "converter/ReadSequence.h"
#include "tests/common/RunProcess.h"
#include "tests/modelgen/MeshdumpText.h"
#include "tests/modelgen/TestShapes.h"
#include "tools/modelgen/ModelGenerator.h"

namespace {

using modelcheck::DumpTables;
using modelgen::ExpectedMesh;
using modelgen::ModelShape;

// A coordinate as the converter's "%14.5lg" gives it, read back.
double FiveDigits(float value) {
    // Putting the expected value through the same rounding lets the caller compare with plain
    // equality: a third becomes 0.33333 on both sides.
    char text[64];
    std::snprintf(text, sizeof text, "%.5g", static_cast<double>(value));
    return std::strtod(text, nullptr);
}

// The label in the fourth place does not move. Corners 7 2 5 become 2 5 7, while the mirrored 7 5
// 2 becomes 2 7 5, so a flipped triangle still shows as different.
std::array<std::int32_t, 4> Normalized(std::array<std::int32_t, 4> t) {
    // Rotate the corners so the smallest comes first; the cyclic order, and
    // with it the orientation, stays.
    std::rotate(t.begin(), std::min_element(t.begin(), t.begin() + 3), t.begin() + 3);
    return t;
}

// Label number of a name, as the generator numbers them (first use).
std::int32_t LabelNumber(const ExpectedMesh& mesh, const std::optional<std::string>& name) {
    // An unlabelled side and a name missing from the list both give -1.
    if (!name) return -1;
    auto found = std::find(mesh.labelNames.begin(), mesh.labelNames.end(), *name);
    return found == mesh.labelNames.end()
               ? -1
               : static_cast<std::int32_t>(found - mesh.labelNames.begin());
}

// Whether the node lies on that side: on the rectangle's side line when the
// shape is not placed, else one of the generator's side nodes at that place.
bool OnSide(const ModelShape& shape, const ExpectedMesh& mesh, std::int32_t node, int side) {
    const ExpectedMesh::Node& p = mesh.nodes[node];
    const bool placed =
        shape.annulus || shape.rotation != 0 || shape.shiftX != 0 || shape.shiftY != 0;
    // Places are compared rather than node numbers, so a second node with the same coordinates
    // also counts as on the side.
    if (placed) {
        for (std::int32_t n : mesh.sideNodes[side]) {
            if (mesh.nodes[n].x == p.x && mesh.nodes[n].y == p.y) return true;
        }
        return false;
    }
    // The shape's value is narrowed to float before comparing, because a double such as 0.1
    // differs from the same number held as a float.
    switch (side) {
        case modelgen::kBottom:
            return p.y == static_cast<float>(shape.y0);
        case modelgen::kRight:
            return p.x == static_cast<float>(shape.x1);
        case modelgen::kTop:
            return p.y == static_cast<float>(shape.y1);
        default:
            return p.x == static_cast<float>(shape.x0);
    }
}

// Nodes are matched by number first, which gives the corner numbers in the later tables their
// meaning. Triangles may come in any order, while segments, vertex labels and names must match row
// by row. The ASSERT lines need a void function and leave only this one; they stop it before a
// wrong count or index could read past an array.
void ExpectSameMesh(const DumpTables& got, const ExpectedMesh& want, const ModelShape& shape,
                    bool exactCoordinates) {
    // Nodes, in the converter's numbering.
    ASSERT_EQ(got.nodes.size(), want.nodes.size());
    // Only the first five wrong nodes are printed, but all are counted, so one systematic shift
    // does not flood the report.
    std::size_t wrongNodes = 0;
    for (std::size_t n = 0; n < want.nodes.size(); ++n) {
        const ExpectedMesh::Node& p = want.nodes[n];
        const double x = exactCoordinates ? p.x : FiveDigits(p.x);
        const double y = exactCoordinates ? p.y : FiveDigits(p.y);
        if (got.nodes[n][0] != x || got.nodes[n][1] != y) {
            if (++wrongNodes <= 5) {
                ADD_FAILURE() << "node " << n << " is (" << got.nodes[n][0] << ", "
                              << got.nodes[n][1] << "), expected (" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_EQ(wrongNodes, 0u);

    // Triangles: the same corner sets in the same rotational sense, each of
    // positive area at the file's coordinates.
    ASSERT_EQ(got.triangles.size(), want.triangles.size());
    std::vector<std::array<std::int32_t, 4>> gotTriangles, wantTriangles;
    std::size_t badArea = 0;
    for (const auto& t : got.triangles) {
        for (int k = 0; k < 3; ++k) {
            // Checked before the corners are used as indices just below.
            ASSERT_GE(t[k], 0);
            ASSERT_LT(static_cast<std::size_t>(t[k]), want.nodes.size());
        }
        // The generator's coordinates are used instead of those read back, as rounding to five
        // digits could flatten or flip a thin triangle.
        const auto& a = want.nodes[t[0]];
        const auto& b = want.nodes[t[1]];
        const auto& c = want.nodes[t[2]];
        const double area =
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        // This is twice the signed area, positive for counterclockwise corners: (0,0), (1,0),
        // (0,1) give 1. Written as a negation so that NaN counts as bad too.
        if (!(area > 0)) ++badArea;
        gotTriangles.push_back(Normalized(t));
    }
    EXPECT_EQ(badArea, 0u) << "triangles without positive area";
    for (const auto& t : want.triangles) {
        wantTriangles.push_back(Normalized({t.nodes[0], t.nodes[1], t.nodes[2], t.label}));
    }
    // With both lists sorted, the order in which the converter emits triangles does not matter.
    std::sort(gotTriangles.begin(), gotTriangles.end());
    std::sort(wantTriangles.begin(), wantTriangles.end());
    // The equal sizes asserted above make it valid to pass no end for the second list. One missing
    // triangle shifts the rows after it, so only the first difference is reported.
    auto [gotDiff, wantDiff] =
        std::mismatch(gotTriangles.begin(), gotTriangles.end(), wantTriangles.begin());
    if (gotDiff != gotTriangles.end()) {
        ADD_FAILURE() << "triangle (" << (*gotDiff)[0] << " " << (*gotDiff)[1] << " "
                      << (*gotDiff)[2] << " label " << (*gotDiff)[3] << ") where ("
                      << (*wantDiff)[0] << " " << (*wantDiff)[1] << " " << (*wantDiff)[2]
                      << " label " << (*wantDiff)[3] << ") was expected";
    }

    // Segments: the expected chains, each on a side that carries its label.
    std::vector<std::array<std::int32_t, 3>> wantSegments;
    for (const auto& s : want.segments) wantSegments.push_back({s.nodes[0], s.nodes[1], s.label});
    // Order and direction both count here: a segment with its ends swapped is a failure.
    EXPECT_EQ(got.segments, wantSegments);
    for (const auto& s : got.segments) {
        bool placed = false;
        for (int side = 0; side < 4 && !placed; ++side) {
            // Both ends must lie on the same side. Several sides may share a label, so the search
            // goes on until one fits. The range tests come before OnSide, which indexes the nodes
            // without checking.
            placed = LabelNumber(want, shape.sideLabels[side]) == s[2] && s[0] >= 0 && s[1] >= 0 &&
                     static_cast<std::size_t>(std::max(s[0], s[1])) < want.nodes.size() &&
                     OnSide(shape, want, s[0], side) && OnSide(shape, want, s[1], side);
        }
        EXPECT_TRUE(placed) << "segment " << s[0] << " " << s[1] << " label " << s[2]
                            << " lies on no side of that label";
    }

    // Vertex labels: the expected rows, each at a corner of that label.
    std::vector<std::array<std::int32_t, 2>> wantVertexLabels;
    for (const auto& v : want.vertexLabels) wantVertexLabels.push_back({v.node, v.label});
    EXPECT_EQ(got.vertexLabels, wantVertexLabels);
    // Row c holds the two sides that meet at the corner labelled by cornerLabels[c], so the rows
    // must keep that array's order.
    const int cornerSides[4][2] = {{modelgen::kBottom, modelgen::kLeft},
                                   {modelgen::kBottom, modelgen::kRight},
                                   {modelgen::kTop, modelgen::kRight},
                                   {modelgen::kTop, modelgen::kLeft}};
    for (const auto& v : got.vertexLabels) {
        // A negative node number turns into a huge unsigned value and fails here as well.
        ASSERT_LT(static_cast<std::size_t>(v[0]), want.nodes.size());
        bool placed = false;
        for (int c = 0; c < 4 && !placed; ++c) {
            placed = LabelNumber(want, shape.cornerLabels[c]) == v[1] &&
                     OnSide(shape, want, v[0], cornerSides[c][0]) &&
                     OnSide(shape, want, v[0], cornerSides[c][1]);
        }
        EXPECT_TRUE(placed) << "vertex label at node " << v[0] << " is at no corner of label "
                            << v[1];
    }

    // Compared in order, since a label's number is its position in this list.
    EXPECT_EQ(got.names, want.labelNames);
}

// A scratch folder removed with the object. The process id keeps test programs running side by
// side apart, but two objects alive in one process would share a folder, and the first to go would
// delete it for both.
class TempDir {
  public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("modelgen-roundtrip-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

class RoundTrip : public testing::TestWithParam<modelcheck::NamedShape> {};

// The full path a user takes: generate, write the file, run the converter as a child process and
// parse what it prints. Coordinates can match only to the five digits of the text.
TEST_P(RoundTrip, MeshdumpTextMatchesTheGeneratedMesh) {
    const ModelShape& shape = GetParam().shape;
    const modelgen::GeneratedModel model = modelgen::GenerateModel(shape);
    // Below this count node numbers have at most five digits.
    ASSERT_LT(model.mesh.nodes.size(), 100000u) << "node numbers would not parse by column";
    TempDir dir;
    const std::string path = dir.File(GetParam().name + ".mod");
    {
        // The inner block closes the stream, so that the bytes are flushed before the converter
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(model.bytes.data()),
                  static_cast<std::streamsize>(model.bytes.size()));
        ASSERT_TRUE(out.good());
    }
    const fixture::ProcessResult run = fixture::RunProcess({MESHDUMP_PATH, path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DumpTables tables = modelcheck::ParseMeshdumpText(run.out);
    for (const std::string& p : tables.problems) ADD_FAILURE() << p;
    ExpectSameMesh(tables, model.mesh, shape, false);
}

// Copies the converter's tables into the structure the text parser fills, so both routes go
// through the same comparison. The view borrows the bytes, which must stay alive during the read.
DumpTables ReadInMemory(const std::vector<std::uint8_t>& bytes) {
    const meshdump::MeshTables tables = meshdump::ReadMeshTablesFromMemory(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        "generated.mod");
    DumpTables out;
    for (int k = 0; k < tables.numNodes; ++k)
        out.nodes.push_back({tables.nodes[k].x, tables.nodes[k].y});
    for (int k = 0; k < tables.numTriangles; ++k) {
        const auto& t = tables.triangles[k];
        out.triangles.push_back({t.nodes[0], t.nodes[1], t.nodes[2], t.label});
    }
    for (int k = 0; k < tables.numSegments; ++k) {
        const auto& s = tables.segments[k];
        out.segments.push_back({s.nodes[0], s.nodes[1], s.label});
    }
    for (int k = 0; k < tables.numVertexLabels; ++k) {
        out.vertexLabels.push_back({tables.vertexLabels[k].node, tables.vertexLabels[k].label});
    }
    for (int k = 0; k < tables.numLabelNames; ++k)
        out.names.emplace_back(tables.labelNames[k].text);
    return out;
}

// Without the text in between, a coordinate error too small to show in five digits is caught as
// well.
TEST_P(RoundTrip, ConverterTablesMatchTheGeneratedMeshExactly) {
    const modelgen::GeneratedModel model = modelgen::GenerateModel(GetParam().shape);
    ExpectSameMesh(ReadInMemory(model.bytes), model.mesh, GetParam().shape, true);
}

// The shape's name becomes part of the test's name, so it must be unique and, by GoogleTest's
// rules, made of letters, digits and underscores. It also names the model file.
INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip, testing::ValuesIn(modelcheck::TestShapes()),
                         [](const auto& info) { return info.param.name; });

// Beyond what the text can show unambiguously: six-digit node numbers and
// many blocks of the largest size.
TEST(RoundTripLarge, ManyBlockModelMatchesExactly) {
    ModelShape base;
    base.x1 = 2;
    base.sideLabels = {"Bottom", "Right", "Top", "Left"};
    base.cornerLabels[modelgen::kTopRight] = "Corner";
    ModelShape shape = modelgen::ShapeForNodeCount(200000, base);
    // Guards the purpose of the test: if the sizing ever gave few blocks, the comparison could
    // pass without covering the many-block case.
    ASSERT_GT(shape.blocksX * shape.blocksY, 10);
    // Set after the sizing because it depends on blocksX: with 5 blocks across, the entry is {4,
    // 0}.
    shape.inactiveBlocks = {{shape.blocksX - 1, 0}};
    const modelgen::GeneratedModel model = modelgen::GenerateModel(shape);
    ExpectSameMesh(ReadInMemory(model.bytes), model.mesh, shape, true);
}

}  // namespace
