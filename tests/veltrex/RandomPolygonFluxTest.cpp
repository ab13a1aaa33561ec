// The recovered flux of a linear field on random polygons that gmsh meshes:
// bent sides, sharp and re-entrant corners, holes, fixed sides and sides of
// known flux. Whatever the side's shape, the flux at every node is the
// field's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "converter/ReadSequence.h"
#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "veltrex/FluxRecovery.h"
#include "veltrex/Mesh.h"

namespace veltrex::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Polygon {
    std::vector<std::pair<double, double>> outer, hole;  // counter-clockwise, clockwise
    double size = 0.1;                                   // of gmsh's mesh
};

// A polygon star-shaped about (cx, cy), with a hole about the same centre
// on some of them.
Polygon RandomPolygon(std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0, 1);
    Polygon polygon;
    const int corners = 3 + static_cast<int>(unit(random) * 28);
    const double cx = unit(random) * 8 - 4, cy = unit(random) * 8 - 4;
    double smallest = 1e9;
    for (int i = 0; i < corners; ++i) {
        const double angle = 2 * std::numbers::pi * (i + 0.3 * (unit(random) - 0.5)) / corners;
        // Many corners on a wobbly circle make a curved side, few a polygon.
        const double radius = corners > 12 ? 1 + 0.15 * unit(random) : 0.6 + 0.8 * unit(random);
        smallest = std::min(smallest, radius);
        polygon.outer.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    if (corners >= 6 && unit(random) < 0.4) {
        const int holeCorners = 3 + static_cast<int>(unit(random) * 6);
        for (int i = holeCorners - 1; i >= 0; --i) {
            const double angle = 2 * std::numbers::pi * i / holeCorners + unit(random) * 0.3;
            polygon.hole.push_back(
                {cx + 0.3 * smallest * std::cos(angle), cy + 0.3 * smallest * std::sin(angle)});
        }
    }
    polygon.size = 0.06 + 0.25 * unit(random);
    return polygon;
}

// The geometry: each side its own physical curve "S0", "S1", ... and the
// hole's sides "H0", ...
std::string Geometry(const Polygon& polygon) {
    std::ostringstream geo;
    geo.precision(17);
    int point = 0, line = 0;
    std::vector<int> loops;
    std::vector<std::pair<std::string, int>> names;
    for (const auto* ring : {&polygon.outer, &polygon.hole}) {
        if (ring->empty()) continue;
        const int first = point + 1, firstLine = line + 1;
        for (const auto& [x, y] : *ring)
            geo << "Point(" << ++point << ") = {" << x << ", " << y << ", 0, " << polygon.size
                << "};\n";
        const int n = static_cast<int>(ring->size());
        for (int i = 0; i < n; ++i) {
            geo << "Line(" << ++line << ") = {" << first + i << ", " << first + (i + 1) % n
                << "};\n";
            names.push_back({(ring == &polygon.outer ? "S" : "H") + std::to_string(i), line});
        }
        geo << "Curve Loop(" << loops.size() + 1 << ") = {";
        for (int i = 0; i < n; ++i) geo << (i ? ", " : "") << firstLine + i;
        geo << "};\n";
        loops.push_back(static_cast<int>(loops.size()) + 1);
    }
    geo << "Plane Surface(1) = {1" << (loops.size() > 1 ? ", 2" : "") << "};\n";
    geo << "Physical Surface(\"Poly\") = {1};\n";
    for (const auto& [name, l] : names)
        geo << "Physical Curve(\"" << name << "\") = {" << l << "};\n";
    return geo.str();
}

meshdump::MeshTables Meshed(const std::string& geo) {
    const fixture::TempFolder folder("polygon-flux");
    const std::string path = folder.Write("shape.geo", geo);
    const std::string model = (folder.Path() / "shape.mod").string();
    const fixture::ProcessResult run =
        fixture::RunProcess({MODELGEN_PATH, "-q", "--geo", path, "-o", model});
    if (run.exitCode != 0) throw std::runtime_error("modelgen failed: " + run.err);
    return meshdump::ReadMeshTables(model.c_str());
}

