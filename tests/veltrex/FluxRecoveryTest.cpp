// The recovered heat flux: exact for linear fields on every kind of mesh, of
// second order for smooth ones, one value per block at a block interface,
// and the same at a point however the point is reached.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/Automation.h"
#include "converter/ReadSequence.h"
#include "converter/TextOutput.h"
#include "tests/veltrex/StandInFixture.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SinePlate.h"
#include "testsupport/SolveHelpers.h"
#include "veltrex/FluxRecovery.h"
#include "veltrex/StandIn.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A plate of PlateMesh turned by angle about the origin and moved by shift,
// optionally cut down to its first triangles.
struct MeshCase {
    const char* name;
    PlateShape plate;
    double angle = 0;
    double shiftX = 0, shiftY = 0;
    int keepTriangles = -1;  // all
};

meshdump::MeshTables MakeCase(const MeshCase& c) {
    meshdump::MeshTables tables = MakePlate(c.plate);
    const double cs = std::cos(c.angle), sn = std::sin(c.angle);
    for (int i = 0; i < tables.numNodes; ++i) {
        const double x = tables.nodes[i].x, y = tables.nodes[i].y;
        tables.nodes[i] = {c.shiftX + cs * x - sn * y, c.shiftY + sn * x + cs * y};
    }
    if (c.keepTriangles >= 0) tables.numTriangles = c.keepTriangles;
    return tables;
}

// Nodes on the rim of the plate, in PlateMesh's numbering.
std::vector<char> RimNodes(const PlateShape& shape) {
    std::vector<char> rim(static_cast<std::size_t>((shape.columns + 1) * (shape.rows + 1)), 0);
    for (int j = 0; j <= shape.rows; ++j)
        for (int i = 0; i <= shape.columns; ++i)
            if (i == 0 || j == 0 || i == shape.columns || j == shape.rows)
                rim[static_cast<std::size_t>(PlateNode(shape, i, j))] = 1;
    return rim;
}

// Conductivities of PlateMesh's labels: the two blocks differ.
std::vector<double> Conductivities() {
    std::vector<double> k(kLabelCount, kNaN);
    k[kPlate] = 2.5;
    k[kPlate2] = 0.4;
    return k;
}

const MeshCase kMeshCases[] = {
    {"Jittered", {12, 6, 2, 1, -1, 0.3, 3}},
    {"Rotated", {10, 7, 2, 1, -1, 0.25, 4}, 0.7},
    {"FarFromTheOrigin", {10, 5, 2, 1, -1, 0.25, 5}, 0, 1000.7, -2000.3},
    {"RotatedAndFar", {9, 6, 1.5, 1, -1, 0.2, 6}, -2.1, 1000.7, 1000.7},
    {"Thin", {40, 4, 20, 0.02, -1, 0.2, 7}},
    {"ThinRotatedAndFar", {40, 3, 20, 0.02, -1, 0.2, 8}, 0.3, 1000.7, 3.5},
    {"TwoBlocks", {8, 4, 2, 1, 4, 0.3, 9}},
    {"OneRowOfSquares", {6, 1, 3, 0.5, -1, 0, 1}},
    {"OneTriangle", {1, 1, 1, 1, -1, 0, 1}, 0.4, 5, 5, 1},
    {"TwoTriangles", {1, 1, 1, 1, -1, 0, 1}, 0, 1000.7, 1000.7},
};

class LinearField : public ::testing::TestWithParam<MeshCase> {};

