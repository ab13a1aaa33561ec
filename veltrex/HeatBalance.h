#pragma once
// The heat balance of a solution: how much heat enters the body through
// each label of its boundary and comes from its sources, per unit thickness.
// Through a label of fixed temperature it is the residual of the assembled
// equations at the label's nodes (at order 2 also at the middles of its
// sides) (the heat the fixed temperatures must
// supply so that the solved temperatures balance every equation); through a
// flux or convection label it is the heat its loads and matrix give at the
// solved temperatures. So the balance is that of the discrete problem: the
// heats sum to zero up to rounding and the solver's own residual.

#include <string>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/Mesh.h"

namespace veltrex {

struct HeatBalance {
    struct LabelHeat {
        std::string name;   // the model's label name
        double heatIn = 0;  // entering the body through the label's edges or nodes
    };
    // Labels of fixed temperature, flux and convection, in the order of the
    // mesh's label numbers; labels of one name are summed.
    std::vector<LabelHeat> labels;
    double blockSource = 0;  // the blocks' sources, integrated over their triangles
    double pointSource = 0;  // the point sources at vertices
    // The sum of every heat in: 0 for an exact balance.
    double Imbalance() const;
    // The largest of the heats in absolute value, the scale of the imbalance.
    double Largest() const;
};

// The balance of the temperature (per node) of the problem on the mesh, with
// the triangles of the problem's order as the solver assembles them. At
// order 2 midSideTemperature gives, per triangle, the temperatures at the
// middles of its sides 0-1, 1-2, 2-0 (ConductionSolver::Outcome), and the
// middles of fixed sides count as fixed points of their side's label; throws
// std::invalid_argument when it does not fit the mesh.
HeatBalance BalanceOf(const Mesh& mesh, const HeatProblem& problem,
                      const std::vector<double>& temperature,
                      const std::vector<double>& midSideTemperature = {});

}  // namespace veltrex
