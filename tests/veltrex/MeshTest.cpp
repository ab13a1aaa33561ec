// Taking over the converter's tables: faults in them are caught once, as
// model-file errors, before the solver trusts any index.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "automation/Automation.h"
#include "tests/veltrex/PlateMesh.h"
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
     "triangle 0 is degenerate"},
    {"RepeatedNode", [](auto& t) { t.triangles[5].nodes[2] = t.triangles[5].nodes[1]; },
     "triangle 5 is degenerate"},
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

}  // namespace
}  // namespace veltrex::testing
