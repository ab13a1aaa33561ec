// modelgen --geo and --msh on what a model file cannot hold, or gmsh cannot
// read: each is refused with status 1, a message that says what to change,
// and no file; a bad command line ends with status 2.

#include <gmsh.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"

namespace {

// A unit square with mesh size 0.3 at its corners. It names no physical group, so on its own it is
// refused; each test adds the group it needs. The closing newline lets text appended to it start
// on a line of its own.
const char* kSquare = R"(
Point(1) = {0, 0, 0, 0.3}; Point(2) = {1, 0, 0, 0.3}; Point(3) = {1, 1, 0, 0.3};
Point(4) = {0, 1, 0, 0.3};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
)";

// One refused geometry. The name becomes part of the test's name, so it must be unique and hold
// letters, digits or underscores; message is a substring looked for in the error output, not the
// whole text.
struct GeoCase {
    const char* name;
    std::string geo;  // appended to the square
    const char* message;
};

class GeoRefusal : public testing::TestWithParam<GeoCase> {};

TEST_P(GeoRefusal, EndsWithStatus1AndItsMessageAndWritesNothing) {
    const fixture::TempFolder folder("modelgen-geo-refusal");
    // Joining works without a cast because geo is a std::string; where the square is joined to a
    // literal, it has to be wrapped in std::string first.
    const std::string geo = folder.Write("shape.geo", kSquare + GetParam().geo);
    const std::string model = (folder.Path() / "shape.mod").string();
    const fixture::ProcessResult run =
        fixture::RunProcess({MODELGEN_PATH, "-o", model, "--geo", geo});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(model));
}