// 42 polygons, each with the linear field T = a + b x + c y, every side
// either fixed to the field's values at its nodes or given the field's flux
// across it: the recovered flux is -k (b, c) at every node to 1e-11 of it.
TEST(RandomPolygons, GiveALinearFieldsFluxAtEveryNode) {
    if (!std::filesystem::exists(MODELGEN_PATH)) GTEST_SKIP() << "modelgen is missing";
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> unit(0, 1);
    int bentFixedNodes = 0, knownFluxNodes = 0;
    double worst = 0;
    for (int polygonIndex = 0; polygonIndex < 42; ++polygonIndex) {
        const Polygon polygon = RandomPolygon(random);
        SCOPED_TRACE("polygon " + std::to_string(polygonIndex) + ":\n" + Geometry(polygon));
        const Mesh mesh = MakeMesh(Meshed(Geometry(polygon)), "shape.mod");
        const auto& tables = mesh.tables;
        const double a = unit(random) - 0.5, b = 2 * unit(random) - 1, c = 2 * unit(random) - 1;
        const double k = 0.1 + 3 * unit(random);
        std::vector<double> temperature(static_cast<std::size_t>(tables.numNodes));
        for (int i = 0; i < tables.numNodes; ++i)
            temperature[i] = a + b * tables.nodes[i].x + c * tables.nodes[i].y;
        std::vector<double> conductivity(mesh.labelNames.size(), kNaN);
        const auto poly = static_cast<std::int32_t>(
            std::find(mesh.labelNames.begin(), mesh.labelNames.end(), "Poly") -
            mesh.labelNames.begin());
        std::map<std::int32_t, bool> sideFixed;  // per edge label
        for (std::size_t label = 0; label < mesh.labelNames.size(); ++label) {
            if (mesh.labelNames[label] == "Poly") conductivity[label] = k;
            // Most sides fixed, the first always, the others of known flux.
            else
                sideFixed[static_cast<std::int32_t>(label)] =
                    mesh.labelNames[label] == "S0" || unit(random) < 0.6;
        }
        KnownConditions known;
        known.kindsKnown = true;
        known.source.assign(static_cast<std::size_t>(tables.numTriangles), 0.0);
        known.fixedTemperature.assign(temperature.size(), kNaN);
        // The triangle of each boundary edge, for its outward normal.
        std::map<std::pair<int, int>, int> third;
        for (int t = 0; t < tables.numTriangles; ++t)
            for (int i = 0; i < 3; ++i) {
                const int p = tables.triangles[t].nodes[i],
                          q = tables.triangles[t].nodes[(i + 1) % 3];
                third[{std::min(p, q), std::max(p, q)}] = tables.triangles[t].nodes[(i + 2) % 3];
            }
        for (int s = 0; s < tables.numSegments; ++s) {
            const auto& segment = tables.segments[s];
            const int p = segment.nodes[0], q = segment.nodes[1];
            if (sideFixed.at(segment.label)) {
                known.fixedTemperature[p] = temperature[p];
                known.fixedTemperature[q] = temperature[q];
                continue;
            }
            const auto& np = tables.nodes[p];
            const auto& nq = tables.nodes[q];
            const auto& nr = tables.nodes[third.at({std::min(p, q), std::max(p, q)})];
            double nx = nq.y - np.y, ny = np.x - nq.x;
            const double length = std::hypot(nx, ny);
            if (nx * (nr.x - np.x) + ny * (nr.y - np.y) > 0) nx = -nx, ny = -ny;
            // Heat entering: k grad T . n outward.
            known.fluxSegments.push_back({{p, q}, k * (b * nx + c * ny) / length});
        }
        const RecoveredFlux flux(mesh, temperature, conductivity, known,
                                 RecoveredFlux::Extent::kEveryNode);
        const double size = std::hypot(b, c) * k;
        for (int node = 0; node < tables.numNodes; ++node) {
            RecoveredFlux::Vector value;
            ASSERT_TRUE(flux.AtNode(node, poly, &value)) << "node " << node;
            const double error = std::hypot(value.x + k * b, value.y + k * c);
            worst = std::max(worst, error / size);
            EXPECT_LT(error, 1e-11 * size) << "node " << node << " at (" << tables.nodes[node].x
                                           << ", " << tables.nodes[node].y << ")";
        }
        bentFixedNodes += static_cast<int>(flux.GetCounts().fixedEdges);
        knownFluxNodes += static_cast<int>(flux.GetCounts().sideFlux);
    }
    std::printf(
        "42 polygons: largest flux error %.2e of |flux|; %d values held by fixed sides, "
        "%d by sides of known flux\n",
        worst, bentFixedNodes, knownFluxNodes);
    EXPECT_GT(bentFixedNodes, 1000);
    EXPECT_GT(knownFluxNodes, 500);
}

}  // namespace
}  // namespace veltrex::testing
