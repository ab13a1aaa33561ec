// gmsh geometries through modelgen and back: gmsh meshes each geometry here,
// modelgen takes that mesh (--msh) or meshes the geometry itself (--geo), and
// the converter's tables of the model, and Meshdump's MSH export read by
// gmsh's library, must hold exactly the gmsh mesh: the same nodes as 32-bit
// floats, the same triangles, labelled segments and vertices, the same names.
// The expected sets come from a walk over gmsh's own physical groups.

#include <gmsh.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "converter/ReadSequence.h"
#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/modelgen/GmshSets.h"
#include "tests/modelgen/MeshSets.h"

namespace {

using modelcheck::FloatPoint;
using modelcheck::MeshSets;

class GmshLibrary {
  public:
    GmshLibrary() {
        gmsh::initialize(0, nullptr, false);
        gmsh::option::setNumber("General.Terminal", 0);
    }
    ~GmshLibrary() { gmsh::finalize(); }
};

using modelcheck::SetsOfGmshModel;

struct GeometryCase {
    const char* name;
    const char* geo;
};

// Rectangles covering [0, 2] x [0, 1], circles, grading, slits, non-ASCII names.
const GeometryCase kGeometries[] = {
    {"TwoMaterialsAndAHoleWithItsRim", R"(
lc = 0.2;
Point(1) = {0, 0, 0, lc}; Point(2) = {1, 0, 0, lc}; Point(3) = {2, 0, 0, lc};
Point(4) = {2, 1, 0, lc}; Point(5) = {1, 1, 0, lc}; Point(6) = {0, 1, 0, lc};
Point(7) = {1.5, 0.5, 0, lc}; Point(8) = {1.7, 0.5, 0, lc / 2}; Point(9) = {1.3, 0.5, 0, lc / 2};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 5}; Line(5) = {5, 6};
Line(6) = {6, 1}; Line(7) = {2, 5};
Circle(8) = {8, 7, 9}; Circle(9) = {9, 7, 8};
Curve Loop(1) = {1, 7, 5, 6}; Plane Surface(1) = {1};
Curve Loop(2) = {2, 3, 4, -7}; Curve Loop(3) = {8, 9}; Plane Surface(2) = {2, 3};
Physical Surface("Steel") = {1}; Physical Surface("Copper") = {2};
Physical Curve("Left") = {6}; Physical Curve("Right") = {3}; Physical Curve("Rim") = {8, 9};
Physical Point("Corner") = {4};
)"},
    {"DiscWithAnInclusionAndCyrillicNames", R"(
SetFactory("OpenCASCADE");
Disk(1) = {1, 0.5, 0, 1.2};
Disk(2) = {1.2, 0.5, 0, 0.4};
BooleanFragments{ Surface{1}; Delete; }{ Surface{2}; Delete; }
Mesh.MeshSizeMax = 0.25;
Physical Surface("Медь") = {2};
Physical Surface("Сталь") = {3};
Physical Curve("Граница") = {Boundary{Surface{3};}};
)"},
    {"GradedTowardsACorner", R"(
Point(1) = {0, 0, 0, 0.02}; Point(2) = {2, 0, 0, 0.4}; Point(3) = {2, 1, 0, 0.4};
Point(4) = {0, 1, 0, 0.4};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
Physical Surface("Plate") = {1}; Physical Curve("Hot") = {1, 4};
Physical Point("Origin") = {1};
)"},
    {"FloatingSlit", R"(
lc = 0.15;
Point(1) = {0, 0, 0, lc}; Point(2) = {2, 0, 0, lc}; Point(3) = {2, 1, 0, lc};
Point(4) = {0, 1, 0, lc}; Point(5) = {0.6, 0.4, 0, lc}; Point(6) = {1.4, 0.6, 0, lc};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1}; Line(5) = {5, 6};
Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
Curve{5} In Surface{1};
Physical Surface("Plate") = {1}; Physical Curve("Slit") = {5}; Physical Curve("Wall") = {2};
Physical Point("Tip") = {6};
)"},
    {"SlitFromTheBoundaryAndAHoleSurfaceInNoGroup", R"(
lc = 0.15;
Point(1) = {0, 0, 0, lc}; Point(2) = {1, 0, 0, lc}; Point(3) = {2, 0, 0, lc};
Point(4) = {2, 1, 0, lc}; Point(5) = {0, 1, 0, lc}; Point(6) = {1, 0.5, 0, lc};
Point(7) = {1.5, 0.3, 0, lc}; Point(8) = {1.8, 0.3, 0, lc}; Point(9) = {1.8, 0.7, 0, lc};
Point(10) = {1.5, 0.7, 0, lc};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 5}; Line(5) = {5, 1};
Line(6) = {2, 6};
Line(7) = {7, 8}; Line(8) = {8, 9}; Line(9) = {9, 10}; Line(10) = {10, 7};
Curve Loop(1) = {1, 2, 3, 4, 5}; Curve Loop(2) = {7, 8, 9, 10};
Plane Surface(1) = {1, 2}; Plane Surface(2) = {2};
Curve{6} In Surface{1};
Physical Surface("Plate") = {1}; Physical Curve("Cut") = {6}; Physical Curve("Window") = {8};
)"},
    {"SeveralSurfacesOfOneMaterial", R"(
lc = 0.2;
For i In {0:2}
  For j In {0:1}
    Point(10 * i + j + 1) = {i, j, 0, lc};
  EndFor
EndFor
Line(1) = {1, 11}; Line(2) = {11, 21}; Line(3) = {2, 12}; Line(4) = {12, 22};
Line(5) = {1, 2}; Line(6) = {11, 12}; Line(7) = {21, 22};
Curve Loop(1) = {1, 6, -3, -5}; Plane Surface(1) = {1};
Curve Loop(2) = {2, 7, -4, -6}; Plane Surface(2) = {2};
Physical Surface("Plate") = {1, 2}; Physical Curve("Left") = {5}; Physical Curve("Top") = {3, 4};
)"},
    // The hole's only point (its right end) has triangles that reach the
    // plate's right side between its points only: the joining edge ends
    // inside the right side's curve, which is split there.
    {"HoleWhosePointReachesOnlyACurvesInside", R"(
SetFactory("OpenCASCADE");
Rectangle(1) = {0, 0, 0, 1, 1};
Disk(2) = {0.595, 0.5, 0, 0.4, 0.05};
BooleanDifference(3) = { Surface{1}; Delete; }{ Surface{2}; Delete; };
MeshSize{ PointsOf{ Surface{3}; } } = 0.2;
Physical Surface("Plate") = {3};
Physical Curve("Sides") = {1, 2, 3, 4};
)"},
    // One surface of about 15,000 nodes, more than a block holds: it is cut
    // into blocks of its label along unlabelled curves, the hole's rim, the
    // slit inside and its labelled end kept whole in the model's tables.
    {"OneSurfaceOfSeveralBlocks", R"(
SetFactory("OpenCASCADE");
Rectangle(1) = {0, 0, 0, 2, 1};
Disk(2) = {0.6, 0.5, 0, 0.25};
BooleanDifference(3) = { Surface{1}; Delete; }{ Surface{2}; Delete; };
Point(20) = {1.3, 0.3, 0}; Point(21) = {1.7, 0.7, 0};
Line(20) = {20, 21};
Curve{20} In Surface{3};
MeshSize{ PointsOf{ Surface{3}; } } = 0.012;
MeshSize{ 20, 21 } = 0.012;
Physical Surface("Plate") = {3};
Physical Curve("Rim") = {5};
Physical Curve("Slit") = {20};
Physical Point("Tip") = {21};
)"},
    // A labelled point whose curves all bound a surface in no group: it has
    // no place in the model, from the geometry and from its mesh alike.
    {"LabelledPointOnlyOnAHolesCurves", R"(
lc = 0.25;
Point(1) = {0, 0, 0, lc}; Point(2) = {1, 0, 0, lc}; Point(3) = {2, 0, 0, lc};
Point(4) = {2, 1, 0, lc}; Point(5) = {1, 1, 0, lc}; Point(6) = {0, 1, 0, lc};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 5};
Line(5) = {5, 6}; Line(6) = {6, 1}; Line(7) = {2, 5};
Curve Loop(1) = {1, 7, 5, 6}; Plane Surface(1) = {1};
Curve Loop(2) = {2, 3, 4, -7}; Plane Surface(2) = {2};
Physical Surface("Plate") = {1}; Physical Point("Far") = {4}; Physical Point("Near") = {5};
Physical Curve("Far") = {6};
)"},
};

