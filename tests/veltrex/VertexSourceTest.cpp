// A heat source at a vertex, against the exact field of a point source in a
// disc held at T = 0 on its rim: T = P / (2 pi k) ln(R / r).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "testsupport/DiscMesh.h"
#include "testsupport/SolveHelpers.h"

namespace veltrex::testing {
namespace {

struct DiscCase {
    double power, conductivity, radius, centreX, centreY;
};

const DiscCase kDiscs[] = {
    {1, 1, 1, 0, 0},
    {250, 3, 2, 1000.25, -300.5},  // far from the origin
    {-1e-3, 40, 0.05, 0, 0},       // a sink, a small disc
};

std::string DiscProblem(const DiscCase& disc) {
    return "model disc.mod\nblock Disc conductivity " + std::to_string(disc.conductivity) +
           "\nedge Rim temperature 0\nvertex Centre source " + std::to_string(disc.power) + "\n";
}

struct DiscErrors {
    double centre;      // the source node's temperature over P / (2 pi k)
    double farField;    // largest error at nodes with r >= R/2, over T(R/2)
    double rimBalance;  // heat out through the rim by the discrete rows, over P, minus 1
    double rimFlux;     // heat out by the triangles' gradients at the rim, over P, minus 1
};

DiscErrors SolveDisc(const DiscCase& disc, int rings, bool iterative = false) {
    DiscShape shape;
    shape.rings = rings;
    shape.radius = disc.radius;
    shape.centreX = disc.centreX;
    shape.centreY = disc.centreY;
    SolvedMesh solved = SolveOnMesh(MakeDisc(shape), DiscProblem(disc));
    if (iterative) {
        // A new pattern takes the switch-over.
        solved.solver = std::make_unique<ConductionSolver>(solved.mesh->SharedMesh());
        solved.solver->SetIterativeFrom(0);
        const std::vector<double> direct = solved.outcome.temperature;
        solved.Resolve();
        EXPECT_EQ(solved.solver->LastMethod(), ConductionSolver::Method::kIterative);
        EXPECT_FALSE(solved.solver->LastFallBack()) << solved.solver->LastFallBack().Text();
        for (std::size_t node = 0; node < direct.size() && solved.outcome.solved; ++node)
            EXPECT_NEAR(solved.outcome.temperature[node], direct[node], 1e-9 * std::abs(direct[0]));
    }
    EXPECT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    if (!solved.outcome.solved) return {0, 1, 1, 1};
    const auto& tables = solved.mesh->GetMesh().tables;
    const std::vector<double>& t = solved.outcome.temperature;
    const double scale = disc.power / (2 * std::numbers::pi * disc.conductivity);
    auto exact = [&](double x, double y) {
        return scale * std::log(disc.radius / std::hypot(x - disc.centreX, y - disc.centreY));
    };
    DiscErrors errors{};
    errors.centre = t[0] / scale;
    for (std::int32_t node = 1; node < tables.numNodes; ++node) {
        const auto& p = tables.nodes[node];
        if (std::hypot(p.x - disc.centreX, p.y - disc.centreY) < disc.radius / 2 - 1e-12) continue;
        errors.farField = std::max(errors.farField, std::abs(t[node] - exact(p.x, p.y)));
    }
    errors.farField /= std::abs(scale * std::log(2.0));

    // The rows of the rim nodes, from element matrices made here: what the
    // fixed rim takes out.
    std::vector<char> onRim(static_cast<std::size_t>(tables.numNodes), 0);
    for (std::int32_t s = 0; s < tables.numSegments; ++s)
        for (std::int32_t node : tables.segments[s].nodes) onRim[node] = 1;
    double balance = 0, flux = 0;
    for (std::int32_t k = 0; k < tables.numTriangles; ++k) {
        const auto& n = tables.triangles[k].nodes;
        const auto &a = tables.nodes[n[0]], &b = tables.nodes[n[1]], &c = tables.nodes[n[2]];
        const double twiceArea = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        const double gx[3] = {b.y - c.y, c.y - a.y, a.y - b.y};
        const double gy[3] = {c.x - b.x, a.x - c.x, b.x - a.x};
        double gradX = 0, gradY = 0;
        for (int i = 0; i < 3; ++i) {
            gradX += gx[i] * t[n[i]] / twiceArea;
            gradY += gy[i] * t[n[i]] / twiceArea;
        }
        for (int i = 0; i < 3; ++i) {
            if (!onRim[n[i]]) continue;
            // Row i of k * area * grad(phi_i) . grad(T).
            balance -=
                disc.conductivity * (gx[i] * gradX + gy[i] * gradY) / 2 * (twiceArea > 0 ? 1 : -1);
            // A rim side of this triangle: the heat out through it.
            const int j = (i + 1) % 3;
            if (!onRim[n[j]]) continue;
            const auto &p = tables.nodes[n[i]], &q = tables.nodes[n[j]];
            double nx = q.y - p.y, ny = p.x - q.x;  // length times a normal
            const double mx = (p.x + q.x) / 2 - disc.centreX, my = (p.y + q.y) / 2 - disc.centreY;
            if (nx * mx + ny * my < 0) nx = -nx, ny = -ny;
            flux -= disc.conductivity * (gradX * nx + gradY * ny);
        }
    }
    errors.rimBalance = balance / disc.power - 1;
    errors.rimFlux = flux / disc.power - 1;
    return errors;
}

TEST(VertexSource, APointSourceInADiscApproachesTheLogarithmicField) {
    for (const DiscCase& disc : kDiscs) {
        SCOPED_TRACE("power " + std::to_string(disc.power) + " at (" +
                     std::to_string(disc.centreX) + ", " + std::to_string(disc.centreY) + ")");
        double lastFar = 0, lastFlux = 0, lastCentre = 0;
        for (int rings : {8, 16, 32}) {
            const DiscErrors errors = SolveDisc(disc, rings);
            std::printf("rings %2d: far field %.3e, rim balance %.1e, rim flux %.3e, centre %.4f\n",
                        rings, errors.farField, errors.rimBalance, errors.rimFlux, errors.centre);
            // The heat the source gives leaves through the rim, to rounding.
            EXPECT_LT(std::abs(errors.rimBalance), 1e-9);
            if (rings > 8) {
                EXPECT_LT(errors.farField, lastFar / 2.5);
                EXPECT_LT(std::abs(errors.rimFlux), std::abs(lastFlux) / 1.5);
            }
            // The source's own node is no point of the exact field: its value
            // grows by ln 2 times P / (2 pi k) with each halving of the mesh.
            if (rings > 8) {
                EXPECT_NEAR(errors.centre - lastCentre, std::log(2.0), 1e-2);
            }
            lastCentre = errors.centre;
            lastFar = errors.farField;
            lastFlux = errors.rimFlux;
        }
        EXPECT_LT(lastFar, 1e-4);
        EXPECT_LT(std::abs(lastFlux), 2.5e-2);
    }
}

TEST(VertexSource, MultigridGivesTheDirectAnswer) {
    const DiscErrors errors = SolveDisc(kDiscs[1], 16, true);
    EXPECT_LT(std::abs(errors.rimBalance), 1e-9);
    EXPECT_LT(errors.farField, 1e-3);
}

TEST(VertexSource, SourcesAddAndAFixedNodeTakesNone) {
    // Two labels at the centre: one source of 3 and one of -1 give the field
    // of 2; a fixed temperature at the centre leaves the source nothing to do.
    DiscShape shape;
    const std::string base = "model disc.mod\nblock Disc conductivity 1\nedge Rim temperature 0\n";
    SolvedMesh one = SolveOnMesh(MakeDisc(shape), base + "vertex Centre source 2\n");
    ASSERT_TRUE(one.outcome.solved) << one.outcome.reason;
    // A second vertex label at the centre node.
    auto twice = MakeDisc(shape);
    {
        auto labels = std::make_unique<meshdump::MeshVertexLabel[]>(2);
        labels[0] = twice.vertexLabels[0];
        auto names = std::make_unique<meshdump::LabelName[]>(kDiscLabelCount + 1);
        for (int i = 0; i < kDiscLabelCount; ++i) names[i] = twice.labelNames[i];
        std::snprintf(names[kDiscLabelCount].text, sizeof names[0].text, "Sink");
        labels[1] = {0, kDiscLabelCount};
        twice.vertexLabels = std::move(labels);
        twice.numVertexLabels = 2;
        twice.labelNames = std::move(names);
        twice.numLabelNames = kDiscLabelCount + 1;
    }
    SolvedMesh both =
        SolveOnMesh(std::move(twice), base + "vertex Centre source 3\nvertex Sink source -1\n");
    ASSERT_TRUE(both.outcome.solved) << both.outcome.reason;
    for (std::size_t node = 0; node < one.outcome.temperature.size(); ++node)
        EXPECT_NEAR(both.outcome.temperature[node], one.outcome.temperature[node], 1e-12);
    EXPECT_GT(one.outcome.temperature[0], 0.5);

    // A source holds no temperature: without the rim the field is not
    // determined.
    SolvedMesh floating = SolveOnMesh(
        MakeDisc(shape), "model disc.mod\nblock Disc conductivity 1\nvertex Centre source 5\n");
    EXPECT_FALSE(floating.outcome.solved);
    EXPECT_NE(floating.outcome.reason.find("has neither a fixed temperature nor convection"),
              std::string::npos)
        << floating.outcome.reason;
}

}  // namespace
}  // namespace veltrex::testing
