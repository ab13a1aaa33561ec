// Point location: every point of the meshed region is found, in a triangle
// that holds it, and no point outside is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "converter/ReadSequence.h"
#include "tests/modelgen/TestShapes.h"
#include "testsupport/PlateMesh.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/IndexedMesh.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex::testing {
namespace {

using modelcheck::Rectangle;

// Signed distances of (x, y) from the three sides of triangle t; all >= 0 inside.
double DistanceInside(const Mesh& mesh, int t, double x, double y) {
    // Gives the smallest of the three signed distances, so one negative side makes the result
    // negative. For corners (0, 0), (1, 0), (0, 1) and the point (0.25, 0.25) the sides give 0.25,
    // 0.354 and 0.25, and the result is 0.25.
    const auto& tri = mesh.tables.triangles[t];
    double worst = 1e300;
    for (int k = 0; k < 3; ++k) {
        const auto& a = mesh.tables.nodes[tri.nodes[k]];
        const auto& b = mesh.tables.nodes[tri.nodes[(k + 1) % 3]];
        const auto& c = mesh.tables.nodes[tri.nodes[(k + 2) % 3]];
        double side = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        double third = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        // Each cross product is twice a triangle's area, and divided by the side's length it is a
        // distance. The sign of third tells on which side of a-b the third corner lies, so
        // triangles of either orientation give positive distances inside.
        worst = std::min(worst, (third > 0 ? side : -side) / std::hypot(b.x - a.x, b.y - a.y));
    }
    return worst;
}

// The largest distance at which a point may still be taken for a mesh point.
double ReachOf(const TriangleLocator& locator, double x, double y) {
    // The locator's distances are measured per coordinate in allowances, so its limit is an
    // ellipse around the point. Taking the larger allowance gives the radius of a circle that
    // holds this ellipse: an upper bound in plain length, not the exact limit.
    return std::sqrt(TriangleLocator::kReachSquared) *
           std::max(locator.AllowanceX(x), locator.AllowanceY(y));
}

// A jittered plate with a hole: the triangles of some squares are left out.
Mesh PlateWithHole() {
    PlateShape shape{12, 6, 3, 1.5, -1, 0.3, 5};
    meshdump::MeshTables tables = MakePlate(shape);
    int kept = 0;
    for (int t = 0; t < tables.numTriangles; ++t) {
        // Two triangles make a square and squares run row by row. Triangle 57 is in square 28,
        // which is column 4 of row 2 with 12 columns, so it is left out. The hole is 3 by 2
        // squares, 12 triangles in all.
        int square = t / 2, i = square % shape.columns, j = square / shape.columns;
        if (i >= 4 && i < 7 && j >= 2 && j < 4) continue;
        // Packs the kept triangles in place: kept is never ahead of t, so a write only lands on an
        // entry already read. The nodes stay as they are, and those in the middle of the hole then
        // belong to no triangle.
        tables.triangles[kept++] = tables.triangles[t];
    }
    tables.numTriangles = kept;
    return MakeMesh(std::move(tables), "hole.mod");
}

// The check is stricter one way than the other. A point that the scan finds in some triangle must
// be found; a point that it finds in none may still be found, provided it is within reach of the
// triangle returned.
TEST(TriangleLocator, AgreesWithAScanOfAllTriangles) {
    Mesh mesh = PlateWithHole();
    TriangleLocator locator(mesh);
    // The fixed seed repeats the run, but the standard leaves the distributions' algorithm to the
    // library, so the points can differ between platforms. The counts expected below need room for
    // that.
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
            // The triangle found need not be the one at which the scan stopped. On a shared side
            // rounding may favour the neighbour, so the point may lie outside the found triangle
            // by up to the reach.
            EXPECT_GE(DistanceInside(mesh, found, x, y), -ReachOf(locator, x, y)) << x << ", " << y;
            EXPECT_NEAR(where.weights[0] + where.weights[1] + where.weights[2], 1, 1e-12);
        } else if (found >= 0) {
            // Only a point within reach of the region may be found.
            EXPECT_GE(DistanceInside(mesh, found, x, y), -ReachOf(locator, x, y)) << x << ", " << y;
        }
    }
    // Guards against a loop that hardly tests anything. The plate without its hole covers about
    // 4.1 of the 6.5 units of area sampled, so some 12800 of the 20000 points should fall inside.
    EXPECT_GT(inside, 10000);
}

