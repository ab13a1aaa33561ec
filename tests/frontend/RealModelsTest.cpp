// The node task on models that are no round rectangle at the origin: a
// turned and shifted plate, a plate far from the origin and a curved sector
// of an annulus. The window runs the task on the stand-in package with the
// real converter; every node gets its record, and the temperatures match
// solutions known in closed form.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "frontend/TaskContext.h"
#include "tests/frontend/StandInWindowFixture.h"
#include "tests/frontend/TaskWait.h"
#include "tests/modelgen/TestShapes.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/TriangleLocator.h"

#include <Eigen/Dense>

namespace {

using fieldtab::testing::ReadRecords;
using fieldtab::testing::Record;

const QString kFinished = QStringLiteral("Расчет закончен!");

// A coordinate as the converter's node table holds it.
double FiveDigits(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%14.5lg", static_cast<double>(value));
    return std::strtod(text, nullptr);
}

// The labels the node task needs: the window sets "Corner", the top right
// corner; the problem fixes the left and right sides and leaves the bottom
// and top insulated.
modelgen::ModelShape Labelled(modelgen::ModelShape shape) {
    shape.blockLabel = "Plate";
    shape.sideLabels = {"Bottom", "Right", "Top", "Left"};
    shape.cornerLabels[modelgen::kTopRight] = "Corner";
    return shape;
}

modelgen::ModelShape Plate(double x0, double x1, double y0, double y1, int cellsX, int cellsY) {
    return Labelled(modelcheck::Rectangle(x0, x1, y0, y1, cellsX, cellsY));
}

// Left at 1.4, right at 0.2 (the value the window gives the corner on it),
// conductivity 2, no source: the temperature falls linearly from left to
// right, and the insulated sides run along the gradient.
const char* kLeftToRight =
    "model Teplo1_1.mod\n"
    "block  Plate  conductivity 2\n"
    "edge   Left   temperature 1.4\n"
    "edge   Right  temperature 0.2\n"
    "vertex Corner temperature 7\n";
constexpr double kLeftTemperature = 1.4, kRightTemperature = 0.2, kConductivity = 2;

class RealModelsTest : public fieldtab::testing::StandInWindowTest {
  protected:
    // A problem folder with the model, the problem file and the converter,
    // and a new window whose package finds its problems there. Runs the node
    // task and gives its records.
    std::vector<Record> RunNodeTask(const QString& name, const modelgen::ModelShape& shape,
                                    const char* problem) {
        const QString folder = base_.path() + QLatin1Char('/') + name;
        folder_ = folder;
        EXPECT_TRUE(QDir().mkpath(folder));
        modelgen::WriteModelFile(shape, (folder + Module1::kModelFileName).toStdString());
        QFile problemFile(folder + QStringLiteral("/teplo1.pbm"));
        EXPECT_TRUE(problemFile.open(QIODevice::WriteOnly));
        problemFile.write(problem);
        problemFile.close();
        EXPECT_TRUE(QFile::copy(QStringLiteral(FIELDTAB_BUILD_DIR "/converter/Meshdump"),
                                folder + Module1::kConverterProgram));
        qputenv("VELTREX_PROBLEMS", folder.toLocal8Bit());
        form_.reset();  // one window at a time, as the program has
        MakeForm();
        form_->show();
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(endings_.isEmpty());
        EXPECT_EQ(form_->Label1->text(), kFinished);
        return ReadRecords(folder + Module1::kNodeResultFileName);
    }

    // One record per node, in node order, at the node as the converter prints it.
    void ExpectOneRecordPerNode(const std::vector<Record>& records,
                                const modelgen::ExpectedMesh& mesh) {
        ASSERT_EQ(records.size(), mesh.nodes.size());
        for (std::size_t n = 0; n < records.size(); ++n) {
            ASSERT_EQ(records[n][0], FiveDigits(mesh.nodes[n].x)) << "node " << n;
            ASSERT_EQ(records[n][1], FiveDigits(mesh.nodes[n].y)) << "node " << n;
        }
    }

