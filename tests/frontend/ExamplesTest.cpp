// The shipped examples, as a user runs them: modelgen meshes each example's
// geometry with gmsh into the problem folder beside its problem file and the
// converter, and the window's two tasks run there on the stand-in package.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "tests/frontend/StandInWindowFixture.h"
#include "tests/frontend/TaskWait.h"

namespace {

using fieldtab::testing::ReadFile;
using fieldtab::testing::ReadRecords;
using fieldtab::testing::Record;

const QString kFinished = QStringLiteral("Расчет закончен!");

struct Example {
    const char* folder;  // below examples/
    const char* geometry;
};

// The node lines of the converter's node file: two numbers each.
std::size_t NodeLines(const std::string& text) {
    std::size_t lines = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        double x = 0, y = 0;
        char rest = 0;
        const std::string line = text.substr(start, end - start);
        if (std::sscanf(line.c_str(), "%lf %lf %c", &x, &y, &rest) != 2) break;
        ++lines;
        start = end + 1;
    }
    return lines;
}

class ExampleRun : public fieldtab::testing::StandInWindowTest,
                   public ::testing::WithParamInterface<Example> {};

TEST_P(ExampleRun, MeshesAndRunsBothTasks) {
    const Example& example = GetParam();
    const QString source =
        QStringLiteral(FIELDTAB_SOURCE_DIR "/examples/") + QString::fromUtf8(example.folder);
    const QString folder = base_.path() + QLatin1Char('/') + QString::fromUtf8(example.folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess modelgen;
    modelgen.setProcessChannelMode(QProcess::ForwardedChannels);
    modelgen.start(QStringLiteral(MODELGEN_PATH),
                   {QStringLiteral("-q"), QStringLiteral("--geo"),
                    source + QLatin1Char('/') + QString::fromUtf8(example.geometry),
                    QStringLiteral("-o"), folder + Module1::kModelFileName});
    ASSERT_TRUE(modelgen.waitForFinished(1800000));
    ASSERT_EQ(modelgen.exitCode(), 0) << "modelgen --geo failed";
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("/teplo1.pbm"),
                            folder + QStringLiteral("/teplo1.pbm")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FIELDTAB_BUILD_DIR "/converter/Meshdump"),
                            folder + Module1::kConverterProgram));
    qputenv("VELTREX_PROBLEMS", folder.toLocal8Bit());
    MakeForm();
    form_->show();

    // The grid task: its 121 points lie on the example's material.
    fieldtab::testing::ClickAndWait(*form_, form_->Command2);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form_->Label1->text(), kFinished);
    const std::vector<Record> grid = ReadRecords(folder + Module1::kGridFileName);
    ASSERT_EQ(grid.size(), 121u);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        EXPECT_NEAR(grid[i][0], 0.2 * (i % 11), 1e-9) << i;
        EXPECT_NEAR(grid[i][1], 0.1 * (i / 11), 1e-9) << i;
        for (double v : grid[i]) EXPECT_TRUE(std::isfinite(v)) << i;
    }

    // The node task: one record per node of the converter's table.
    messages_.clear();
    fieldtab::testing::ClickAndWait(*form_, form_->Command1);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form_->Label1->text(), kFinished);
    const std::vector<Record> nodes = ReadRecords(folder + Module1::kNodeResultFileName);
    const std::size_t expected = NodeLines(ReadFile(folder + Module1::kNodeFileName));
    EXPECT_GT(expected, 500u);
    EXPECT_EQ(nodes.size(), expected);
    // The corner the window sets to 0.2 is a node, and the solution holds it
    // (at the node as the table prints it, to five digits).
    bool corner = false;
    for (const Record& r : nodes) corner = corner || std::fabs(r[2] - 0.2) < 1e-5;
    EXPECT_TRUE(corner);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun,
                         ::testing::Values(Example{"plate-with-hole", "plate.geo"},
                                           Example{"heat-sink", "heat_sink.geo"},
                                           Example{"disc-inclusion", "disc.geo"},
                                           Example{"split-plate", "plate.geo"}),
                         [](const auto& info) {
                             std::string name = info.param.folder;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The example of 10^6 nodes, one surface cut into blocks: minutes of gmsh's
// meshing, so it runs only when asked (--gtest_also_run_disabled_tests).
INSTANTIATE_TEST_SUITE_P(DISABLED_LongExamples, ExampleRun,
                         ::testing::Values(Example{"million-nodes", "plate.geo"}),
                         [](const auto&) { return std::string("million_nodes"); });

}  // namespace
