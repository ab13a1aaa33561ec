#pragma once
// The discrete steady heat problem on a mesh: -div(k grad T) = q in the
// triangles, fixed temperatures at nodes, and flux or convection on segments.

#include <cstdint>
#include <limits>
#include <vector>

#include "veltrex/Mesh.h"

namespace veltrex {

// A boundary segment that carries heat: a flux density into the body and a
// convection -k dT/dn = coefficient * (T - ambient). Either part may be 0.
struct EdgeLoad {
    std::int32_t nodes[2];
    double flux = 0;
    double coefficient = 0;
    double ambient = 0;
};

struct HeatProblem {
    std::vector<double> conductivity;      // per triangle, > 0
    std::vector<double> source;            // per triangle, heat per unit area
    std::vector<double> fixedTemperature;  // per node; NaN where the node is free
    std::vector<EdgeLoad> edgeLoads;

    static constexpr double kFree = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace veltrex