class GmshRoundTrip : public testing::TestWithParam<GeometryCase> {};

std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

MeshSets SetsOfModel(const std::string& path) {  // label names sorted, as gmsh's
    const meshdump::MeshTables tables = meshdump::ReadMeshTables(path.c_str());
    MeshSets sets = modelcheck::SetsOfTables(tables);
    std::sort(sets.names.begin(), sets.names.end());
    return sets;
}

TEST_P(GmshRoundTrip, ModelAndItsExportHoldTheGmshMesh) {
    const fixture::TempFolder folder("modelgen-gmsh");
    const std::string geo = folder.Write("shape.geo", GetParam().geo);
    const std::string msh = (folder.Path() / "shape.msh").string();
    const std::string binaryMsh = (folder.Path() / "binary.msh").string();
    MeshSets wanted;
    {
        GmshLibrary library;
        gmsh::open(geo);
        gmsh::model::mesh::generate(2);
        gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
        gmsh::write(msh);
        gmsh::option::setNumber("Mesh.Binary", 1);
        gmsh::write(binaryMsh);
        wanted = SetsOfGmshModel();
    }
    ASSERT_GT(wanted.triangles.size(), 10u);

    const std::string fromMsh = (folder.Path() / "msh.mod").string();
    const fixture::ProcessResult made =
        fixture::RunProcess({MODELGEN_PATH, "-q", "-o", fromMsh, "--msh", msh});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(modelcheck::Differences(wanted, SetsOfModel(fromMsh)), "") << "model of --msh";
    // The same mesh in binary MSH 4.1 gives the same file.
    const fixture::ProcessResult binary = fixture::RunProcess(
        {MODELGEN_PATH, "-q", "-o", (folder.Path() / "binary.mod").string(), "--msh", binaryMsh});
    ASSERT_EQ(binary.exitCode, 0) << binary.err;
    EXPECT_EQ(Bytes(folder.Path() / "binary.mod"), Bytes(fromMsh));

    // gmsh meshes the same geometry the same way.
    const std::string fromGeo = (folder.Path() / "geo.mod").string();
    const fixture::ProcessResult meshed =
        fixture::RunProcess({MODELGEN_PATH, "-q", "-o", fromGeo, "--geo", geo});
    ASSERT_EQ(meshed.exitCode, 0) << meshed.err;
    EXPECT_EQ(modelcheck::Differences(wanted, SetsOfModel(fromGeo)), "") << "model of --geo";

    // Meshdump's MSH export of the model, read by gmsh's library.
    const std::string back = (folder.Path() / "back.msh").string();
    const fixture::ProcessResult exported =
        fixture::RunProcess({MESHDUMP_PATH, "--format", "msh", "-o", back, fromMsh});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    MeshSets returned;
    {
        GmshLibrary library;
        gmsh::open(back);
        returned = SetsOfGmshModel();
    }
    EXPECT_EQ(modelcheck::Differences(wanted, returned), "") << "Meshdump's MSH export";
}

INSTANTIATE_TEST_SUITE_P(Geometries, GmshRoundTrip, testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
