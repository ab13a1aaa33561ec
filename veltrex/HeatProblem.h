#pragma once
// The discrete steady heat problem on a mesh: -div(k grad T) = q in the
// triangles, fixed temperatures at nodes, and flux or convection on segments.
// Each term has one list of its own; a new boundary condition is a new list
// here, filled by the label binding and used by the solver.

#include <cstdint>
#include <limits>
#include <vector>

#include "veltrex/Conductivity.h"
#include "veltrex/Mesh.h"

namespace veltrex {

// A boundary segment through which a given flux density enters the body.
struct FluxSegment {
    std::int32_t nodes[2];
    double density = 0;
    std::int32_t label = -1;  // the mesh's label number, for the heat balance
};

// A boundary segment with convection -k dT/dn = coefficient * (T - ambient).
struct ConvectionSegment {
    std::int32_t nodes[2];
    double coefficient = 0;  // > 0
    double ambient = 0;
    std::int32_t label = -1;
};

// Heat given at one node, per unit thickness.
struct PointSource {
    std::int32_t node;
    double power = 0;
    std::int32_t label = -1;
};

// A boundary segment of fixed temperature; at order 2 its middle point
// takes the temperature too.
struct FixedSegment {
    std::int32_t nodes[2];
    double temperature = 0;
    std::int32_t label = -1;  // the mesh's label number, for the heat balance
};

// A new list of heat loads must also be emptied by the solver's load of the
// constant field (ConductionSolver::AssembleConstantFieldLoad), where every
// temperature given is 1 and no heat enters.
struct HeatProblem {
    // 1: linear (three-node) triangles; 2: quadratic (six-node) triangles on
    // the same straight-sided triangles, with a point in the middle of each
    // side.
    int order = 1;
    std::vector<double> conductivity;  // per triangle, > 0
    // Per triangle where a block is anisotropic, its conductivity matrix
    // (isotropic triangles hold {k, 0, k}); empty when every block is
    // isotropic.
    std::vector<ConductivityTensor> conductivityTensor;
    std::vector<double> source;            // per triangle, heat per unit area
    std::vector<double> fixedTemperature;  // per node; NaN where the node is free
    // Per node, the mesh's label number whose temperature a fixed node holds
    // (-1 where free, or where the problem was made without labels).
    std::vector<std::int32_t> fixedLabel;
    // The segments whose temperature is fixed, in the model's order (a later
    // one wins at a shared middle); used at order 2.
    std::vector<FixedSegment> fixedSegments;
    // Segments whose two nodes lie on triangles, in the model's segment order.
    std::vector<FluxSegment> fluxSegments;
    std::vector<ConvectionSegment> convectionSegments;
    // At nodes on triangles, in the model's vertex label order.
    std::vector<PointSource> pointSources;

    static constexpr double kFree = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace veltrex
