// Taking over the converter's tables: faults in them are caught once, as
// model-file errors, before the solver trusts any index.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include <unistd.h>

#include "automation/Automation.h"
#include "testsupport/PlateMesh.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/Mesh.h"

namespace veltrex::testing {
namespace {

using automation::AutomationError;

TEST(Mesh, TakesOverAGoodPlateWithItsBoundsAndNames) {
    Mesh mesh = MakeMesh(MakePlate({4, 2, 3, 1.5}), "plate.mod");
    EXPECT_EQ(mesh.tables.numNodes, 15);
    EXPECT_EQ(mesh.minX, 0);
    EXPECT_EQ(mesh.maxX, 3);
    EXPECT_EQ(mesh.maxY, 1.5);
    EXPECT_EQ(mesh.Size(), 3);
    ASSERT_EQ(mesh.labelNames.size(), static_cast<std::size_t>(kLabelCount));
    EXPECT_EQ(mesh.labelNames[kCorner], "Corner");
}

struct Fault {
    const char* name;
    std::function<void(meshdump::MeshTables&)> damage;
    const char* report;
};

const Fault kFaults[] = {
    {"TriangleNode", [](auto& t) { t.triangles[3].nodes[1] = 99; },
     "triangle 3 refers to node 99 of 15"},
    {"NegativeNode", [](auto& t) { t.triangles[0].nodes[0] = -1; },
     "triangle 0 refers to node -1 of 15"},
    {"TriangleLabel", [](auto& t) { t.triangles[2].label = 7; }, "triangle 2 has label 7 of 7"},
    {"SegmentNode", [](auto& t) { t.segments[1].nodes[0] = 15; },
     "segment 1 refers to node 15 of 15"},
    {"SegmentToItself", [](auto& t) { t.segments[1].nodes[1] = t.segments[1].nodes[0]; },
     "segment 1 joins a node to itself"},
    {"SegmentLabel", [](auto& t) { t.segments[0].label = -2; }, "segment 0 has label -2 of 7"},
    {"VertexNode", [](auto& t) { t.vertexLabels[2].node = 1000; },
     "vertex label 2 refers to node 1000 of 15"},
    {"VertexLabel", [](auto& t) { t.vertexLabels[0].label = 70000; },
     "vertex label 0 has label 70000 of 7"},
    {"Degenerate",
     [](auto& t) { t.nodes[t.triangles[0].nodes[2]] = t.nodes[t.triangles[0].nodes[0]]; },
     "triangle 0 of block \"Plate\" is degenerate (no area)"},
    {"RepeatedNode", [](auto& t) { t.triangles[5].nodes[2] = t.triangles[5].nodes[1]; },
     "triangle 5 of block \"Plate\" is degenerate (no area)"},
    // The top left corner (0, 1) moved across the diagonal of its square,
    // near (0.5, 0.5): its one triangle folds back over the other half.
    {"FoldedCorner",
     [](auto& t) {
         t.nodes[10] = {0.45, 0.6};
     },
     "triangle 9 of block \"Plate\" folds over triangle 8 of block \"Plate\": both lie on the same "
     "side of their common side from node 11 to node 5, so the mesh folds over itself there "
     "(triangles are counted from 0 in the order of the triangle table; Meshdump --check bad.mod "
     "lists every fault of the mesh)"},
    // A fourth triangle on a side that two share already.
    {"ThirdOnASide",
     [](auto& t) {
         // The diagonal from (0, 0.5) to (0.5, 1), which triangles 8 and 9 share.
         t.triangles[2].nodes[0] = 5;
         t.triangles[2].nodes[1] = 11;
         t.triangles[2].nodes[2] = 12;
     },
     "the side from node 5 to node 11 is shared by triangle 2 of block \"Plate\", triangle 8 of "
     "block \"Plate\" and triangle 9 of block \"Plate\": the mesh folds over itself there "
     "(triangles are counted from 0 in the order of the triangle table; Meshdump --check bad.mod "
     "lists every fault of the mesh)"},
    {"NotFinite", [](auto& t) { t.nodes[4].y = std::nan(""); }, "node 4 has no finite coordinates"},
    {"MissingTable", [](auto& t) { t.segments.reset(); }, "a table is missing"},
    {"NegativeCount", [](auto& t) { t.numVertexLabels = -1; }, "a negative count"},
};

class MeshFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(MeshFaultTest, IsAModelFileError) {
    meshdump::MeshTables tables = MakePlate({4, 2});
    GetParam().damage(tables);
    try {
        MakeMesh(std::move(tables), "bad.mod");
        FAIL() << "accepted";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.Number(), automation::kErrModelFile);
        EXPECT_EQ(error.Description(),
                  std::string("The mesh of bad.mod cannot be used: ") + GetParam().report);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, MeshFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A node pushed across its neighbour folds the mesh: the triangles on the far
// side turn over, although each alone is a fine triangle.
TEST(Mesh, AFoldedMeshIsRefusedWhateverWayItsTrianglesRun) {
    for (bool clockwise : {false, true}) {
        meshdump::MeshTables tables = MakePlate({4, 2});
        if (clockwise)
            for (int t = 0; t < tables.numTriangles; ++t)
                std::swap(tables.triangles[t].nodes[1], tables.triangles[t].nodes[2]);
        // A plate turned the other way round as a whole is good, and so is
        // one whose second block alone runs the other way.
        meshdump::MeshTables copy = MakePlate({4, 2});
        if (clockwise)
            for (int t = 0; t < copy.numTriangles; ++t)
                std::swap(copy.triangles[t].nodes[1], copy.triangles[t].nodes[2]);
        EXPECT_NO_THROW(MakeMesh(std::move(copy), "good.mod"));
        meshdump::MeshTables twoBlocks = MakePlate({4, 2, 2, 1, 2});
        for (int t = 0; t < twoBlocks.numTriangles; ++t)
            if (twoBlocks.triangles[t].label == kPlate2)
                std::swap(twoBlocks.triangles[t].nodes[1], twoBlocks.triangles[t].nodes[2]);
        EXPECT_NO_THROW(MakeMesh(std::move(twoBlocks), "blocks.mod"));
        // One triangle listed the other way round is the same triangle.
        meshdump::MeshTables listed = MakePlate({4, 2});
        std::swap(listed.triangles[6].nodes[0], listed.triangles[6].nodes[1]);
        EXPECT_NO_THROW(MakeMesh(std::move(listed), "listed.mod"));

        // The middle node (1, 0.5) moved past its right neighbour at x = 1.5.
        tables.nodes[PlateNode({4, 2}, 2, 1)].x = 1.7;
        std::string description;
        try {
            MakeMesh(std::move(tables), "folded.mod");
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.Number(), automation::kErrModelFile);
            description = error.Description();
        }
        EXPECT_NE(description.find("The mesh of folded.mod cannot be used: triangle "),
                  std::string::npos)
            << description;
        EXPECT_NE(description.find(" of block \"Plate\" folds over triangle "), std::string::npos)
            << description;
    }
}

// Folds are judged over the whole mesh, whatever the triangles' labels: a
// triangle of another block folded back over a block is a fold, and blocks
// of one label may run different ways round.
TEST(Mesh, FoldsAreJudgedAcrossLabelsAndNotByEachLabelsSense) {
    // The top left corner's triangle, a block "Plate2" of its own listed
    // clockwise, folded back over the plate's triangle beside it.
    meshdump::MeshTables flap = MakePlate({4, 2});
    flap.nodes[PlateNode({4, 2}, 0, 2)] = {0.45, 0.6};
    flap.triangles[9].label = kPlate2;
    std::swap(flap.triangles[9].nodes[1], flap.triangles[9].nodes[2]);
    try {
        MakeMesh(std::move(flap), "flap.mod");
        ADD_FAILURE() << "a fold across two labels was accepted";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.Number(), automation::kErrModelFile);
        EXPECT_NE(error.Description().find(
                      "triangle 9 of block \"Plate2\" folds over triangle 8 of block \"Plate\""),
                  std::string::npos)
            << error.Description();
    }