TEST(TriangleLocator, FindsNodesEdgesAndPointsJustOutsideWithinTolerance) {
    Mesh mesh = MakeMesh(MakePlate({8, 4, 2, 1, -1, 0.3, 9}), "plate.mod");
    TriangleLocator locator(mesh);
    // Near (2, 0.5) and (1, 1) the allowance is set by the printed digits.
    const double tolerance = TriangleLocator::kPrintedRelativeError;
    // The factor 2 is the plate's width, its largest coordinate. The probes below are written in
    // multiples of this rounding, so a change of its scale has to show here first.
    EXPECT_DOUBLE_EQ(locator.StoredRounding(), TriangleLocator::kStoredRelativeError * 2);
    for (int node = 0; node < mesh.tables.numNodes; ++node) {
        const auto& p = mesh.tables.nodes[node];
        Barycentric where;
        int t = locator.Find(p.x, p.y, &where);
        ASSERT_GE(t, 0) << "node " << node;
        // The node is one of the triangle's, with all the weight.
        const auto& tri = mesh.tables.triangles[t];
        // Several triangles share a node and any of them will do. The last choice, 2, is taken
        // without a test, so the next line is what fails when the triangle does not have the node
        // at all.
        int k = tri.nodes[0] == node ? 0 : tri.nodes[1] == node ? 1 : 2;
        EXPECT_EQ(tri.nodes[k], node);
        EXPECT_EQ(where.weights[k], 1);
    }
    // A midpoint computed in doubles may fall a last digit outside both of the segment's ends'
    // line, and on the boundary there is no neighbour to catch it, so it is found only thanks to
    // the allowance.
    for (int s = 0; s < mesh.tables.numSegments; ++s) {
        const auto& a = mesh.tables.nodes[mesh.tables.segments[s].nodes[0]];
        const auto& b = mesh.tables.nodes[mesh.tables.segments[s].nodes[1]];
        EXPECT_GE(locator.Find((a.x + b.x) / 2, (a.y + b.y) / 2), 0) << "segment " << s;
    }
    struct Probe {
        double x, y;
        bool found;
    };
    // Below the bottom side the limit is bracketed: one StoredRounding away is found, three are
    // not. The huge, infinite and NaN coordinates matter because converting such a double to an
    // integer cell number is undefined in C++; they must come back as not found.
    const Probe probes[] = {
        {2 + tolerance / 2, 0.5, true},
        {-locator.StoredRounding() / 2, 0.3, true},
        // Zero prints as zero: a point this far left is no rounded node.
        {-tolerance / 2, 0.3, false},
        {1, 1 + tolerance / 2, true},
        {2 + tolerance / 2, 1 + tolerance / 2, true},
        {2 + 3 * 2 * tolerance, 0.5, false},
        {1, -3 * locator.StoredRounding(), false},
        {1, -locator.StoredRounding(), true},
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
    // The far side runs from (100, 0) to (100, 100) in steps of 0.05. Triangle i joins nodes 0, i
    // + 1 and i + 2, so together they fill exactly the half of the square where y <= x.
    for (int i = 0; i <= fan; ++i) tables.nodes[i + 1] = {100, static_cast<double>(i) / fan * 100};
    tables.numTriangles = fan;
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(fan);
    for (int i = 0; i < fan; ++i) tables.triangles[i] = {{0, i + 1, i + 2}, 0};
    tables.numLabelNames = 1;
    tables.labelNames = std::make_unique<meshdump::LabelName[]>(1);
    tables.labelNames[0] = {"Fan"};
    Mesh mesh = MakeMesh(std::move(tables), "fan.mod");
    TriangleLocator locator(mesh);
    // The boxes cover about half of the region on average. With one cell per triangle, 2000 cells,
    // the lists would hold some two million entries, hence fewer cells than triangles are
    // required.
    EXPECT_LT(static_cast<long>(locator.Columns()) * locator.Rows(), fan);

    std::mt19937 random(4);
    std::uniform_real_distribution<double> along(0, 100);
    for (int i = 0; i < 2000; ++i) {
        double x = along(random), y = along(random);
        int found = locator.Find(x, y);
        // The slanted side y = x is the region's upper border. Points up to 1e-3 above it are not
        // judged, as the allowance decides there.
        if (y <= x) {
            ASSERT_GE(found, 0) << x << ", " << y;
            EXPECT_GE(DistanceInside(mesh, found, x, y), -ReachOf(locator, x, y));
        } else if (y > x + 1e-3) {
            EXPECT_LT(found, 0) << x << ", " << y;
        }
    }
}

TEST(TriangleLocator, AMeshWithoutTrianglesHoldsNoPoint) {
    meshdump::MeshTables tables;
    Mesh mesh = MakeMesh(std::move(tables), "empty.mod");
    TriangleLocator locator(mesh);
    // The value -1 stands for no triangle, which the tests for >= 0 and < 0 elsewhere depend on.
    EXPECT_EQ(locator.Find(0, 0), -1);
}

// Meshes of generated models as the converter reads them: offset, rotated,
// curved and thin shapes.
Mesh MeshOf(const modelgen::ModelShape& shape) {
    // The string_view below copies nothing, so bytes must live until the reading is done.
    const std::vector<std::uint8_t> bytes = modelgen::GenerateModelBytes(shape);
    return MakeMesh(meshdump::ReadMeshTablesFromMemory(
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        "generated.mod"),
                    "generated.mod");
}

struct NamedMesh {
    const char* name;
    modelgen::ModelShape shape;
};

// Each shape strains the allowances differently. Floats near 1000 are about 6e-5 apart and near
// 40000 about 0.004, the strip is a million times longer than high, and the turned shapes have
// sides that follow neither axis. The inactive block leaves a gap inside the last one.
std::vector<NamedMesh> RealShapes() {
    std::vector<NamedMesh> shapes;
    shapes.push_back({"offset", Rectangle(1000.7, 1001.7, 0, 1, 7, 5)});
    modelgen::ModelShape turned = Rectangle(0, 2, 0, 1, 8, 5);
    turned.blocksX = 2;
    turned.rotation = 0.3;
    turned.shiftX = 1.3;
    turned.shiftY = -0.7;
    shapes.push_back({"rotated", turned});
    shapes.push_back({"thin strip", Rectangle(0, 1000, 0, 0.001, 40, 2)});
    modelgen::ModelShape ring = Rectangle(0, 1, 0, 1, 6, 12);
    ring.annulus = modelgen::AnnulusSector{0.5, 2, 0.2, 2.9};
    ring.shiftX = 10.25;
    shapes.push_back({"annulus", ring});
    modelgen::ModelShape far = Rectangle(-40000.5, -39990.5, 3000, 3004, 5, 4);
    far.blocksX = 3;
    far.blocksY = 2;
    far.rotation = -2.2;
    far.rotationCenterX = -39995;
    far.rotationCenterY = 3002;
    far.inactiveBlocks = {{1, 1}};
    shapes.push_back({"far away with a hole", far});
    return shapes;
}

// A coordinate as "%14.5lg" prints it, read back.
double FiveDigits(double value) {
    // Five significant digits turn 1.777668 into 1.7777 but -39995.4 into -39995, so the error
    // grows with the coordinate and not with the size of the mesh. The width of 14 pads with
    // blanks, which strtod skips.
    char text[64];
    std::snprintf(text, sizeof text, "%14.5lg", value);
    return std::strtod(text, nullptr);
}

// The reference: every triangle tried, distances measured per coordinate in
// the locator's allowances, a point inside a triangle at distance 0, else the
// nearest point on one of its three sides.
struct Nearest {
    int triangle = -1;
    // Counted in allowances, not in units of length, while x and y are mesh coordinates. The huge
    // start lets the first side tried replace it.
    double distanceSquared = 1e300;
    double x = 0, y = 0;  // the nearest mesh point
};

// Moves the point to the origin and divides each axis by its allowance, so that the nearest point
// is nearest in the locator's measure; with unequal allowances it can differ from the nearest in
// plain distance. Needs ax and ay above zero and sides of non-zero length.
Nearest BruteForce(const Mesh& mesh, double x, double y, double ax, double ay) {
    Nearest best;
    for (int t = 0; t < mesh.tables.numTriangles; ++t) {
        const auto& tri = mesh.tables.triangles[t];
        if (DistanceInside(mesh, t, x, y) >= 0) return {t, 0, x, y};
        for (int k = 0; k < 3; ++k) {
            const auto& a = mesh.tables.nodes[tri.nodes[k]];
            const auto& b = mesh.tables.nodes[tri.nodes[(k + 1) % 3]];
            const double ux = (a.x - x) / ax, uy = (a.y - y) / ay;
            const double vx = (b.x - x) / ax, vy = (b.y - y) / ay;
            const double dx = vx - ux, dy = vy - uy;
            // The foot of the perpendicular as a fraction of the side, held to its ends. For a
            // side from (0, 0) to (4, 0), the point (1, 2) and allowances of 1, u is (-1, -2) and
            // d is (4, 0), so s is 0.25 and the squared distance is 4.
            const double s = std::clamp(-(ux * dx + uy * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            const double px = ux + s * dx, py = uy + s * dy;
            const double d = px * px + py * py;
            if (d < best.distanceSquared) {
                // Scaling the axes keeps fractions along a line, so the same s gives the point in
                // mesh coordinates: (1, 0) in the example above.
                best = {t, d, a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
            }
        }
    }
    return best;
}

// Checks one point against the reference; gives whether it was found.
bool ExpectAgreesWithBruteForce(const Mesh& mesh, const TriangleLocator& locator, double x,
                                double y) {
    // The allowances come from the locator itself, so this checks its search and its weights, not
    // whether the allowances have the right size. The tests with fixed points do that.
    const double ax = locator.AllowanceX(x), ay = locator.AllowanceY(y);
    const Nearest want = BruteForce(mesh, x, y, ax, ay);
    // Starting at -1 makes the weight checks fail if a triangle is returned without its weights
    // being filled in.
    Barycentric where{{-1, -1, -1}};
    const int found = locator.Find(x, y, &where);
    const double limit = TriangleLocator::kReachSquared;
    // Too close to the limit for the two computations to agree on the side.
    if (std::fabs(want.distanceSquared - limit) < 1e-9) return found >= 0;
    EXPECT_EQ(found >= 0, want.distanceSquared <= limit)
        << x << ", " << y << ": nearest at distance^2 " << want.distanceSquared;
    if (found < 0) return false;
    double sum = 0;
    for (double w : where.weights) {
        EXPECT_GE(w, 0) << x << ", " << y;
        EXPECT_LE(w, 1) << x << ", " << y;
        sum += w;
    }
    EXPECT_NEAR(sum, 1, 1e-12);
    // The evaluated point is as near as the reference's nearest point.
    const auto& tri = mesh.tables.triangles[found];
    double px = 0, py = 0;
    for (int k = 0; k < 3; ++k) {
        px += where.weights[k] * mesh.tables.nodes[tri.nodes[k]].x;
        py += where.weights[k] * mesh.tables.nodes[tri.nodes[k]].y;
    }
    // Compares distances, not triangles or positions: near a shared side or corner several
    // triangles can be equally near, and either answer is right. The distance itself has one
    // value.
    const double got = std::pow((px - x) / ax, 2) + std::pow((py - y) / ay, 2);
    EXPECT_NEAR(got, want.distanceSquared, 1e-9 * (1 + want.distanceSquared))
        << x << ", " << y << ": evaluated at (" << px << ", " << py << "), nearest mesh point ("
        << want.x << ", " << want.y << ")";
    // A point that some triangle truly holds must get a triangle that holds it, with no tolerance;
    // one that is merely within reach is not accepted.
    if (want.distanceSquared == 0) {
        EXPECT_GE(DistanceInside(mesh, found, x, y), 0) << x << ", " << y;
    }
    return true;
}

TEST(TriangleLocator, EveryNodePrintedInFiveDigitsIsFound) {
    for (const NamedMesh& named : RealShapes()) {
        SCOPED_TRACE(named.name);
        const Mesh mesh = MeshOf(named.shape);
        const TriangleLocator locator(mesh);
        int missing = 0;
        for (int n = 0; n < mesh.tables.numNodes; ++n) {
            const double x = FiveDigits(mesh.tables.nodes[n].x);
            const double y = FiveDigits(mesh.tables.nodes[n].y);
            // Agreement is not enough here, since both could refuse the point, so a node that is
            // not found also counts. Only the first three are reported singly, but the count goes
            // on because ++missing comes before the comparison.
            if (!ExpectAgreesWithBruteForce(mesh, locator, x, y) && ++missing <= 3)
                ADD_FAILURE() << "node " << n << " read back as (" << x << ", " << y << ")";
        }
        EXPECT_EQ(missing, 0);
    }
}

TEST(TriangleLocator, RandomPointsNearTheBoundaryAgreeWithBruteForce) {
    std::mt19937 random(11);
    for (const NamedMesh& named : RealShapes()) {
        SCOPED_TRACE(named.name);
        const Mesh mesh = MeshOf(named.shape);
        const TriangleLocator locator(mesh);
        std::uniform_int_distribution<int> anyNode(0, mesh.tables.numNodes - 1);
        std::uniform_real_distribution<double> unit(-1, 1);
        int found = 0, refused = 0;
        for (int i = 0; i < 3000; ++i) {
            // Around a node, up to three allowances away, or anywhere in and
            // around the bounds.
            const auto& node = mesh.tables.nodes[anyNode(random)];
            double x, y;
            if (i % 3 != 2) {
                x = node.x + 3 * unit(random) * locator.AllowanceX(node.x);
                y = node.y + 3 * unit(random) * locator.AllowanceY(node.y);
            } else {
                // A third of the points come from a box 1.2 times as wide and high as the bounds,
                // around their centre: 0.6 of the size to either side.
                const double cx = (mesh.minX + mesh.maxX) / 2, cy = (mesh.minY + mesh.maxY) / 2;
                x = cx + 0.6 * unit(random) * (mesh.maxX - mesh.minX);
                y = cy + 0.6 * unit(random) * (mesh.maxY - mesh.minY);
            }
            (ExpectAgreesWithBruteForce(mesh, locator, x, y) ? found : refused) += 1;
            // One wrong point often means many, and each costs a scan of the whole mesh, so the
            // test ends at the first failure.
            if (::testing::Test::HasFailure()) return;
        }
        // Both outcomes must be common among the 3000 points, or one side of the limit would go
        // almost unchecked.
        EXPECT_GT(found, 300);
        EXPECT_GT(refused, 300);
    }
}

// Points on, just inside and just outside the edges and corners of each shape.
TEST(TriangleLocator, EdgesVerticesAndPointsJustOutsideAgreeWithBruteForce) {
    for (const NamedMesh& named : RealShapes()) {
        SCOPED_TRACE(named.name);
        const Mesh mesh = MeshOf(named.shape);
        const TriangleLocator locator(mesh);
        for (int t = 0; t < mesh.tables.numTriangles; ++t) {
            const auto& tri = mesh.tables.triangles[t];
            for (int k = 0; k < 3; ++k) {
                const auto& a = mesh.tables.nodes[tri.nodes[k]];
                const auto& b = mesh.tables.nodes[tri.nodes[(k + 1) % 3]];
                const double length = std::hypot(b.x - a.x, b.y - a.y);
                // Outward normal of a counter-clockwise triangle's side.
                const double nx = (b.y - a.y) / length, ny = -(b.x - a.x) / length;
                // Uses the larger allowance, so across the axis with the smaller one even 0.5 of
                // it can be past the limit. That is why no outcome is fixed per step and the
                // reference decides. On a side inside the mesh the shifted point usually lands in
                // the neighbour.
                const double reach = ReachOf(locator, a.x, a.y);
                for (double along : {0.0, 0.37, 0.5}) {
                    const double px = a.x + along * (b.x - a.x), py = a.y + along * (b.y - a.y);
                    for (double out : {0.0, 0.5, 0.99, 1.5, 3.0}) {
                        ExpectAgreesWithBruteForce(mesh, locator, px + out * reach * nx,
                                                   py + out * reach * ny);
                    }
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(TriangleLocator, KnownPointsOfRealShapes) {
    struct Case {
        const char* what;
        modelgen::ModelShape shape;
        double x, y;
        bool found;
        double atX, atY;    // where it is evaluated, when found
        // Only the printed node needs it: 1.7777 lies 3.2e-5 from the exact 1.777668, and the
        // point evaluated keeps part of that shift.
        double within = 0;  // how closely, beyond the rounding of the model's floats
    };
    modelgen::ModelShape turned = Rectangle(0, 2, 0, 1, 4, 2);
    turned.rotation = 0.3;
    turned.shiftX = 1.3;
    turned.shiftY = -0.7;
    const modelgen::ModelShape offset = Rectangle(1000.7, 1001.7, 0, 1, 4, 4);
    const modelgen::ModelShape strip = Rectangle(0, 1000, 0, 0.001, 10, 1);
    const double c = std::cos(0.3), s = std::sin(0.3);
    // Rows bracket the limit. Left of the offset plate 0.02 is found and 0.2 is not; above the
    // strip 0.0002 is found and 0.0009 is not. A point found outside is evaluated on the boundary,
    // so atX and atY differ from x and y there. The float casts give 1000.7 as a model's float
    // holds it.
    const Case cases[] = {
        // The node (0.5, 0) of the turned plate, printed: the point that was
        // refused. It is evaluated on the bottom side, by the node.
        {"turned plate's printed node", turned, 1.7777, -0.55224, true, 1.3 + 0.5 * c,
         -0.7 + 0.5 * s, 5e-5},
        {"turned plate's corner, exact", turned, 1.3 + 2 * c, -0.7 + 2 * s, true, 1.3 + 2 * c,
         -0.7 + 2 * s},
        {"turned plate, far outside", turned, 1.3 + 2 * c + 0.01, -0.7 + 2 * s, false, 0, 0},
        {"offset plate's boundary in double precision", offset, 1000.7, 0.5, true,
         double(float(1000.7)), 0.5},
        {"offset plate's corner in double precision", offset, 1001.7, 1, true,
         double(float(1001.7)), 1},
        {"offset plate, just outside", offset, 1000.68, 0.5, true, double(float(1000.7)), 0.5},
        {"offset plate, beyond", offset, 1000.5, 0.5, false, 0, 0},
        {"offset plate's bottom, below", offset, 1001, -0.01, false, 0, 0},
        {"thin strip, far above", strip, 500, 0.0019, false, 0, 0},
        {"thin strip, just above", strip, 500, 0.0012, true, 500, 0.001},
        {"thin strip, inside", strip, 500, 0.0005, true, 500, 0.0005},
        {"thin strip, past its end", strip, 1000.02, 0.0005, true, 1000, 0.0005},
        {"thin strip, beyond its end", strip, 1000.2, 0.0005, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Mesh mesh = MeshOf(k.shape);
        const TriangleLocator locator(mesh);
        Barycentric where{};
        const int t = locator.Find(k.x, k.y, &where);
        ASSERT_EQ(t >= 0, k.found);
        ExpectAgreesWithBruteForce(mesh, locator, k.x, k.y);
        if (t < 0) continue;
        const auto& tri = mesh.tables.triangles[t];
        double px = 0, py = 0;
        for (int n = 0; n < 3; ++n) {
            px += where.weights[n] * mesh.tables.nodes[tri.nodes[n]].x;
            py += where.weights[n] * mesh.tables.nodes[tri.nodes[n]].y;
        }
        EXPECT_NEAR(px, k.atX, k.within + 2 * locator.StoredRounding());
        EXPECT_NEAR(py, k.atY, k.within + 2 * locator.StoredRounding());
    }
}

// Meshes on which the index matters, large enough that its building is split
// over threads: far from the origin, graded towards one corner, long slivers.
struct IndexCase {
    const char* name;
    Mesh mesh;
};

std::vector<IndexCase> IndexCases() {
    std::vector<IndexCase> cases;
    {
        meshdump::MeshTables tables = MakePlate({130, 90, 2.6, 1.8, 65, 0.2, 7});
        for (int n = 0; n < tables.numNodes; ++n) {
            tables.nodes[n].x += 123456.25;
            tables.nodes[n].y -= 98765.5;
        }
        cases.push_back({"far from the origin", MakeMesh(std::move(tables), "far.mod")});
    }
    {
        // Cells near the corner hold hundreds of triangles, far cells none.
        meshdump::MeshTables tables = MakePlate({140, 110, 1, 1, -1, 0.2, 8});
        for (int n = 0; n < tables.numNodes; ++n) {
            // Raising to a power crowds the nodes towards (0, 0) and keeps their order. The middle
            // column moves to about a sixteenth of the width and the middle row to an eighth of
            // the height, so a quarter of the triangles share 1/128 of the box.
            tables.nodes[n].x = std::pow(tables.nodes[n].x, 4) * 3;
            tables.nodes[n].y = std::pow(tables.nodes[n].y, 3);
        }
        cases.push_back({"graded", MakeMesh(std::move(tables), "graded.mod")});
    }
    {
        // Triangles 1000 times longer than wide, cut at an angle to the grid.
        meshdump::MeshTables tables = MakePlate({24, 600, 1, 1, -1, 0, 9});
        for (int n = 0; n < tables.numNodes; ++n) {
            // Both old coordinates are read before the node is overwritten, as each new one needs
            // both. Since 0.8 and 0.6 squared add up to 1, the next line is a pure rotation and
            // keeps the triangles' shape.
            const double x = tables.nodes[n].x * 100, y = tables.nodes[n].y * 0.1;
            tables.nodes[n] = {x * 0.8 - y * 0.6, x * 0.6 + y * 0.8};
        }
        cases.push_back({"slivers", MakeMesh(std::move(tables), "slivers.mod")});
    }
    {
        // A fan whose every triangle spans the region: the grid must coarsen.
        const int fan = 20000;
        meshdump::MeshTables tables;
        tables.numNodes = fan + 2;
        tables.nodes = std::make_unique<meshdump::MeshNode[]>(tables.numNodes);
        tables.nodes[0] = {0, 0};
        for (int i = 0; i <= fan; ++i) tables.nodes[i + 1] = {100, 100.0 * i / fan};
        tables.numTriangles = fan;
        tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(fan);
        for (int i = 0; i < fan; ++i) tables.triangles[i] = {{0, i + 1, i + 2}, 0};
        tables.numLabelNames = 1;
        tables.labelNames = std::make_unique<meshdump::LabelName[]>(1);
        tables.labelNames[0] = {"Fan"};
        cases.push_back({"fan", MakeMesh(std::move(tables), "fan.mod")});
    }
    return cases;
}

TEST(TriangleLocator, TheIndexAndItsAnswersAreTheSameOnAnyNumberOfThreads) {
    for (const IndexCase& c : IndexCases()) {
        SCOPED_TRACE(c.name);
        const Mesh& mesh = c.mesh;
        // Keeps the test honest if a case is made smaller: the fan, with 20000 triangles, is the
        // closest to the bound.
        ASSERT_GT(mesh.tables.numTriangles, 16384) << "too small to be split over threads";
        const TriangleLocator one(mesh, 1);
        // Every cell lists its triangles once each, in ascending order, and
        // every triangle is listed in the cell of a point inside it.
        constexpr double kInner[3] = {0.2, 0.5, 0.3};
        std::vector<char> seen(static_cast<std::size_t>(mesh.tables.numTriangles), 0);
        const double margin = one.StoredRounding();
        // Rebuilds the locator's grid from outside: the bounds widened by the stored rounding on
        // every side, divided evenly into its columns and rows. If the locator lays out its cells
        // differently, this must follow, or triangles will seem to be missing.
        const double originX = mesh.minX - margin, originY = mesh.minY - margin;
        const double cellWidth = (mesh.maxX - mesh.minX + 2 * margin) / one.Columns();
        const double cellHeight = (mesh.maxY - mesh.minY + 2 * margin) / one.Rows();
        for (std::int32_t r = 0; r < one.Rows(); ++r)
            for (std::int32_t col = 0; col < one.Columns(); ++col) {
                const auto list = one.CellTriangles(col, r);
                ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
                // is_sorted lets equal neighbours pass, so this is what rules out a triangle
                // listed twice.
                ASSERT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
                for (const std::int32_t t : list) {
                    const auto& tri = mesh.tables.triangles[t];
                    double cx = 0, cy = 0;
                    for (int k = 0; k < 3; ++k) {
                        cx += kInner[k] * mesh.tables.nodes[tri.nodes[k]].x;
                        cy += kInner[k] * mesh.tables.nodes[tri.nodes[k]].y;
                    }
                    // Away from the cell's sides, where rounding decides.
                    const double u = (cx - originX) / cellWidth - col;
                    const double v = (cy - originY) / cellHeight - r;
                    // The position is in cell widths from this cell's corner. An inner point 3.4
                    // cells along gives 0.4 in column 3 and counts, but -0.6 in column 4 and does
                    // not, though the triangle may rightly be listed there too.
                    if (u > 0.01 && u < 0.99 && v > 0.01 && v < 0.99) seen[t] = 1;
                }
            }
        const auto listed = std::count(seen.begin(), seen.end(), 1);
        // Makes sure that the margin of 0.01 has not excluded most triangles, which would leave
        // the loop below with little to assert.
        EXPECT_GT(listed, mesh.tables.numTriangles / 2);
        for (std::int32_t t = 0; t < mesh.tables.numTriangles; ++t) {
            const auto& tri = mesh.tables.triangles[t];
            double cx = 0, cy = 0;
            for (int k = 0; k < 3; ++k) {
                cx += kInner[k] * mesh.tables.nodes[tri.nodes[k]].x;
                cy += kInner[k] * mesh.tables.nodes[tri.nodes[k]].y;
            }
            const double u = (cx - originX) / cellWidth, v = (cy - originY) / cellHeight;
            const double fu = u - std::floor(u), fv = v - std::floor(v);
            if (fu > 0.01 && fu < 0.99 && fv > 0.01 && fv < 0.99 && u < one.Columns() &&
                v < one.Rows()) {
                ASSERT_TRUE(seen[t])
                    << "triangle " << t << " missing from the cell of its inner point";
            }
        }

        std::mt19937 random(21);
        std::uniform_real_distribution<double> alongX(mesh.minX - 0.01 * (mesh.maxX - mesh.minX),
                                                      mesh.maxX + 0.01 * (mesh.maxX - mesh.minX));
        std::uniform_real_distribution<double> alongY(mesh.minY - 0.01 * (mesh.maxY - mesh.minY),
                                                      mesh.maxY + 0.01 * (mesh.maxY - mesh.minY));
        std::vector<std::pair<double, double>> points;
        // The order in which the two arguments are drawn is left to the compiler. It does not
        // matter here, because every locator is asked about the same stored list.
        for (int i = 0; i < 1000; ++i) points.emplace_back(alongX(random), alongY(random));
        for (int n = 0; n < mesh.tables.numNodes; n += 97)
            points.emplace_back(mesh.tables.nodes[n].x, mesh.tables.nodes[n].y);
        for (const int threads : {2, 5, 15}) {
            SCOPED_TRACE(threads);
            const TriangleLocator many(mesh, threads);
            // The sizes must agree before the cells are compared, since the loops use the first
            // locator's columns and rows to index the second.
            ASSERT_EQ(many.Columns(), one.Columns());
            ASSERT_EQ(many.Rows(), one.Rows());
            for (std::int32_t r = 0; r < one.Rows(); ++r)
                for (std::int32_t col = 0; col < one.Columns(); ++col) {
                    const auto a = one.CellTriangles(col, r), b = many.CellTriangles(col, r);
                    ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()))
                        << "cell " << col << ", " << r;
                }
            for (const auto& [x, y] : points) {
                Barycentric a{}, b{};
                const int ta = one.Find(x, y, &a), tb = many.Find(x, y, &b);
                ASSERT_EQ(ta, tb) << x << ", " << y;
                if (ta < 0) continue;
                for (int k = 0; k < 3; ++k) ASSERT_EQ(a.weights[k], b.weights[k]);
            }
        }
        // A few points against every triangle, where the index is most crowded.
        for (int i = 0; i < 40; ++i) {
            // The stride spreads 40 points over the list and wraps round: with 1123 points, 11
            // gives entry 1067, a node, and 12 gives 1164 - 1123 = 41, a random point. Few are
            // taken because each is checked against at least 20000 triangles.
            const auto& [x, y] = points[static_cast<std::size_t>(i) * 97 % points.size()];
            ExpectAgreesWithBruteForce(mesh, one, x, y);
        }
    }
}

// The mesh's own index is built on a thread of its own: dropped before it is
// done, the mesh waits for it; asked for, it answers as an index built here.
TEST(TriangleLocator, TheIndexedMeshBuildsItsIndexBesideTheCallerWithTheSameAnswers) {
    auto mesh = std::make_shared<const Mesh>(PlateWithHole());
    { const IndexedMesh dropped(mesh); }
    const IndexedMesh indexed(mesh);
    const TriangleLocator here(*mesh, 1);
    std::mt19937 random(12);
    std::uniform_real_distribution<double> alongX(-0.2, 3.2), alongY(-0.2, 1.7);
    for (int i = 0; i < 2000; ++i) {
        const double x = alongX(random), y = alongY(random);
        // Both start at zero so that the weights can be compared below even for points in no
        // triangle.
        Barycentric a{}, b{};
        ASSERT_EQ(indexed.Locator().Find(x, y, &a), here.Find(x, y, &b)) << x << ", " << y;
        EXPECT_EQ(a.weights[0], b.weights[0]);
        EXPECT_EQ(a.weights[1], b.weights[1]);
    }
    // Times vary from run to run, so only their sign can be checked.
    EXPECT_GE(indexed.IndexSeconds(), 0);
    EXPECT_GE(indexed.WaitSeconds(), 0);
    // A mesh without triangles has an index that holds no point.
    const IndexedMesh empty(std::make_shared<const Mesh>(MakeMesh({}, "empty.mod")));
    EXPECT_EQ(empty.Locator().Find(0, 0), -1);
}

}  // namespace
}  // namespace veltrex::testing