// The two name cases sit on the limit of 16, which counts bytes and not letters:
// "SeventeenLetters!" is 17 bytes, and the Cyrillic name has 13 letters of two bytes each in
// UTF-8, hence the 26 in its message. For the syntax error the test checks just the prefix "gmsh:
// ", so it does not depend on the wording that follows.
INSTANTIATE_TEST_SUITE_P(
    Geometries, GeoRefusal,
    testing::Values(
        GeoCase{"LongLabelName", "Physical Surface(\"SeventeenLetters!\") = {1};\n",
                "at most 16: shorten the physical group's name"},
        GeoCase{"LongNonAsciiName", "Physical Surface(\"Теплоноситель\") = {1};\n",
                "has 26 bytes; a label name holds at most 16"},
        GeoCase{"Quadrangles", "Physical Surface(\"Plate\") = {1};\nRecombine Surface{1};\n",
                "quadrangles"},
        GeoCase{"SecondOrder", "Physical Surface(\"Plate\") = {1};\nMesh.ElementOrder = 2;\n",
                "set Mesh.ElementOrder = 1"},
        GeoCase{"LabelledPointOnNoCurve",
                "Physical Surface(\"Plate\") = {1};\nPoint(9) = {0.5, 0.5, 0};\n"
                "Point{9} In Surface{1};\nPhysical Point(\"Probe\") = {9};\n",
                "point 9 (physical group \"Probe\") is on no curve; a vertex must end an edge"},
        GeoCase{"EntityInTwoGroups",
                "Physical Surface(\"Plate\") = {1};\nPhysical Curve(\"A\") = {1};\n"
                "Physical Curve(\"B\") = {1, 2};\n",
                "curve 1 is in the physical groups \"A\" and \"B\""},
        GeoCase{"NoSurfaceInAGroup", "Physical Curve(\"Edge\") = {1};\n",
                "no surface is in a physical group"},
        GeoCase{"Volume", "Physical Surface(\"Plate\") = {1};\nExtrude {0, 0, 1} { Surface{1}; }\n",
                "volume"},
        GeoCase{"SyntaxError", "Physical Surface(\"Plate\") = {1;\n", "gmsh: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeoCommand, SizeCapsTheMeshAndAllowEmptyWritesAModelWithoutBlocks) {
    const fixture::TempFolder folder("modelgen-geo");
    const std::string geo =
        folder.Write("shape.geo", std::string(kSquare) + "Physical Surface(\"Plate\") = {1};\n");
    const std::string model = (folder.Path() / "shape.mod").string();
    // Runs the geometry at one size and returns the number printed after the model's path. The
    // search for ": " starts at the path, so an earlier colon cannot mislead it, and stoi stops at
    // the first character that is no digit. It uses EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    auto nodes = [&](const char* size) {
        const fixture::ProcessResult run =
            fixture::RunProcess({MODELGEN_PATH, "-o", model, "--geo", geo, "--size", size});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return std::stoi(run.out.substr(run.out.find(": ", run.out.find(model)) + 2));
    };
    // A size six times smaller gives roughly 36 times as many triangles, so asking for more than
    // three times the nodes leaves ample room for changes in the mesher while still failing if
    // --size is ignored.
    const int coarse = nodes("0.3"), fine = nodes("0.05");
    EXPECT_GT(fine, 3 * coarse) << coarse << " then " << fine;
    // The value nan needs its own case: each ordered comparison with it is false, so a plain test
    // for size <= 0 would let it pass.
    for (const char* bad : {"0", "-1", "nan"}) {
        const fixture::ProcessResult run =
            fixture::RunProcess({MODELGEN_PATH, "-o", model, "--geo", geo, "--size", bad});
        EXPECT_EQ(run.exitCode, 2) << bad;
    }
    // The bare square has no physical group. It gets its own output path because the runs above
    // have already written the other one, and the check for a missing file needs a path nothing
    // has written.
    const std::string empty = folder.Write("empty.geo", kSquare);
    const std::string emptyModel = (folder.Path() / "empty.mod").string();
    EXPECT_EQ(fixture::RunProcess({MODELGEN_PATH, "-o", emptyModel, "--geo", empty}).exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(emptyModel));
    const fixture::ProcessResult allowed =
        fixture::RunProcess({MODELGEN_PATH, "-o", emptyModel, "--geo", empty, "--allow-empty"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_TRUE(std::filesystem::exists(emptyModel));
    // The grid's options do not mix with a geometry.
    const fixture::ProcessResult mixed =
        fixture::RunProcess({MODELGEN_PATH, "-o", model, "--geo", geo, "--blocks", "2x2"});
    EXPECT_EQ(mixed.exitCode, 2);
    EXPECT_NE(mixed.err.find("do not apply"), std::string::npos) << mixed.err;
    // Two geometry sources at once, then a size with no geometry to apply it to.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--geo", geo, "--msh", geo},
          std::vector<std::string>{"--size", "0.1"}}) {
        std::vector<std::string> command = {MODELGEN_PATH, "-o", model};
        command.insert(command.end(), args.begin(), args.end());
        EXPECT_EQ(fixture::RunProcess(command).exitCode, 2) << args[0];
    }
    // The command line itself is well formed here, so a file that cannot be opened gives status 1,
    // not 2.
    const fixture::ProcessResult missing =
        fixture::RunProcess({MODELGEN_PATH, "-o", model, "--geo", "/nonexistent/x.geo"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open /nonexistent/x.geo"), std::string::npos) << missing.err;
}

// Meshes written through gmsh's library from nodes and elements given here.
class GmshLibrary {
  public:
    // The false keeps gmsh from reading the user's configuration files, which could change the
    // meshes from one machine to the next.
    GmshLibrary() {
        gmsh::initialize(0, nullptr, false);
        gmsh::option::setNumber("General.Terminal", 0);
        gmsh::model::add("mesh");
    }
    // The library's state is global to the process, so one of these objects must be gone before
    // the next is made. Ending the session in the destructor also covers a gmsh call that throws.
    ~GmshLibrary() { gmsh::finalize(); }
};

// Two unit squares side by side, A on the left and B on the right, sharing
// the curve x = 1, which has a node at its middle (node 7). A's two
// triangles skip that node when `tJunction`; `openLoop` leaves A's left side
// out of its boundary; `bareCurve` gives that side no end points, as files
// of tools that write no bounding entities do.
void WriteTwoSquares(const std::string& path, bool tJunction, bool openLoop,
                     bool bareCurve = false) {
    GmshLibrary library;
    // Row i holds node i + 1: nodes 1, 2, 3 run along the bottom from left to right, and 4, 5, 6
    // along the top from right to left.
    const double xy[7][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}, {1, 0.5}};
    // The corner points come first because the curves below name them as their ends. Each gets its
    // node and a point element (type 15), tagged 101 to 106.
    for (int p = 1; p <= 6; ++p) {
        gmsh::model::addDiscreteEntity(0, p);
        gmsh::model::mesh::addNodes(0, p, {std::size_t(p)}, {xy[p - 1][0], xy[p - 1][1], 0});
        gmsh::model::mesh::addElementsByType(p, 15, {std::size_t(100 + p)}, {std::size_t(p)});
    }
    const int ends[7][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {2, 5}};
    // Element tags must not repeat in a mesh: curves 1 to 6 take 200 to 205 and curve 7 takes 206
    // and 207, between the points' tags and the triangles', which start at 300.
    std::size_t element = 200;
    for (int c = 1; c <= 7; ++c) {
        // Curve 6 still gets its line element from node 6 to node 1 below, so what it lacks is its
        // end points and not its mesh.
        if (bareCurve && c == 6) {
            gmsh::model::addDiscreteEntity(1, c);
        } else {
            gmsh::model::addDiscreteEntity(1, c, {ends[c - 1][0], ends[c - 1][1]});
        }
        // The shared curve runs 2, 7, 5 in two line elements, and node 7 belongs to it rather than
        // to either surface.
        if (c == 7) {
            gmsh::model::mesh::addNodes(1, 7, {7}, {1, 0.5, 0});
            gmsh::model::mesh::addElementsByType(7, 1, {element, element + 1}, {2, 7, 7, 5});
            element += 2;
        } else {
            gmsh::model::mesh::addElementsByType(
                c, 1, {element++}, {std::size_t(ends[c - 1][0]), std::size_t(ends[c - 1][1])});
        }
    }
    // A's boundary runs 1 to 2, 2 to 5, 5 to 6 and 6 to 1. Without curve 6 the chain stops at
    // point 6 and never returns to point 1. B uses the shared curve backwards, from 5 to 2, hence
    // the -7.
    gmsh::model::addDiscreteEntity(
        2, 1, openLoop ? std::vector<int>{1, 7, 5} : std::vector<int>{1, 7, 5, 6});
    gmsh::model::addDiscreteEntity(2, 2, {2, 3, 4, -7});
    if (tJunction) {
        // Triangle 1, 2, 5 has the whole edge from 2 to 5, while the curve is split into 2-7 and
        // 7-5. Neither half is an edge of a triangle in A, and the first starts at (1, 0), the
        // place the expected message gives.
        gmsh::model::mesh::addElementsByType(1, 2, {300, 301}, {1, 2, 5, 1, 5, 6});
    } else {
        gmsh::model::mesh::addElementsByType(1, 2, {300, 301, 302}, {1, 2, 7, 1, 7, 6, 6, 7, 5});
    }
    gmsh::model::mesh::addElementsByType(2, 2, {303, 304, 305}, {2, 3, 7, 3, 4, 7, 4, 5, 7});
    gmsh::model::setPhysicalName(2, gmsh::model::addPhysicalGroup(2, {1}), "A");
    gmsh::model::setPhysicalName(2, gmsh::model::addPhysicalGroup(2, {2}), "B");
    gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
    gmsh::write(path);
}

TEST(MshCommand, RefusesWhatTheModelCannotHoldAndReadsWhatItCan) {
    const fixture::TempFolder folder("modelgen-msh");
    const std::string model = (folder.Path() / "out.mod").string();
    auto run = [&](const std::string& msh) {
        return fixture::RunProcess({MODELGEN_PATH, "-o", model, "--msh", msh});
    };
    const std::string good = (folder.Path() / "good.msh").string();
    WriteTwoSquares(good, false, false);
    const fixture::ProcessResult accepted = run(good);
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    // Three triangles in A and three in B, with node 7 counted once although both squares use it.
    EXPECT_NE(accepted.out.find("7 nodes, 6 triangles"), std::string::npos) << accepted.out;
    // All runs share one output path, so the accepted model must go before the refusals are
    // checked for leaving no file.
    std::filesystem::remove(model);

    struct Case {
        const char* name;
        std::string msh;
        const char* message;
    };
    const std::string tJunction = (folder.Path() / "t.msh").string();
    WriteTwoSquares(tJunction, true, false);
    const std::string open = (folder.Path() / "open.msh").string();
    WriteTwoSquares(open, false, true);
    const std::string bare = (folder.Path() / "bare.msh").string();
    WriteTwoSquares(bare, false, false, true);
    const std::string old =
        folder.Write("old.msh", "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n");
    const std::string broken =
        folder.Write("broken.msh", "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n1 2 x\n");
    // Geometry text under an .msh name, so the extension alone must not decide.
    const std::string notMsh = folder.Write("square.msh", kSquare);
    const std::string secondOrder = (folder.Path() / "order2.msh").string();
    {
        // The inner block ends this gmsh session as soon as the file is written.
        GmshLibrary library;
        const std::string geo = folder.Write(
            "order2.geo", std::string(kSquare) + "Physical Surface(\"Plate\") = {1};\n");
        gmsh::open(geo);
        // The order has to be set before the mesh is generated, so that its elements come out with
        // mid-edge nodes.
        gmsh::option::setNumber("Mesh.ElementOrder", 2);
        gmsh::model::mesh::generate(2);
        gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
        gmsh::write(secondOrder);
    }
    const std::vector<Case> cases = {
        {"TJunction", tJunction, "surface 1 has no triangle along curve 7 at (1, 0)"},
        {"OpenLoop", open, "surface 1: its bounding curves do not close into loops"},
        {"CurveWithoutEndPoints", bare, "curve 6 has no end point"},
        {"Msh22", old, "is MSH 2.2; modelgen reads MSH 4.1 with its entities: convert it"},
        {"Broken", broken, "gmsh: "},
        {"NotMsh", notMsh, "is no MSH file"},
        {"SecondOrder", secondOrder, "elements of order 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixture::ProcessResult refused = run(c.msh);
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        // Nothing removes the model between cases, so a file written by one refused case makes the
        // later ones fail here too; look at the first failure.
        EXPECT_FALSE(std::filesystem::exists(model));
    }
}

}  // namespace
