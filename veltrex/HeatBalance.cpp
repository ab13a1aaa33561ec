#include "veltrex/HeatBalance.h"

#include <algorithm>
#include <cmath>
#include <map>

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

}  // namespace

HeatBalance BalanceOf(const Mesh& mesh, const HeatProblem& problem,
                      const std::vector<double>& temperature) {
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
        for (int i = 0; i < 3; ++i)
            if (fixed(corners[i]))
                residual[static_cast<std::size_t>(corners[i])] +=
                    k * area * (gx[i] * dx + gy[i] * dy) - q * area / 3;
    }
    std::map<std::string, double> heat;
    std::vector<std::string> order;
    const auto add = [&](std::int32_t label, double value) {
        const std::string& name =
            label >= 0 && static_cast<std::size_t>(label) < mesh.labelNames.size()
                ? mesh.labelNames[static_cast<std::size_t>(label)]
                : std::string();
        auto [place, added] = heat.try_emplace(name, 0.0);
        if (added) order.push_back(name);
        place->second += value;
    };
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
    for (const PointSource& s : problem.pointSources) {
        balance.pointSource += s.power;
        if (fixed(s.node)) residual[static_cast<std::size_t>(s.node)] -= s.power;
    }
    // The fixed nodes' labels: heat enters where the residual says it leaves
    // the equations.
    std::map<std::int32_t, double> fixedHeat;
    for (std::int32_t node = 0; node < tables.numNodes; ++node)
        if (fixed(node)) {
            const std::int32_t label = problem.fixedLabel.empty()
                                           ? -1
                                           : problem.fixedLabel[static_cast<std::size_t>(node)];
            fixedHeat[label] += residual[static_cast<std::size_t>(node)];
        }
    for (const auto& [label, value] : fixedHeat) add(label, value);
    // In the order of the label numbers.
    std::vector<std::pair<std::int32_t, std::string>> numbered;
    for (const std::string& name : order) {
        std::int32_t number = static_cast<std::int32_t>(mesh.labelNames.size());
        for (std::size_t i = 0; i < mesh.labelNames.size(); ++i)
            if (mesh.labelNames[i] == name) {
                number = static_cast<std::int32_t>(i);
                break;
            }
        numbered.push_back({number, name});
    }
    std::sort(numbered.begin(), numbered.end());
    for (const auto& [number, name] : numbered) balance.labels.push_back({name, heat[name]});
    return balance;
}

}  // namespace veltrex