// T = a + b x + c y has the flux -k (b, c) in every triangle, which the fits
// and every boundary rule must give back exactly: at every node of each of its
// labels and at points anywhere in the mesh, with or without fixed
// temperatures on the rim.
TEST_P(LinearField, GivesItsConstantFluxEverywhere) {
    const MeshCase& c = GetParam();
    const Mesh mesh = MakeMesh(MakeCase(c), "linear.mod");
    const double b = 0.7, cy = -1.9;
    std::vector<double> temperature(static_cast<std::size_t>(mesh.tables.numNodes));
    double largest = 0;
    for (std::size_t i = 0; i < temperature.size(); ++i) {
        temperature[i] = 3 + b * mesh.tables.nodes[i].x + cy * mesh.tables.nodes[i].y;
        largest = std::max(largest, std::abs(temperature[i]));
    }
    // The element gradients carry the rounding of the temperatures over the
    // smallest side.
    double side = std::numeric_limits<double>::infinity();
    for (int t = 0; t < mesh.tables.numTriangles; ++t)
        for (int k = 0; k < 3; ++k) {
            const auto& p = mesh.tables.nodes[mesh.tables.triangles[t].nodes[k]];
            const auto& q = mesh.tables.nodes[mesh.tables.triangles[t].nodes[(k + 1) % 3]];
            side = std::min(side, std::hypot(q.x - p.x, q.y - p.y));
        }
    const double tolerance = 2.5 * (1e-10 + 1e-12 * largest / side);

    const std::vector<double> k = Conductivities();
    std::vector<double> rimFixed(temperature.size(), kNaN);
    const std::vector<char> rim = RimNodes(c.plate);
    for (std::size_t i = 0; i < temperature.size(); ++i)
        if (rim[i]) rimFixed[i] = temperature[i];

    for (const std::vector<double>* fixed :
         {&rimFixed, static_cast<std::vector<double>*>(nullptr)}) {
        SCOPED_TRACE(fixed ? "fixed rim" : "no fixed temperatures");
        const RecoveredFlux flux(mesh, temperature, k, fixed ? *fixed : std::vector<double>());
        std::size_t values = 0;
        for (int node = 0; node < mesh.tables.numNodes; ++node)
            for (int label : {kPlate, kPlate2}) {
                RecoveredFlux::Vector value;
                if (!flux.AtNode(node, label, &value)) continue;
                ++values;
                EXPECT_NEAR(value.x, -k[label] * b, tolerance) << "node " << node;
                EXPECT_NEAR(value.y, -k[label] * cy, tolerance) << "node " << node;
            }
        EXPECT_EQ(values, flux.GetCounts().values);
        if (fixed)
            EXPECT_GT(flux.GetCounts().fixedEdges, 0u);
        else
            EXPECT_EQ(flux.GetCounts().fixedEdges, 0u);
        EXPECT_GE(values, static_cast<std::size_t>(std::min(3, mesh.tables.numNodes)));

        const TriangleLocator locator(mesh);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> share(0, 1);
        for (int i = 0; i < 200; ++i) {
            const int t = static_cast<int>(share(random) * mesh.tables.numTriangles) %
                          mesh.tables.numTriangles;
            double w0 = share(random), w1 = share(random);
            if (w0 + w1 > 1) w0 = 1 - w0, w1 = 1 - w1;
            const auto& n = mesh.tables.triangles[t].nodes;
            const auto &p = mesh.tables.nodes[n[0]], &q = mesh.tables.nodes[n[1]],
                       &r = mesh.tables.nodes[n[2]];
            const double x = p.x + w0 * (q.x - p.x) + w1 * (r.x - p.x);
            const double y = p.y + w0 * (q.y - p.y) + w1 * (r.y - p.y);
            Barycentric where;
            const int found = locator.Find(x, y, &where);
            ASSERT_GE(found, 0) << x << ", " << y;
            const double kFound = k[mesh.tables.triangles[found].label];
            const RecoveredFlux::Vector value = flux.InTriangle(mesh, found, where);
            EXPECT_NEAR(value.x, -kFound * b, tolerance) << x << ", " << y;
            EXPECT_NEAR(value.y, -kFound * cy, tolerance) << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, LinearField, ::testing::ValuesIn(kMeshCases),
                         [](const auto& info) { return std::string(info.param.name); });

const MeshCase& CaseNamed(const std::string& name) {
    for (const MeshCase& c : kMeshCases)
        if (c.name == name) return c;
    throw std::logic_error("no mesh case " + name);
}

// The meshes of the linear fields take each of the rules for the boundary.
TEST(LinearField, MeshesTakeEveryRuleForTheBoundary) {
    const struct {
        const MeshCase& mesh;
        std::size_t RecoveredFlux::Counts::*rule;
    } cases[] = {
        // No node closes its patch: fits over patches widened by the neighbours'.
        {CaseNamed("OneRowOfSquares"), &RecoveredFlux::Counts::widerPatch},
        // A single triangle: no fit at all, the triangle's own gradient.
        {CaseNamed("OneTriangle"), &RecoveredFlux::Counts::averaged},
        // Interior nodes: the boundary takes their fits.
        {CaseNamed("Jittered"), &RecoveredFlux::Counts::neighbours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mesh.name);
        const Mesh mesh = MakeMesh(MakeCase(c.mesh), "small.mod");
        std::vector<double> temperature;
        for (int i = 0; i < mesh.tables.numNodes; ++i)
            temperature.push_back(1 - 2 * mesh.tables.nodes[i].x + 0.5 * mesh.tables.nodes[i].y);
        const RecoveredFlux flux(mesh, temperature, Conductivities());
        EXPECT_GT(flux.GetCounts().*c.rule, 0u);
        const auto& counts = flux.GetCounts();
        EXPECT_EQ(counts.ownPatch + counts.neighbours + counts.widerPatch + counts.averaged,
                  counts.values);
    }
}

TEST(RecoveredFlux, RefusesTablesThatDoNotFitTheMesh) {
    const Mesh mesh = MakeMesh(MakePlate({2, 1, 2, 1, -1, 0, 1}), "plate.mod");
    const std::vector<double> six(6, 1.0), five(5, 1.0);
    EXPECT_THROW(RecoveredFlux(mesh, five, Conductivities()), std::invalid_argument);
    EXPECT_THROW(RecoveredFlux(mesh, six, Conductivities(), five), std::invalid_argument);
    EXPECT_THROW(RecoveredFlux(mesh, six, std::vector<double>()), std::out_of_range);
    const RecoveredFlux flux(mesh, six, Conductivities(), six);
    RecoveredFlux::Vector value;
    EXPECT_TRUE(flux.AtNode(0, kPlate, &value));
    EXPECT_FALSE(flux.AtNode(0, kPlate2, &value));
    EXPECT_FALSE(flux.AtNode(-1, kPlate, &value));
    EXPECT_FALSE(flux.AtNode(6, kPlate, &value));
}

// The plate of columns x rows squares, turned and moved far from the origin;
// fields are given in coordinates relative to its corner.
constexpr double kPlateX = 1000.7, kPlateY = 20;
Mesh SmoothPlate(int columns, int rows, double jitter) {
    PlateShape shape{columns, rows, 2, 1, -1, jitter, 2};
    return MakeMesh(MakeCase({"", shape, 0.3, kPlateX, kPlateY}), "smooth.mod");
}

template <class Field, class Gradient>
double ElementGradientError(int columns, int rows, Field field, Gradient gradient) {
    const Mesh mesh = SmoothPlate(columns, rows, 0);
    double error = 0;
    for (int t = 0; t < mesh.tables.numTriangles; ++t) {
        const auto& n = mesh.tables.triangles[t].nodes;
        const auto &a = mesh.tables.nodes[n[0]], &b = mesh.tables.nodes[n[1]],
                   &c = mesh.tables.nodes[n[2]];
        const double ta = field(a.x - kPlateX, a.y - kPlateY),
                     tb = field(b.x - kPlateX, b.y - kPlateY),
                     tc = field(c.x - kPlateX, c.y - kPlateY);
        const double area2 = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        const double gx = (ta * (b.y - c.y) + tb * (c.y - a.y) + tc * (a.y - b.y)) / area2;
        const double gy = (ta * (c.x - b.x) + tb * (a.x - c.x) + tc * (b.x - a.x)) / area2;
        for (const auto* p : {&a, &b, &c}) {
            auto [ex, ey] = gradient(p->x - kPlateX, p->y - kPlateY);
            error = std::max(error, std::hypot(gx - ex, gy - ey));
        }
    }
    return error;
}

// Max |recovered - exact| of the gradient over all nodes, the boundary ones
// included, for the nodal values of field on the plate.
template <class Field, class Gradient>
double NodalGradientError(int columns, int rows, double jitter, Field field, Gradient gradient) {
    const Mesh mesh = SmoothPlate(columns, rows, jitter);
    std::vector<double> temperature;
    for (int i = 0; i < mesh.tables.numNodes; ++i)
        temperature.push_back(
            field(mesh.tables.nodes[i].x - kPlateX, mesh.tables.nodes[i].y - kPlateY));
    std::vector<double> k(kLabelCount, 1.0);
    const RecoveredFlux flux(mesh, temperature, k);
    double error = 0;
    for (int i = 0; i < mesh.tables.numNodes; ++i) {
        RecoveredFlux::Vector value;
        if (!flux.AtNode(i, kPlate, &value)) ADD_FAILURE() << "node " << i << " has no value";
        auto [gx, gy] =
            gradient(mesh.tables.nodes[i].x - kPlateX, mesh.tables.nodes[i].y - kPlateY);
        error = std::max(error, std::hypot(value.x + gx, value.y + gy));
    }
    return error;
}

// A quadratic field: its element gradients are off by O(h), but on a
// structured mesh every patch is symmetric about its node, the errors cancel
// in the fit, and the recovery gives the gradient back exactly, at the
// boundary nodes too, however the mesh is turned and moved.
TEST(QuadraticField, IsRecoveredExactlyOnAStructuredMesh) {
    const auto field = [](double x, double y) {
        return 0.3 * x * x - 0.7 * x * y + 0.45 * y * y + 0.2 * x - y;
    };
    const auto gradient = [](double x, double y) {
        return std::pair{0.6 * x - 0.7 * y + 0.2, -0.7 * x + 0.9 * y - 1};
    };
    for (int rows : {2, 5, 16}) {
        // The element gradients' error, for scale: the exactness is no accident.
        EXPECT_GT(ElementGradientError(2 * rows, rows, field, gradient), 0.01 / rows);
        EXPECT_LT(NodalGradientError(2 * rows, rows, 0, field, gradient), 1e-9) << rows << " rows";
    }
}

// A smooth field that no quadratic matches converges at second order on the
// structured mesh, at the boundary nodes too, where the element gradient
// converges at first.
TEST(SmoothField, ConvergesAtSecondOrderOnAStructuredMesh) {
    const auto field = [](double x, double y) {
        return std::sin(1.3 * x + 0.4) * std::exp(0.7 * y);
    };
    const auto gradient = [](double x, double y) {
        return std::pair{1.3 * std::cos(1.3 * x + 0.4) * std::exp(0.7 * y),
                         0.7 * std::sin(1.3 * x + 0.4) * std::exp(0.7 * y)};
    };
    double previous = 0;
    for (int rows : {8, 16, 32, 64}) {
        const double error = NodalGradientError(2 * rows, rows, 0, field, gradient);
        if (previous > 0) {
            const double rate = std::log2(previous / error);
            std::printf("smooth field, h = 1/%d: nodal gradient error %.3e, rate %.2f\n", rows,
                        error, rate);
            EXPECT_GT(rate, 1.8) << "to h = 1/" << rows;
        }
        previous = error;
    }
}

// The accuracy of the recovered flux, on coarser meshes than the bench: on jittered
// 2 x 1 plates with -2.5 div grad T = 0.2 and T = 0 on the rim, the error at
// the grid task's points falls at least twice when h is halved, and is far
// below that of the element gradient (bench/veltrex/FluxAccuracyBench.cpp
// measures down to h = 0.005).
TEST(SinePlateFlux, FallsAtLeastTwiceWhenTheStepIsHalved) {
    const SinePlate exact(2, 1, 2.5, 0.2);
    for (unsigned seed : {1u, 2u, 3u}) {
        PlateErrors coarse, fine;
        for (auto [rows, errors] : {std::pair{25, &coarse}, std::pair{50, &fine}}) {
            PlateShape shape{2 * rows, rows, 2, 1, -1, 0.2, seed};
            *errors = MeasurePlate(exact, shape);
        }
        std::printf("seed %u: flux error %.3f%% at h = 0.04, %.3f%% at h = 0.02 (element %.2f%%)\n",
                    seed, 100 * coarse.flux, 100 * fine.flux, 100 * fine.elementFlux);
        EXPECT_GE(coarse.flux / fine.flux, 2) << "seed " << seed;
        EXPECT_LT(fine.flux, 0.01) << "seed " << seed;
        EXPECT_LT(fine.flux, fine.elementFlux / 5) << "seed " << seed;
        // The temperature is the solver's, second order.
        EXPECT_GT(coarse.temperature / fine.temperature, 3.5) << "seed " << seed;
    }
}

// Where blocks of different conductivity meet, the gradient jumps; each block
// recovers over its own triangles, so with a field linear in each block both
// keep their exact flux up to the interface, and an interface node holds one
// value per block.
struct TwoBlockCase {
    const char* name;
    const char* problem;
    RecoveredFlux::Vector left, right;  // exact flux in Plate (x < 1) and Plate2
};

const TwoBlockCase kTwoBlockCases[] = {
    // In series, T = 0 on the left, 1 on the right: slopes 3/4 and 1/4, the
    // flux the same; a recovery across the interface would mix the slopes.
    {"InSeries",
     "model m\nblock Plate conductivity 1\nblock Plate2 conductivity 3\n"
     "edge Left temperature 0\nedge Right temperature 1\n",
     {-0.75, 0},
     {-0.75, 0}},
    // Side by side, T = 2 y: the flux along the interface jumps from -2 to -6.
    {"SideBySide",
     "model m\nblock Plate conductivity 1\nblock Plate2 conductivity 3\n"
     "edge Bottom temperature 0\nedge Top temperature 2\n",
     {0, -2},
     {0, -6}},
};

class TwoBlocks : public ::testing::TestWithParam<TwoBlockCase> {};

TEST_P(TwoBlocks, KeepTheJumpAtTheInterface) {
    const TwoBlockCase& c = GetParam();
    const PlateShape shape{8, 4, 2, 1, 4, 0.3, 16};
    SolvedMesh solved = SolveOnMesh(MakePlate(shape), c.problem);
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    HeatProblem problem;
    ASSERT_FALSE(solved.binding->MakeHeatProblem(solved.definition, problem));
    auto solution =
        std::make_shared<const Solution>(solved.mesh, solved.outcome.temperature,
                                         solved.binding->LabelConductivity(solved.definition),
                                         problem, RecoveredFlux::Extent::kEveryNode);
    const double tolerance = 1e-10;
    // Two values at the interface nodes, one everywhere else.
    EXPECT_EQ(solution->Flux().GetCounts().values,
              static_cast<std::size_t>((shape.columns + 2) * (shape.rows + 1)));

    for (int j = 0; j <= shape.rows; ++j) {
        RecoveredFlux::Vector left, right;
        const int node = PlateNode(shape, shape.secondBlockFrom, j);
        ASSERT_TRUE(solution->Flux().AtNode(node, kPlate, &left));
        ASSERT_TRUE(solution->Flux().AtNode(node, kPlate2, &right));
        EXPECT_NEAR(left.x, c.left.x, tolerance) << "node " << node;
        EXPECT_NEAR(left.y, c.left.y, tolerance) << "node " << node;
        EXPECT_NEAR(right.x, c.right.x, tolerance) << "node " << node;
        EXPECT_NEAR(right.y, c.right.y, tolerance) << "node " << node;
    }

    const Mesh& mesh = solved.mesh->GetMesh();
    for (double y = 0; y <= 1; y += 0.05) {
        for (double dx : {-1e-3, -1e-7, 1e-7, 1e-3}) {
            const SolvedMesh::Values v = solved.At(1 + dx, y);
            const RecoveredFlux::Vector& expected = dx < 0 ? c.left : c.right;
            EXPECT_NEAR(v.fluxX, expected.x, tolerance) << 1 + dx << ", " << y;
            EXPECT_NEAR(v.fluxY, expected.y, tolerance) << 1 + dx << ", " << y;
        }
        // On the line itself: the block of the first triangle in the mesh's
        // table that holds the point.
        int first = -1;
        for (int t = 0; t < mesh.tables.numTriangles && first < 0; ++t) {
            const auto& n = mesh.tables.triangles[t].nodes;
            const auto &a = mesh.tables.nodes[n[0]], &b = mesh.tables.nodes[n[1]],
                       &d = mesh.tables.nodes[n[2]];
            const auto side = [&](const meshdump::MeshNode& p, const meshdump::MeshNode& q) {
                return (q.x - p.x) * (y - p.y) - (1 - p.x) * (q.y - p.y);
            };
            if (side(a, b) >= 0 && side(b, d) >= 0 && side(d, a) >= 0) first = t;
        }
        ASSERT_GE(first, 0) << y;
        const RecoveredFlux::Vector& expected =
            mesh.tables.triangles[first].label == kPlate ? c.left : c.right;
        const SolvedMesh::Values v = solved.At(1, y);
        EXPECT_NEAR(v.fluxX, expected.x, tolerance) << "1, " << y;
        EXPECT_NEAR(v.fluxY, expected.y, tolerance) << "1, " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoBlocks, ::testing::ValuesIn(kTwoBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The grid task and the node task of the demo meet at 121 points: the grid's
// running sums and the converter's five-digit node coordinates name the same
// points a hair apart, and may reach them in different triangles. Both must
// give the same temperature and flux there, as must every triangle around.
TEST(DemoFlux, IsTheSameAtAGridPointAndAtTheNodeThere) {
    using namespace automation;
    ::setenv("VELTREX_PROBLEMS", VELTREX_DEMO_DIR, 1);
    RegisterStandIn();
    auto application = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
    auto problem = QueryInterface<SolverProblem>(application->Problems()->Item("teplo1.pbm"));
    ::unsetenv("VELTREX_PROBLEMS");
    auto items = QueryInterface<SolverModel>(problem->GetModel())->Items();
    items->BeginChange(0);
    items->Item("Corner", "0", "0")->SetValue(0.2);
    items->EndChange(0, 0);
    if (problem->FirstStepPending()) problem->RunFirstStep(0);
    problem->RunSecondStep();
    auto results = QueryInterface<SolverResult>(problem->Results());
    struct Values {
        double temperature, fluxX, fluxY;
    };
    const auto at = [&](double x, double y) {
        auto values = results->LocalValues(application->MakePoint(x, y));
        return Values{values->ScalarValue(), values->VectorValue()->X(),
                      values->VectorValue()->Y()};
    };

    // The node table as the converter prints it.
    meshdump::MeshTables tables =
        meshdump::ReadMeshTables((std::string(VELTREX_DEMO_DIR) + "/Teplo1_1.mod").c_str());
    const std::string text = meshdump::FormatMeshTables(tables);
    std::vector<std::pair<double, double>> nodes;
    const char* line = text.c_str();
    for (int i = 0; i < tables.numNodes; ++i) {
        char* end;
        const double x = std::strtod(line, &end);
        const double y = std::strtod(end, &end);
        nodes.push_back({x, y});
        line = std::strchr(end, '\n') + 1;
    }

    int shared = 0;
    double largest = 0, difference = 0;
    for (double y = 0; y <= 1; y += 0.1)
        for (double x = 0; x <= 2; x += 0.2)
            for (auto [nx, ny] : nodes) {
                if (std::abs(nx - x) > 1e-9 || std::abs(ny - y) > 1e-9) continue;
                ++shared;
                const Values grid = at(x, y), node = at(nx, ny);
                largest = std::max(largest, std::hypot(grid.fluxX, grid.fluxY));
                EXPECT_NEAR(grid.temperature, node.temperature, 1e-12) << x << ", " << y;
                difference = std::max(difference,
                                      std::hypot(grid.fluxX - node.fluxX, grid.fluxY - node.fluxY));
                EXPECT_NEAR(grid.fluxX, node.fluxX, 1e-12) << x << ", " << y;
                EXPECT_NEAR(grid.fluxY, node.fluxY, 1e-12) << x << ", " << y;
                // Whichever triangle around the point a query lands in, the
                // flux is the same: the field is continuous.
                for (int k = 0; k < 16; ++k) {
                    const double angle = 2 * std::numbers::pi * (k + 0.5) / 16;
                    const Values near = at(x + 1e-9 * std::cos(angle), y + 1e-9 * std::sin(angle));
                    EXPECT_NEAR(near.fluxX, grid.fluxX, 1e-7) << x << ", " << y << " at " << k;
                    EXPECT_NEAR(near.fluxY, grid.fluxY, 1e-7) << x << ", " << y << " at " << k;
                }
            }
    EXPECT_EQ(shared, 121);
    EXPECT_GT(largest, 0.5);
    EXPECT_LT(difference, 1e-12 * largest);
}
}  // namespace
}  // namespace veltrex::testing
