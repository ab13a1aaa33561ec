#include "veltrex/HeatBalance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace veltrex {

double HeatBalance::Imbalance() const {
    double sum = blockSource + pointSource;
    for (const LabelHeat& label : labels) sum += label.heatIn;
    return sum;
}

double HeatBalance::Largest() const {
    double largest = std::max(std::abs(blockSource), std::abs(pointSource));
    for (const LabelHeat& label : labels) largest = std::max(largest, std::abs(label.heatIn));
    return largest;
}

namespace {

double SegmentLength(const meshdump::MeshTables& tables, const std::int32_t* nodes) {
    const meshdump::MeshNode &a = tables.nodes[nodes[0]], &b = tables.nodes[nodes[1]];
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The heats by label name, summed, in the order of the label numbers.
class LabelHeats {
  public:
    explicit LabelHeats(const Mesh& mesh) : mesh_(mesh) {}

    void Add(std::int32_t label, double value) {
        const std::string& name =
            label >= 0 && static_cast<std::size_t>(label) < mesh_.labelNames.size()
                ? mesh_.labelNames[static_cast<std::size_t>(label)]
                : std::string();
        auto [place, added] = heat_.try_emplace(name, 0.0);
        if (added) order_.push_back(name);
        place->second += value;
    }

    void Into(HeatBalance& balance) {
        std::vector<std::pair<std::int32_t, std::string>> numbered;
        for (const std::string& name : order_) {
            std::int32_t number = static_cast<std::int32_t>(mesh_.labelNames.size());
            for (std::size_t i = 0; i < mesh_.labelNames.size(); ++i)
                if (mesh_.labelNames[i] == name) {
                    number = static_cast<std::int32_t>(i);
                    break;
                }
            numbered.push_back({number, name});
        }
        std::sort(numbered.begin(), numbered.end());
        for (const auto& [number, name] : numbered) balance.labels.push_back({name, heat_[name]});
    }

  private:
    const Mesh& mesh_;
    std::map<std::string, double> heat_;
    std::vector<std::string> order_;
};

std::int64_t SideKey(std::int32_t a, std::int32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<std::int64_t>(a) << 32) | static_cast<std::uint32_t>(b);
}

// The point sources into the balance and into the residual at fixed nodes,
// then the fixed nodes' heats by label: heat enters where the residual says
// it leaves the equations.
std::map<std::int32_t, double> FixedNodeHeats(const HeatProblem& problem, std::int32_t nodes,
                                              std::vector<double>& residual, HeatBalance& balance) {
    const auto fixed = [&](std::int32_t node) {
        return !std::isnan(problem.fixedTemperature[static_cast<std::size_t>(node)]);
    };
    for (const PointSource& s : problem.pointSources) {
        balance.pointSource += s.power;
        if (fixed(s.node)) residual[static_cast<std::size_t>(s.node)] -= s.power;
    }
    std::map<std::int32_t, double> fixedHeat;
    for (std::int32_t node = 0; node < nodes; ++node)
        if (fixed(node)) {
            const std::int32_t label = problem.fixedLabel.empty()
                                           ? -1
                                           : problem.fixedLabel[static_cast<std::size_t>(node)];
            fixedHeat[label] += residual[static_cast<std::size_t>(node)];
        }
    return fixedHeat;
}

// The balance of six-node triangles: the residual of the full quadratic
// system at its fixed points, the corners and the middles of fixed sides,
// and the three-node edge integrals of flux and convection.
HeatBalance QuadraticBalanceOf(const Mesh& mesh, const HeatProblem& problem,
                               const std::vector<double>& temperature,
                               const std::vector<double>& midSideTemperature) {
    const meshdump::MeshTables& tables = mesh.tables;
    if (midSideTemperature.size() != 3 * static_cast<std::size_t>(tables.numTriangles))
        throw std::invalid_argument("the quadratic solution does not fit the mesh");
    HeatBalance balance;
    const auto fixed = [&](std::int32_t node) {
        return !std::isnan(problem.fixedTemperature[static_cast<std::size_t>(node)]);
    };
    // The sides of the segments, each with its segment: a fixed side's middle
    // is a fixed point, a convection side's middle takes its temperature from
    // a triangle on that side. A later fixed segment wins at a shared side,
    // as in the solver.
    struct Side {
        std::int64_t key;
        int kind;            // 0 fixed, 1 convection
        std::int32_t index;  // into the problem's list of that kind
        bool operator<(const Side& other) const {
            return std::tie(key, kind, index) < std::tie(other.key, other.kind, other.index);
        }
    };
    std::vector<Side> sides;
    std::vector<char> onSide(static_cast<std::size_t>(tables.numNodes), 0);
    for (std::size_t i = 0; i < problem.fixedSegments.size(); ++i) {
        const FixedSegment& s = problem.fixedSegments[i];
        sides.push_back({SideKey(s.nodes[0], s.nodes[1]), 0, static_cast<std::int32_t>(i)});
        onSide[s.nodes[0]] = onSide[s.nodes[1]] = 1;
    }
    for (std::size_t i = 0; i < problem.convectionSegments.size(); ++i) {
        const ConvectionSegment& s = problem.convectionSegments[i];
        sides.push_back({SideKey(s.nodes[0], s.nodes[1]), 1, static_cast<std::int32_t>(i)});
        onSide[s.nodes[0]] = onSide[s.nodes[1]] = 1;
    }
    std::sort(sides.begin(), sides.end());
    // The fixed side that holds a side's middle, -1 for none.
    const auto fixedSideOf = [&](std::int64_t key) -> std::int32_t {
        auto at = std::lower_bound(sides.begin(), sides.end(), Side{key, 1, -1});
        if (at == sides.begin() || (at - 1)->key != key || (at - 1)->kind != 0) return -1;
        return (at - 1)->index;
    };
    std::vector<double> convectionMiddle(problem.convectionSegments.size(), 0.0);
    std::vector<double> residual(static_cast<std::size_t>(tables.numNodes), 0.0);
    std::vector<double> middleResidual(problem.fixedSegments.size(), 0.0);
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const auto& corners = tables.triangles[t].nodes;
        const double* middle = &midSideTemperature[3 * static_cast<std::size_t>(t)];
        const meshdump::MeshNode* p[3] = {&tables.nodes[corners[0]], &tables.nodes[corners[1]],
                                          &tables.nodes[corners[2]]};
        const double doubleArea = DoubleArea(*p[0], *p[1], *p[2]);
        const double area = std::abs(doubleArea) / 2;
        const double q = problem.source[static_cast<std::size_t>(t)];
        balance.blockSource += q * area;
        // The middles of this triangle's sides that lie on a segment.
        std::int32_t fixedSide[3] = {-1, -1, -1};
        for (int k = 0; k < 3; ++k) {
            const std::int32_t a = corners[k], b = corners[(k + 1) % 3];
            if (!onSide[a] || !onSide[b]) continue;
            const std::int64_t key = SideKey(a, b);
            for (auto at = std::lower_bound(sides.begin(), sides.end(), Side{key, 0, -1});
                 at != sides.end() && at->key == key; ++at)
                if (at->kind == 1)
                    convectionMiddle[static_cast<std::size_t>(at->index)] = middle[k];
            fixedSide[k] = fixedSideOf(key);
        }
        // A fixed side's ends are fixed: a triangle without a fixed corner
        // has no fixed point.
        if (!fixed(corners[0]) && !fixed(corners[1]) && !fixed(corners[2])) continue;
        double gx[3], gy[3];
        for (int i = 0; i < 3; ++i) {
            const meshdump::MeshNode &b = *p[(i + 1) % 3], &c = *p[(i + 2) % 3];
            gx[i] = (b.y - c.y) / doubleArea;
            gy[i] = (c.x - b.x) / doubleArea;
        }
        double xx = problem.conductivity[static_cast<std::size_t>(t)], xy = 0, yy = xx;
        if (!problem.conductivityTensor.empty()) {
            const ConductivityTensor& m = problem.conductivityTensor[static_cast<std::size_t>(t)];
            xx = m.xx, xy = m.xy, yy = m.yy;
        }
        // The gradient is linear: the rule of the sides' middles integrates
        // its products exactly. At the middle of side m the barycentric
        // coordinates are 1/2 at its ends m, m + 1 and 0 at the third corner.
        for (int m = 0; m < 3; ++m) {
            double lambda[3] = {0, 0, 0};
            lambda[m] = lambda[(m + 1) % 3] = 0.5;
            // The gradients of the six functions there: corners, then middles.
            double fx[6], fy[6];
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3;
                fx[i] = (4 * lambda[i] - 1) * gx[i];
                fy[i] = (4 * lambda[i] - 1) * gy[i];
                fx[3 + i] = 4 * (lambda[i] * gx[j] + lambda[j] * gx[i]);
                fy[3 + i] = 4 * (lambda[i] * gy[j] + lambda[j] * gy[i]);
            }
            double dx = 0, dy = 0;
            for (int i = 0; i < 3; ++i) {
                const double corner = temperature[static_cast<std::size_t>(corners[i])];
                dx += fx[i] * corner + fx[3 + i] * middle[i];
                dy += fy[i] * corner + fy[3 + i] * middle[i];
            }
            const double kx = area / 3 * (xx * dx + xy * dy), ky = area / 3 * (xy * dx + yy * dy);
            for (int i = 0; i < 3; ++i) {
                if (fixed(corners[i]))
                    residual[static_cast<std::size_t>(corners[i])] += fx[i] * kx + fy[i] * ky;
                if (fixedSide[i] >= 0)
                    middleResidual[static_cast<std::size_t>(fixedSide[i])] +=
                        fx[3 + i] * kx + fy[3 + i] * ky;
            }
        }
        // The source's load: q area / 3 at each middle, none at the corners.
        for (int i = 0; i < 3; ++i)
            if (fixedSide[i] >= 0)
                middleResidual[static_cast<std::size_t>(fixedSide[i])] -= q * area / 3;
    }
    LabelHeats heats(mesh);
    for (const FluxSegment& s : problem.fluxSegments) {
        const double heat = s.density * SegmentLength(tables, s.nodes);
        heats.Add(s.label, heat);
        for (std::int32_t node : s.nodes)
            if (fixed(node)) residual[static_cast<std::size_t>(node)] -= heat / 6;
        if (const std::int32_t side = fixedSideOf(SideKey(s.nodes[0], s.nodes[1])); side >= 0)
            middleResidual[static_cast<std::size_t>(side)] -= heat * 2 / 3;
    }
    for (std::size_t i = 0; i < problem.convectionSegments.size(); ++i) {
        const ConvectionSegment& s = problem.convectionSegments[i];
        const double length = SegmentLength(tables, s.nodes);
        const double ta = temperature[static_cast<std::size_t>(s.nodes[0])];
        const double tb = temperature[static_cast<std::size_t>(s.nodes[1])];
        const double tm = convectionMiddle[i];
        // The heat leaving at the ends and the middle: the three-node mass
        // h L / 30 [4 -1 2; -1 4 2; 2 2 16] times the temperatures, less the
        // ambient's h T L (1/6, 1/6, 2/3).
        const double w = s.coefficient * length / 30, ambient = s.coefficient * s.ambient * length;
        const double outA = w * (4 * ta - tb + 2 * tm) - ambient / 6;
        const double outB = w * (-ta + 4 * tb + 2 * tm) - ambient / 6;
        const double outM = w * (2 * ta + 2 * tb + 16 * tm) - ambient * 2 / 3;
        heats.Add(s.label, -(outA + outB + outM));
        if (fixed(s.nodes[0])) residual[static_cast<std::size_t>(s.nodes[0])] += outA;
        if (fixed(s.nodes[1])) residual[static_cast<std::size_t>(s.nodes[1])] += outB;
        if (const std::int32_t side = fixedSideOf(SideKey(s.nodes[0], s.nodes[1])); side >= 0)
            middleResidual[static_cast<std::size_t>(side)] += outM;
    }
    std::map<std::int32_t, double> fixedHeat =
        FixedNodeHeats(problem, tables.numNodes, residual, balance);
    // A middle counts once, for the fixed side that holds it (the last of
    // several on one side).
    for (const Side& side : sides)
        if (side.kind == 0 && fixedSideOf(side.key) == side.index)
            fixedHeat[problem.fixedSegments[static_cast<std::size_t>(side.index)].label] +=
                middleResidual[static_cast<std::size_t>(side.index)];
    for (const auto& [label, value] : fixedHeat) heats.Add(label, value);
    heats.Into(balance);
    return balance;
}

}  // namespace

