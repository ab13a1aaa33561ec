#include "veltrex/Solution.h"

namespace veltrex {

Solution::Solution(std::shared_ptr<const IndexedMesh> mesh, std::vector<double> temperature,
                   std::vector<double> labelConductivity, const HeatProblem& problem,
                   RecoveredFlux::Extent extent)
    : mesh_(std::move(mesh)),
      temperature_(std::move(temperature)),
      labelConductivity_(std::move(labelConductivity)),
      flux_(mesh_->GetMesh(), temperature_, labelConductivity_, KnownConditions::Of(problem),
            extent) {}

std::optional<Solution::Values> Solution::At(double x, double y) const {
    const veltrex::Mesh& mesh = mesh_->GetMesh();
    Barycentric weights;
    const std::int32_t t = mesh_->Locator().Find(x, y, &weights);
    if (t < 0) return std::nullopt;
    const meshdump::MeshTriangle& triangle = mesh.tables.triangles[t];
    const double ta = temperature_[triangle.nodes[0]];
    const double tb = temperature_[triangle.nodes[1]];
    const double tc = temperature_[triangle.nodes[2]];
    const RecoveredFlux::Vector flux = flux_.InTriangle(mesh, t, weights);
    return Values{weights.weights[0] * ta + weights.weights[1] * tb + weights.weights[2] * tc,
                  flux.x, flux.y};
}

}  // namespace veltrex