    // The last column of squares runs clockwise and shares the label "Plate"
    // with the three counter-clockwise columns beside it: a valid mesh.
    meshdump::MeshTables mixed = MakePlate({4, 2, 2, 1, 3});
    for (int t = 0; t < mixed.numTriangles; ++t)
        if (mixed.triangles[t].label == kPlate2) {
            mixed.triangles[t].label = kPlate;
            std::swap(mixed.triangles[t].nodes[1], mixed.triangles[t].nodes[2]);
        }
    EXPECT_NO_THROW(MakeMesh(std::move(mixed), "mixed.mod"));
}

// Poorly shaped triangles are valid: counted, never refused.
TEST(Mesh, TrianglesWithAnAngleAbove170DegreesAreCounted) {
    const PlateShape shape{4, 2};
    meshdump::MeshTables tables = MakePlate(shape);
    EXPECT_EQ(MakeMesh(MakePlate(shape), "plate.mod").flatTriangles, 0);
    // The middle node (1, 0.5) moved almost onto the side x = 0.5 of the
    // square at its lower left: the triangle there gets an angle of about
    // 171 degrees, and no triangle turns over.
    tables.nodes[PlateNode(shape, 2, 1)] = {0.52, 0.25};
    const Mesh mesh = MakeMesh(std::move(tables), "flat.mod");
    int expected = 0;
    for (int t = 0; t < mesh.tables.numTriangles; ++t) {
        const auto& n = mesh.tables.triangles[t].nodes;
        double largest = 0;
        for (int corner = 0; corner < 3; ++corner) {
            const auto& p = mesh.tables.nodes[n[corner]];
            const auto& q = mesh.tables.nodes[n[(corner + 1) % 3]];
            const auto& r = mesh.tables.nodes[n[(corner + 2) % 3]];
            const double angle =
                std::abs(std::atan2((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x),
                                    (q.x - p.x) * (r.x - p.x) + (q.y - p.y) * (r.y - p.y)));
            largest = std::max(largest, angle * 180 / std::numbers::pi);
        }
        if (largest > 170) ++expected;
    }
    EXPECT_GT(expected, 0);
    EXPECT_EQ(mesh.flatTriangles, expected);
}

// The generator's placements keep every triangle turned the same way: plain
// and bent onto an annulus sector, rotated a full turn round in steps about a
// centre far away.
TEST(Mesh, TheGeneratorsBentAndRotatedPlatesAreValid) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("veltrex-placed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "placed.mod").string();
    for (int turn = 0; turn < 8; ++turn) {
        for (bool bent : {false, true}) {
            modelgen::ModelShape shape;
            shape.x0 = 0, shape.x1 = 2, shape.y0 = 0, shape.y1 = 1;
            shape.blocksX = 2, shape.cellsX = 6, shape.cellsY = 5;
            if (bent) shape.annulus = modelgen::AnnulusSector{0.5, 3, -1, 2.5};
            shape.rotation = turn * 0.8;
            shape.rotationCenterX = 1e4;
            modelgen::WriteModelFile(shape, path);
            const Mesh mesh = ReadMesh(path);
            EXPECT_EQ(mesh.tables.numTriangles, 2 * 2 * 6 * 5) << turn << " " << bent;
            EXPECT_EQ(mesh.flatTriangles, 0) << turn << " " << bent;
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(Mesh, ReadingFailuresOfTheModelFileAreModelFileErrors) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("veltrex-mesh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string notAModel = (folder / "text.mod").string();
    std::ofstream(notAModel) << "this is no model file at all, just some text\n";
    const std::string missing = (folder / "missing.mod").string();
    for (const std::string& path : {missing, notAModel}) {
        try {
            ReadMesh(path);
            ADD_FAILURE() << "read " << path;
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.Number(), automation::kErrModelFile);
            EXPECT_NE(error.Description().find(path), std::string::npos) << error.Description();
        }
    }
    std::filesystem::remove_all(folder);
}

// The checks run on threads over a plate large enough to be split: the mesh
// taken over and the fault named (the first in the tables' order, even when a
// later part finds its own fault first) are those of one thread.
TEST(Mesh, TheChecksGiveTheSameMeshAndFaultOnAnyNumberOfThreads) {
    const PlateShape shape{160, 80, 3.2, 1.6, 90};
    const int last = 2 * 160 * 80 - 10;
    struct Case {
        const char* name;
        std::function<void(meshdump::MeshTables&)> damage;
        const char* report;  // empty: a good mesh
    };
    const Case cases[] = {
        {"good, with flat triangles",
         [&](auto& t) {
             t.nodes[PlateNode(shape, 41, 21)] = {0.8008, 0.41};
         },
         ""},
        {"a node far on and one near the start",
         [&](auto& t) {
             t.nodes[t.numNodes - 3].x = std::nan("");
             t.nodes[30].y = INFINITY;
         },
         "node 30 has no finite coordinates"},
        {"triangle nodes and labels, the later fault first in its part",
         [&](auto& t) {
             t.triangles[last].nodes[0] = -4;
             t.triangles[9000].label = 12;
             t.triangles[9001].nodes[2] = 1 << 30;
         },
         "triangle 9000 has label 12 of 7"},
        // Triangles without area are named before folds, which are judged
        // side by side once every triangle has an area.
        {"degenerate after a fold",
         [&](auto& t) {
             t.nodes[PlateNode(shape, 81, 63)].x += 0.034;
             t.triangles[last].nodes[2] = t.triangles[last].nodes[1];
         },
         "triangle 25590 of block \"Plate2\" is degenerate (no area)"},
        {"a fold alone", [&](auto& t) { t.nodes[PlateNode(shape, 81, 63)].x += 0.034; },
         "triangle 20003 of block \"Plate\" folds over triangle 20000 of block \"Plate\": both lie "
         "on the same side of their common side from node 10063 to node 10224, so the mesh folds "
         "over itself there (triangles are counted from 0 in the order of the triangle table; "
         "Meshdump --check plate.mod lists every fault of the mesh)"},
        {"a triangle listed the other way round, and degenerate",
         [&](auto& t) {
             t.triangles[7000].nodes[2] = t.triangles[7000].nodes[1];
             std::swap(t.triangles[last].nodes[0], t.triangles[last].nodes[1]);
         },
         "triangle 7000 of block \"Plate2\" is degenerate (no area)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = [&](int threads) {
            meshdump::MeshTables tables = MakePlate(shape);
            c.damage(tables);
            try {
                const Mesh mesh = MakeMesh(std::move(tables), "plate.mod", threads);
                char text[160];
                std::snprintf(text, sizeof text, "flat %d, x %.17g..%.17g, y %.17g..%.17g",
                              mesh.flatTriangles, mesh.minX, mesh.maxX, mesh.minY, mesh.maxY);
                return std::string(text);
            } catch (const AutomationError& error) {
                EXPECT_EQ(error.Number(), automation::kErrModelFile);
                return error.Description();
            }
        };
        const std::string one = outcome(1);
        if (*c.report) {
            EXPECT_EQ(one, std::string("The mesh of plate.mod cannot be used: ") + c.report);
        } else {
            EXPECT_EQ(one.rfind("flat ", 0), 0u) << one;
            EXPECT_EQ(one.find("flat 0,"), std::string::npos) << one;
        }
        for (const int threads : {2, 3, 8, 15}) EXPECT_EQ(outcome(threads), one) << threads;
    }
}

}  // namespace
}  // namespace veltrex::testing