HeatBalance BalanceOf(const Mesh& mesh, const HeatProblem& problem,
                      const std::vector<double>& temperature,
                      const std::vector<double>& midSideTemperature) {
    if (problem.order == 2)
        return QuadraticBalanceOf(mesh, problem, temperature, midSideTemperature);
    const meshdump::MeshTables& tables = mesh.tables;
    HeatBalance balance;
    // The residual of the equations (matrix times temperature minus load) at
    // the fixed nodes: heat leaving there, so the fixed temperatures supply it.
    std::vector<double> residual(static_cast<std::size_t>(tables.numNodes), 0.0);
    const auto fixed = [&](std::int32_t node) {
        return !std::isnan(problem.fixedTemperature[static_cast<std::size_t>(node)]);
    };
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const auto& corners = tables.triangles[t].nodes;
        if (!fixed(corners[0]) && !fixed(corners[1]) && !fixed(corners[2])) {
            const double area =
                std::abs(DoubleArea(tables.nodes[corners[0]], tables.nodes[corners[1]],
                                    tables.nodes[corners[2]])) /
                2;
            balance.blockSource += problem.source[static_cast<std::size_t>(t)] * area;
            continue;
        }
        const meshdump::MeshNode* p[3] = {&tables.nodes[corners[0]], &tables.nodes[corners[1]],
                                          &tables.nodes[corners[2]]};
        const double doubleArea = DoubleArea(*p[0], *p[1], *p[2]);
        double gx[3], gy[3];
        for (int i = 0; i < 3; ++i) {
            const meshdump::MeshNode &b = *p[(i + 1) % 3], &c = *p[(i + 2) % 3];
            gx[i] = (b.y - c.y) / doubleArea;
            gy[i] = (c.x - b.x) / doubleArea;
        }
        const double area = std::abs(doubleArea) / 2;
        const double k = problem.conductivity[static_cast<std::size_t>(t)];
        const double q = problem.source[static_cast<std::size_t>(t)];
        balance.blockSource += q * area;
        double dx = 0, dy = 0;
        for (int j = 0; j < 3; ++j) {
            dx += gx[j] * temperature[static_cast<std::size_t>(corners[j])];
            dy += gy[j] * temperature[static_cast<std::size_t>(corners[j])];
        }
        if (!problem.conductivityTensor.empty() &&
            !problem.conductivityTensor[static_cast<std::size_t>(t)].Isotropic()) {
            // An anisotropic block's flux is K grad T.
            const ConductivityTensor& m = problem.conductivityTensor[static_cast<std::size_t>(t)];
            const double kx = m.xx * dx + m.xy * dy, ky = m.xy * dx + m.yy * dy;
            for (int i = 0; i < 3; ++i)
                if (fixed(corners[i]))
                    residual[static_cast<std::size_t>(corners[i])] +=
                        area * (gx[i] * kx + gy[i] * ky) - q * area / 3;
            continue;
        }
        for (int i = 0; i < 3; ++i)
            if (fixed(corners[i]))
                residual[static_cast<std::size_t>(corners[i])] +=
                    k * area * (gx[i] * dx + gy[i] * dy) - q * area / 3;
    }
    LabelHeats heats(mesh);
    const auto add = [&](std::int32_t label, double value) { heats.Add(label, value); };
    for (const FluxSegment& s : problem.fluxSegments) {
        const double perNode = s.density * SegmentLength(tables, s.nodes) / 2;
        add(s.label, 2 * perNode);
        for (std::int32_t node : s.nodes)
            if (fixed(node)) residual[static_cast<std::size_t>(node)] -= perNode;
    }
    for (const ConvectionSegment& s : problem.convectionSegments) {
        const double length = SegmentLength(tables, s.nodes);
        const double ta = temperature[static_cast<std::size_t>(s.nodes[0])];
        const double tb = temperature[static_cast<std::size_t>(s.nodes[1])];
        // The heat leaving at each end: h L / 6 (2 T_a + T_b) - h T_ambient L / 2.
        const double outA =
            s.coefficient * length / 6 * (2 * ta + tb) - s.coefficient * s.ambient * length / 2;
        const double outB =
            s.coefficient * length / 6 * (ta + 2 * tb) - s.coefficient * s.ambient * length / 2;
        add(s.label, -(outA + outB));
        if (fixed(s.nodes[0])) residual[static_cast<std::size_t>(s.nodes[0])] += outA;
        if (fixed(s.nodes[1])) residual[static_cast<std::size_t>(s.nodes[1])] += outB;
    }
    for (const auto& [label, value] : FixedNodeHeats(problem, tables.numNodes, residual, balance))
        add(label, value);
    heats.Into(balance);
    return balance;
}

}  // namespace veltrex
