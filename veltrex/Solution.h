#pragma once
// The solution of a solved problem: temperature per node and the heat flux
// recovered from it, evaluated at points.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "veltrex/FluxRecovery.h"
#include "veltrex/HeatBalance.h"
#include "veltrex/IndexedMesh.h"

namespace veltrex {

class Solution {
  public:
    // problem is the one solved: its fixed temperatures and the kinds of its
    // sides have their say in the recovered flux. The flux is recovered at
    // the nodes where the queries first need it, or all at once.
    // midSideTemperature: at order 2, per triangle the temperatures at the
    // middles of its sides 0-1, 1-2, 2-0 (ConductionSolver::Outcome).
    Solution(std::shared_ptr<const IndexedMesh> mesh, std::vector<double> temperature,
             std::vector<double> labelConductivity, const HeatProblem& problem,
             RecoveredFlux::Extent extent = RecoveredFlux::Extent::kOnDemand,
             std::vector<double> midSideTemperature = {});
    Solution(const Solution&) = delete;
    Solution& operator=(const Solution&) = delete;

    struct Values {
        double temperature = 0, fluxX = 0, fluxY = 0;
    };
    // Order 2: the quadratic temperature of the triangle that holds the point
    // and its flux -K grad T, with the triangle's own conductivity. Order 1:
    // the temperature and the recovered flux -k grad T, both interpolated
    // linearly in the triangle that holds the point, the flux from the nodal
    // values of that triangle's block (on the line between two blocks, the
    // block of the triangle that the locator gives). A point just outside the
    // mesh is evaluated at the nearest point of the mesh that the locator
    // gives; none for a point farther away.
    std::optional<Values> At(double x, double y) const;
    // The values at node `node` of the mesh (the flux of every node is
    // recovered from the nodes' temperatures at either order; it
    // recovered at the first call): its own temperature, and the
    // flux of the block of the triangle that the locator gives at the node's
    // place (as At does there). None for an index outside the mesh or a node
    // of no triangle.
    std::optional<Values> AtNode(std::int32_t node) const;
    std::int32_t NodeCount() const { return static_cast<std::int32_t>(temperature_.size()); }

    const IndexedMesh& GetIndexedMesh() const { return *mesh_; }
    const std::vector<double>& Temperature() const { return temperature_; }
    const RecoveredFlux& Flux() const { return flux_; }
    // The heat through each boundary label and from the sources, made with
    // the solution from the equations of its order.
    bool HasBalance() const { return true; }
    const HeatBalance& Balance() const { return balance_; }
    int Order() const { return order_; }

  private:
    std::optional<Values> QuadraticAt(std::int32_t triangle, const double (&lambda)[3]) const;

    std::shared_ptr<const IndexedMesh> mesh_;
    std::vector<double> temperature_;        // per node
    std::vector<double> labelConductivity_;  // per label number
    RecoveredFlux flux_;
    HeatBalance balance_;
    int order_ = 1;
    // Order 2: the middles' temperatures, and each triangle's conductivity.
    std::vector<double> midSideTemperature_;
    std::vector<double> triangleConductivity_;
    std::vector<ConductivityTensor> triangleTensor_;  // empty when all isotropic
    // The first triangle of each node, made at the first AtNode that needs it.
    mutable std::once_flag firstTriangleMade_;
    mutable std::vector<std::int32_t> firstTriangle_;
};

}  // namespace veltrex