    QString folder_;
};

// The rounding that the stand-in allows around a point of the node table: a
// point just outside is evaluated at most this far away, on the mesh.
double Reach(double x, double y, const modelgen::ExpectedMesh& mesh) {
    float largest = 0;
    for (const auto& node : mesh.nodes)
        largest = std::max({largest, std::fabs(node.x), std::fabs(node.y)});
    const double stored = veltrex::TriangleLocator::kStoredRelativeError * largest;
    const double ax = veltrex::TriangleLocator::kPrintedRelativeError * std::fabs(x) + stored;
    const double ay = veltrex::TriangleLocator::kPrintedRelativeError * std::fabs(y) + stored;
    return std::sqrt(veltrex::TriangleLocator::kReachSquared) * std::max(ax, ay);
}

// Linear triangles hold a linear temperature exactly, so every record must
// give the closed form at the point where it was evaluated, which is its own
// point or, just outside the mesh, a point within reach of it.
TEST_F(RealModelsTest, ALinearFieldComesOutExactlyAtEveryNodeOfTurnedAndDistantPlates) {
    struct Case {
        const char* name;
        modelgen::ModelShape shape;
        double length;                  // from the left side to the right
        double originX, originY;        // the lower left corner, placed
        double directionX, directionY;  // unit vector from left to right
    };
    modelgen::ModelShape turned = Plate(0, 2, 0, 1, 14, 9);
    turned.blocksX = 2;
    turned.rotation = 0.3;
    turned.shiftX = 1.3;
    turned.shiftY = -0.7;
    modelgen::ModelShape distant = Plate(1000.7, 1001.7, 0, 1, 9, 7);
    modelgen::ModelShape both = Plate(-2.5, 1.5, 0.25, 0.75, 20, 4);
    both.rotation = -2.1;
    both.rotationCenterX = -1;
    both.rotationCenterY = 0.5;
    both.shiftX = 350.125;
    both.shiftY = -1200.5;
    auto placed = [](const modelgen::ModelShape& s, double x, double y) {
        return modelgen::PlacedPoint(s, x, y);
    };
    const Case cases[] = {
        {"turned", turned, 2, 1.3, -0.7, std::cos(0.3), std::sin(0.3)},
        {"distant", distant, 1, 1000.7, 0, 1, 0},
        {"turned far away", both, 4, placed(both, -2.5, 0.25)[0], placed(both, -2.5, 0.25)[1],
         std::cos(-2.1), std::sin(-2.1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Record> records = RunNodeTask(c.name, c.shape, kLeftToRight);
        const modelgen::ExpectedMesh mesh = modelgen::ExpectedMeshOf(c.shape);
        ExpectOneRecordPerNode(records, mesh);
        if (::testing::Test::HasFatalFailure()) return;
        const double slope = (kRightTemperature - kLeftTemperature) / c.length;
        auto exact = [&](double x, double y) {
            return kLeftTemperature +
                   slope * ((x - c.originX) * c.directionX + (y - c.originY) * c.directionY);
        };
        float magnitude = 0;
        for (const auto& node : mesh.nodes)
            magnitude = std::max({magnitude, std::fabs(node.x), std::fabs(node.y)});
        const double cell =
            std::min((c.shape.x1 - c.shape.x0) / (c.shape.blocksX * c.shape.cellsX),
                     (c.shape.y1 - c.shape.y0) / (c.shape.blocksY * c.shape.cellsY));
        for (std::size_t n = 0; n < records.size(); ++n) {
            const Record& r = records[n];
            const double reach = Reach(r[0], r[1], mesh);
            EXPECT_NEAR(r[2], exact(r[0], r[1]), std::fabs(slope) * reach + 1e-9)
                << "node " << n << " at (" << r[0] << ", " << r[1] << ")";
            // The flux -k grad T is the same everywhere.
            // The flux -k grad T is the same everywhere, but for the nodes'
            // rounding to float, relative to the cells' size.
            const double flux = kConductivity * std::fabs(slope);
            const double tolerance = 8 * FLT_EPSILON * magnitude / cell * flux;
            EXPECT_NEAR(r[3], -kConductivity * slope * c.directionX, tolerance) << "node " << n;
            EXPECT_NEAR(r[4], -kConductivity * slope * c.directionY, tolerance) << "node " << n;
        }
    }
}

// On an annulus with fixed temperatures on its two arcs and insulated rays,
// T = A + B ln r. The mesh's straight sides only approach the arcs, so the
// temperatures are off by the discretisation error, which must shrink about
// fourfold when the cells halve. Each record is compared with T at its own
// point; a point of the node table just outside the mesh is evaluated on the
// mesh, within reach, which adds at most |grad T| times the reach.
TEST_F(RealModelsTest, TheRadialSolutionOfAnAnnulusSectorIsApproachedAsTheMeshIsRefined) {
    const double r0 = 0.5, r1 = 2, inner = 1;  // the outer arc holds the corner's 0.2
    const char* problem =
        "model Teplo1_1.mod\n"
        "block  Plate  conductivity 0.75\n"
        "edge   Left   temperature 1\n"
        "edge   Right  temperature 0.2\n"
        "vertex Corner temperature 1\n";
    const double centreX = 3.1, centreY = -1.7;
    auto sector = [&](int cellsX, int cellsY) {
        modelgen::ModelShape shape = Plate(0, 1, 0, 1, cellsX, cellsY);
        shape.blocksX = 2;
        shape.annulus = modelgen::AnnulusSector{r0, r1, 0.3, 1.8};
        // Turned about the centre of the circles, then moved.
        shape.rotation = 0.4;
        shape.shiftX = centreX;
        shape.shiftY = centreY;
        return shape;
    };
    const double b = (kRightTemperature - inner) / std::log(r1 / r0);
    auto exact = [&](double x, double y) {
        return inner + b * std::log(std::hypot(x - centreX, y - centreY) / r0);
    };
    const double steepest = std::fabs(b) / r0;  // |grad T| = |B| / r
    std::vector<double> worst;
    for (int refinement : {1, 2, 4}) {
        SCOPED_TRACE(refinement);
        const modelgen::ModelShape shape = sector(3 * refinement, 8 * refinement);
        const std::vector<Record> records =
            RunNodeTask(QStringLiteral("annulus%1").arg(refinement), shape, problem);
        const modelgen::ExpectedMesh mesh = modelgen::ExpectedMeshOf(shape);
        ExpectOneRecordPerNode(records, mesh);
        if (::testing::Test::HasFatalFailure()) return;
        std::vector<char> onSide(records.size(), 0);
        for (const auto& side : mesh.sideNodes)
            for (std::int32_t n : side) onSide[n] = 1;
        double interior = 0;
        for (std::size_t n = 0; n < records.size(); ++n) {
            if (!onSide[n])
                interior = std::max(interior,
                                    std::fabs(records[n][2] - exact(records[n][0], records[n][1])));
        }
        for (std::size_t n = 0; n < records.size(); ++n) {
            const Record& r = records[n];
            EXPECT_NEAR(r[2], exact(r[0], r[1]),
                        2 * interior + steepest * Reach(r[0], r[1], mesh) + 1e-6)
                << "node " << n << " at (" << r[0] << ", " << r[1] << ")";
        }
        worst.push_back(interior);
        RecordProperty("max_interior_error_" + std::to_string(refinement),
                       std::to_string(interior));
    }
    ASSERT_EQ(worst.size(), 3u);
    EXPECT_LT(worst[0], 0.02 * (inner - kRightTemperature)) << worst[0];
    EXPECT_LT(worst[1], worst[0] / 3) << worst[0] << " then " << worst[1];
    EXPECT_LT(worst[2], worst[1] / 3) << worst[1] << " then " << worst[2];
}

// The linear finite-element solution of -k lap T = q on the generated mesh,
// solved here on its own: the nodes at the model file's 32-bit coordinates,
// the nodes of `fixedNodes` held at their temperature, every other side
// insulated. Independent of the package: its own assembly and a dense solve.
std::vector<double> SolveOnTheModelsCoordinates(const modelgen::ExpectedMesh& mesh,
                                                double conductivity, double source,
                                                const std::vector<std::pair<int, double>>& fixed) {
    const int n = static_cast<int>(mesh.nodes.size());
    Eigen::MatrixXd stiffness = Eigen::MatrixXd::Zero(n, n);
    Eigen::VectorXd load = Eigen::VectorXd::Zero(n);
    for (const auto& triangle : mesh.triangles) {
        double x[3], y[3];
        for (int c = 0; c < 3; ++c) {
            x[c] = mesh.nodes[triangle.nodes[c]].x;
            y[c] = mesh.nodes[triangle.nodes[c]].y;
        }
        const double area2 = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        double bx[3], by[3];
        for (int c = 0; c < 3; ++c) {
            const int a = (c + 1) % 3, b = (c + 2) % 3;
            bx[c] = y[a] - y[b];
            by[c] = x[b] - x[a];
        }
        for (int i = 0; i < 3; ++i) {
            load[triangle.nodes[i]] += source * area2 / 6;
            for (int j = 0; j < 3; ++j)
                stiffness(triangle.nodes[i], triangle.nodes[j]) +=
                    conductivity * (bx[i] * bx[j] + by[i] * by[j]) / (2 * area2);
        }
    }
    std::vector<double> temperature(n, 0);
    std::vector<char> isFixed(n, 0);
    for (const auto& [node, value] : fixed) {
        isFixed[node] = 1;
        temperature[node] = value;
    }
    std::vector<int> free;
    for (int i = 0; i < n; ++i)
        if (!isFixed[i]) free.push_back(i);
    const int m = static_cast<int>(free.size());
    Eigen::MatrixXd a(m, m);
    Eigen::VectorXd b(m);
    for (int i = 0; i < m; ++i) {
        b[i] = load[free[i]];
        for (int j = 0; j < n; ++j)
            if (isFixed[j]) b[i] -= stiffness(free[i], j) * temperature[j];
        for (int j = 0; j < m; ++j) a(i, j) = stiffness(free[i], free[j]);
    }
    const Eigen::VectorXd solved = a.ldlt().solve(b);
    for (int i = 0; i < m; ++i) temperature[free[i]] = solved[i];
    return temperature;
}

// A plate 0.2 x 0.1 a thousand units from the origin: its node table prints
// five significant digits, which round its 231 nodes to 33 points. Each
// record must still hold its own node's temperature, that of an independent
// solve on the model file's own coordinates, while keeping the coordinates
// the node table prints.
TEST_F(RealModelsTest, EveryNodeOfAFarPlateGetsItsOwnValuesThoughItsPrintedPointsCoincide) {
    const modelgen::ModelShape shape = Plate(1000, 1000.2, 0, 0.1, 20, 10);
    const char* problem =
        "model Teplo1_1.mod\n"
        "block  Plate  conductivity 1 source 2\n"
        "edge   Left   temperature 0\n"
        "vertex Corner temperature 1\n";
    const std::vector<Record> records = RunNodeTask(QStringLiteral("far"), shape, problem);
    const modelgen::ExpectedMesh mesh = modelgen::ExpectedMeshOf(shape);
    ExpectOneRecordPerNode(records, mesh);
    if (::testing::Test::HasFatalFailure()) return;

    std::set<std::pair<double, double>> printed;
    for (const Record& r : records) printed.insert({r[0], r[1]});
    ASSERT_LT(printed.size(), records.size() / 3) << "the printed points must coincide here";

    std::vector<std::pair<int, double>> fixed;
    for (std::int32_t node : mesh.sideNodes[modelgen::kLeft]) fixed.push_back({node, 0});
    int corner = -1;
    for (const auto& label : mesh.vertexLabels)
        if (mesh.labelNames[label.label] == "Corner") corner = label.node;
    ASSERT_GE(corner, 0);
    fixed.push_back({corner, 0.2});
    const std::vector<double> exact = SolveOnTheModelsCoordinates(mesh, 1, 2, fixed);
    const auto [low, high] = std::minmax_element(exact.begin(), exact.end());
    const double range = *high - *low;
    ASSERT_GT(range, 0.1);
    for (std::size_t n = 0; n < records.size(); ++n)
        EXPECT_NEAR(records[n][2], exact[n], 1e-10 * range)
            << "node " << n << " at (" << mesh.nodes[n].x << ", " << mesh.nodes[n].y << ")";
}

// The cases of "Задача не может быть решена" a user meets: the box keeps its
// text, and its details give the package's reason, for each task.
TEST_F(RealModelsTest, EveryRefusalOfAProblemShowsThePackagesReason) {
    // Two blocks, Foam on the left and Steel on the right; "Corner" is the right side.
    modelgen::ModelShape shape = modelcheck::Rectangle(0, 2, 0, 1, 4, 4);
    shape.blocksX = 2;
    shape.blockLabelList = {"Foam", "Steel"};
    shape.sideLabels = {"Bottom", "Corner", "Top", "Left"};
    struct Case {
        const char* name;
        const char* problem;
        const char* reasonWord;  // a word the reason must hold
    };
    const Case cases[] = {
        {"convection of 1e-16 alone",
         "block Foam conductivity 1\nblock Steel conductivity 1\n"
         "edge Corner convection 1e-16 0\n",
         "weakly"},
        {"a flux edge only",
         "block Foam conductivity 1\nblock Steel conductivity 1\nedge Corner flux 1\n",
         "fixed temperature"},
        {"a block without data", "block Foam conductivity 1\nedge Corner temperature 1\n", "Steel"},
        // 10^12 apart is answered now, to 10^-8 of the range (the refinement
        // of the verdict); 10^16 leaves nothing for any solver to show.
        {"conductivities 1e16 apart",
         "block Foam conductivity 1\nblock Steel conductivity 1e16\n"
         "edge Left temperature 0\nedge Corner flux 1\n",
         "conductivities"},
    };
    const QString folder = base_.path() + QStringLiteral("/refused");
    ASSERT_TRUE(QDir().mkpath(folder));
    modelgen::WriteModelFile(shape, (folder + Module1::kModelFileName).toStdString());
    ASSERT_TRUE(QFile::copy(QStringLiteral(FIELDTAB_BUILD_DIR "/converter/Meshdump"),
                            folder + Module1::kConverterProgram));
    qputenv("VELTREX_PROBLEMS", folder.toLocal8Bit());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile problemFile(folder + QStringLiteral("/teplo1.pbm"));
        ASSERT_TRUE(problemFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        problemFile.write(QByteArray("model Teplo1_1.mod\n") + c.problem);
        problemFile.close();
        form_.reset();
        MakeForm();
        QStringList details;
        form_->Context().SetDetailedMessageFunction(
            [&](const QString& text, const QString& reason) {
                messages_ << text;
                details << reason;
            });
        form_->show();
        for (QPushButton* button : {form_->Command2, form_->Command1}) {
            messages_.clear();
            details.clear();
            fieldtab::testing::ClickAndWait(*form_, button);
            ASSERT_EQ(messages_, QStringList{QStringLiteral("Задача не может быть решена")});
            ASSERT_EQ(details.size(), 1);
            EXPECT_TRUE(details[0].contains(QLatin1String(c.reasonWord)))
                << details[0].toStdString();
            EXPECT_TRUE(endings_.isEmpty());
        }
    }
}

}  // namespace
