#include "veltrex/Solution.h"

namespace veltrex {

Solution::Solution(std::shared_ptr<const IndexedMesh> mesh, std::vector<double> temperature,
                   std::vector<double> labelConductivity, const HeatProblem& problem,
                   RecoveredFlux::Extent extent)
    : mesh_(std::move(mesh)),
      temperature_(std::move(temperature)),
      labelConductivity_(std::move(labelConductivity)),
      flux_(mesh_->GetMesh(), temperature_, labelConductivity_, KnownConditions::Of(problem),
            extent),
      balance_(BalanceOf(mesh_->GetMesh(), problem, temperature_)) {}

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

std::optional<Solution::Values> Solution::AtNode(std::int32_t node) const {
    if (node < 0 || node >= NodeCount()) return std::nullopt;
    // The node task asks for every node: all of them at once, on every core.
    flux_.RecoverAll();
    const veltrex::Mesh& mesh = mesh_->GetMesh();
    const meshdump::MeshNode& at = mesh.tables.nodes[node];
    const std::int32_t t = mesh_->Locator().Find(at.x, at.y, nullptr);
    if (t < 0) return std::nullopt;
    RecoveredFlux::Vector flux;
    if (!flux_.AtNode(node, mesh.tables.triangles[t].label, &flux)) {
        // The locator's triangle at the node's place need not hold the node
        // (a node in the middle of a side of a neighbouring block's
        // triangle): then the block of the first triangle that holds it.
        std::call_once(firstTriangleMade_, [&] {
            firstTriangle_.assign(temperature_.size(), -1);
            for (std::int32_t i = mesh.tables.numTriangles - 1; i >= 0; --i)
                for (std::int32_t corner : mesh.tables.triangles[i].nodes)
                    if (corner >= 0 && corner < NodeCount()) firstTriangle_[corner] = i;
        });
        const std::int32_t first = firstTriangle_[node];
        if (first < 0 || !flux_.AtNode(node, mesh.tables.triangles[first].label, &flux))
            return std::nullopt;
    }
    return Values{temperature_[node], flux.x, flux.y};
}

}  // namespace veltrex
