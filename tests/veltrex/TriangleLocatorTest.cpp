// Point location: every point of the meshed region is found, in a triangle
// that holds it, and no point outside is.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/veltrex/PlateMesh.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex::testing {
namespace {

// Signed distances of (x, y) from the three sides of triangle t; all >= 0 inside.
double DistanceInside(const Mesh& mesh, int t, double x, double y) {
    const auto& tri = mesh.tables.triangles[t];
    double worst = 1e300;
    for (int k = 0; k < 3; ++k) {
        const auto& a = mesh.tables.nodes[tri.nodes[k]];
        const auto& b = mesh.tables.nodes[tri.nodes[(k + 1) % 3]];
        const auto& c = mesh.tables.nodes[tri.nodes[(k + 2) % 3]];
        double side = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        double third = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        worst = std::min(worst, (third > 0 ? side : -side) / std::hypot(b.x - a.x, b.y - a.y));
    }
    return worst;
}

// A jittered plate with a hole: the triangles of some squares are left out.
Mesh PlateWithHole() {
    PlateShape shape{12, 6, 3, 1.5, -1, 0.3, 5};
    meshdump::MeshTables tables = MakePlate(shape);
    int kept = 0;
    for (int t = 0; t < tables.numTriangles; ++t) {
        int square = t / 2, i = square % shape.columns, j = square / shape.columns;
        if (i >= 4 && i < 7 && j >= 2 && j < 4) continue;
        tables.triangles[kept++] = tables.triangles[t];
    }
    tables.numTriangles = kept;
    return MakeMesh(std::move(tables), "hole.mod");
}

TEST(TriangleLocator, AgreesWithAScanOfAllTriangles) {
    Mesh mesh = PlateWithHole();
    TriangleLocator locator(mesh);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> alongX(-0.2, 3.2), alongY(-0.2, 1.7);
    int inside = 0;
    for (int i = 0; i < 20000; ++i) {
        double x = alongX(random), y = alongY(random);
        Barycentric where;
        int found = locator.Find(x, y, &where);
        bool anyHolds = false;
        for (int t = 0; t < mesh.tables.numTriangles && !anyHolds; ++t)
            anyHolds = DistanceInside(mesh, t, x, y) >= 0;
        if (anyHolds) {
            ++inside;
            ASSERT_GE(found, 0) << x << ", " << y;
            EXPECT_GE(DistanceInside(mesh, found, x, y), -locator.Tolerance()) << x << ", " << y;
            EXPECT_NEAR(where.weights[0] + where.weights[1] + where.weights[2], 1, 1e-12);
        } else if (found >= 0) {
            // Only a point within the tolerance of the region may be found.
            EXPECT_GE(DistanceInside(mesh, found, x, y), -locator.Tolerance()) << x << ", " << y;
        }
    }
    EXPECT_GT(inside, 10000);
}

TEST(TriangleLocator, FindsNodesEdgesAndPointsJustOutsideWithinTolerance) {
    Mesh mesh = MakeMesh(MakePlate({8, 4, 2, 1, -1, 0.3, 9}), "plate.mod");
    TriangleLocator locator(mesh);
    const double tolerance = locator.Tolerance();
    EXPECT_DOUBLE_EQ(tolerance, TriangleLocator::kRelativeTolerance * 2);
    for (int node = 0; node < mesh.tables.numNodes; ++node) {
        const auto& p = mesh.tables.nodes[node];
        Barycentric where;
        int t = locator.Find(p.x, p.y, &where);
        ASSERT_GE(t, 0) << "node " << node;
        // The node is one of the triangle's, with all the weight.
        const auto& tri = mesh.tables.triangles[t];
        int k = tri.nodes[0] == node ? 0 : tri.nodes[1] == node ? 1 : 2;
        EXPECT_EQ(tri.nodes[k], node);
        EXPECT_EQ(where.weights[k], 1);
    }
    for (int s = 0; s < mesh.tables.numSegments; ++s) {
        const auto& a = mesh.tables.nodes[mesh.tables.segments[s].nodes[0]];
        const auto& b = mesh.tables.nodes[mesh.tables.segments[s].nodes[1]];
        EXPECT_GE(locator.Find((a.x + b.x) / 2, (a.y + b.y) / 2), 0) << "segment " << s;
    }
    struct Probe {
        double x, y;
        bool found;
    };
    const Probe probes[] = {
        {2 + tolerance / 2, 0.5, true},
        {-tolerance / 2, 0.3, true},
        {1, 1 + tolerance / 2, true},
        {2 + tolerance / 2, 1 + tolerance / 2, true},
        {2 + 3 * tolerance, 0.5, false},
        {1, -3 * tolerance, false},
        {2.001, 0.5, false},
        {-5, -5, false},
        {1e300, 0.5, false},
        {std::nan(""), 0.5, false},
        {0.5, -std::numeric_limits<double>::infinity(), false},
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(locator.Find(probe.x, probe.y) >= 0, probe.found) << probe.x << ", " << probe.y;
}

TEST(TriangleLocator, LongSliversStillLocateCorrectly) {
    // A fan of thin triangles from (0, 0) to the far side: each one's box
    // covers much of the region, so the grid must coarsen to stay small.
    const int fan = 2000;
    meshdump::MeshTables tables;
    tables.numNodes = fan + 2;
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(tables.numNodes);
    tables.nodes[0] = {0, 0};
    for (int i = 0; i <= fan; ++i) tables.nodes[i + 1] = {100, static_cast<double>(i) / fan * 100};
    tables.numTriangles = fan;
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(fan);
    for (int i = 0; i < fan; ++i) tables.triangles[i] = {{0, i + 1, i + 2}, 0};
    tables.numLabelNames = 1;
    tables.labelNames = std::make_unique<meshdump::LabelName[]>(1);
    tables.labelNames[0] = {"Fan"};
    Mesh mesh = MakeMesh(std::move(tables), "fan.mod");
    TriangleLocator locator(mesh);
    EXPECT_LT(static_cast<long>(locator.Columns()) * locator.Rows(), fan);

    std::mt19937 random(4);
    std::uniform_real_distribution<double> along(0, 100);
    for (int i = 0; i < 2000; ++i) {
        double x = along(random), y = along(random);
        int found = locator.Find(x, y);
        if (y <= x) {
            ASSERT_GE(found, 0) << x << ", " << y;
            EXPECT_GE(DistanceInside(mesh, found, x, y), -locator.Tolerance());
        } else if (y > x + 1e-3) {
            EXPECT_LT(found, 0) << x << ", " << y;
        }
    }
}

TEST(TriangleLocator, AMeshWithoutTrianglesHoldsNoPoint) {
    meshdump::MeshTables tables;
    Mesh mesh = MakeMesh(std::move(tables), "empty.mod");
    TriangleLocator locator(mesh);
    EXPECT_EQ(locator.Find(0, 0), -1);
}

}  // namespace
}  // namespace veltrex::testing
