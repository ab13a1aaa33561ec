/*
 * Evaluates a solved temperature field and its heat flux at points and at mesh nodes, and sets up
 * the heat balance once on construction. A point is first located in a triangle; a linear solution
 * then interpolates the corner temperatures and takes the recovered flux, while a quadratic one
 * differentiates its own shape functions. Node queries use the recovered flux for either order. A
 * place without a triangle gives an empty optional.
 */
#include "veltrex/Solution.h"

#include <stdexcept>

namespace veltrex {

// flux_ is built from the members, as the parameters have been moved from by then; the class must
// therefore declare mesh_, temperature_ and labelConductivity_ before flux_. An order other than 2
// is treated as linear.
Solution::Solution(std::shared_ptr<const IndexedMesh> mesh, std::vector<double> temperature,
                   std::vector<double> labelConductivity, const HeatProblem& problem,
                   RecoveredFlux::Extent extent, std::vector<double> midSideTemperature)
    : mesh_(std::move(mesh)),
      temperature_(std::move(temperature)),
      labelConductivity_(std::move(labelConductivity)),
      flux_(mesh_->GetMesh(), temperature_, labelConductivity_, KnownConditions::Of(problem),
            extent),
      order_(problem.order == 2 ? 2 : 1) {
    if (order_ == 1) {
        balance_ = BalanceOf(mesh_->GetMesh(), problem, temperature_);
        return;
    }
    const auto triangles = static_cast<std::size_t>(mesh_->GetMesh().tables.numTriangles);
    // Each triangle has three mid-side values of its own: side i of triangle t is entry 3 * t + i,
    // so side 1 of triangle 2 is entry 7.
    if (midSideTemperature.size() != 3 * triangles || problem.conductivity.size() != triangles)
        throw std::invalid_argument("the quadratic solution does not fit the mesh");
    balance_ = BalanceOf(mesh_->GetMesh(), problem, temperature_, midSideTemperature);
    midSideTemperature_ = std::move(midSideTemperature);
    triangleConductivity_ = problem.conductivity;
    triangleTensor_ = problem.conductivityTensor;
}

std::optional<Solution::Values> Solution::QuadraticAt(std::int32_t t,
                                                      const double (&lambda)[3]) const {
    const auto& tables = mesh_->GetMesh().tables;
    const meshdump::MeshTriangle& triangle = tables.triangles[t];
    const meshdump::MeshNode& a = tables.nodes[triangle.nodes[0]];
    const meshdump::MeshNode& b = tables.nodes[triangle.nodes[1]];
    const meshdump::MeshNode& c = tables.nodes[triangle.nodes[2]];
    // Must not be zero, since the gradients below divide by it.
    const double doubleArea = DoubleArea(a, b, c);
    // Gradients of the barycentric coordinates.
    const double gx[3] = {(b.y - c.y) / doubleArea, (c.y - a.y) / doubleArea,
                          (a.y - b.y) / doubleArea};
    const double gy[3] = {(c.x - b.x) / doubleArea, (a.x - c.x) / doubleArea,
                          (b.x - a.x) / doubleArea};
    double value = 0, dx = 0, dy = 0;
    for (int i = 0; i < 3; ++i) {
        const double corner = temperature_[triangle.nodes[i]];
        // Quadratic shape functions: at corner 0, lambda (1, 0, 0) weighs that corner 1 and all
        // else 0. Halfway along side 0, lambda (0.5, 0.5, 0) weighs both corners 0 and the middle
        // 4 * 0.5 * 0.5 = 1.
        value += lambda[i] * (2 * lambda[i] - 1) * corner;
        dx += (4 * lambda[i] - 1) * gx[i] * corner;
        dy += (4 * lambda[i] - 1) * gy[i] * corner;
        // Side i runs from corner i to the next one, so side 2 joins corners 2 and 0.
        const int j = (i + 1) % 3;
        const double middle = midSideTemperature_[3 * static_cast<std::size_t>(t) + i];
        value += 4 * lambda[i] * lambda[j] * middle;
        dx += 4 * (lambda[i] * gx[j] + lambda[j] * gx[i]) * middle;
        dy += 4 * (lambda[i] * gy[j] + lambda[j] * gy[i]) * middle;
    }
    // Without tensors the conductivity is the same in every direction. With xx = 2, xy = 0, yy = 1
    // and gradient (3, 4), the flux is (-6, -4): the minus sends heat towards lower temperature.
    double xx = triangleConductivity_[t], xy = 0, yy = xx;
    if (!triangleTensor_.empty()) {
        const ConductivityTensor& k = triangleTensor_[t];
        xx = k.xx, xy = k.xy, yy = k.yy;
    }
    return Values{value, -(xx * dx + xy * dy), -(xy * dx + yy * dy)};
}

std::optional<Solution::Values> Solution::At(double x, double y) const {
    const veltrex::Mesh& mesh = mesh_->GetMesh();
    Barycentric weights;
    const std::int32_t t = mesh_->Locator().Find(x, y, &weights);
    if (t < 0) return std::nullopt;
    if (order_ == 2) {
        const double lambda[3] = {weights.weights[0], weights.weights[1], weights.weights[2]};
        return QuadraticAt(t, lambda);
    }
    const meshdump::MeshTriangle& triangle = mesh.tables.triangles[t];
    const double ta = temperature_[triangle.nodes[0]];
    const double tb = temperature_[triangle.nodes[1]];
    const double tc = temperature_[triangle.nodes[2]];
    const RecoveredFlux::Vector flux = flux_.InTriangle(mesh, t, weights);
    // Weights 0.5, 0.3 and 0.2 on corners at 10, 20 and 30 give 5 + 6 + 6 = 17.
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
    // The flux at a node is asked for per label, as blocks meeting there can have different
    // fluxes.
    if (!flux_.AtNode(node, mesh.tables.triangles[t].label, &flux)) {
        // The locator's triangle at the node's place need not hold the node
        // (a node in the middle of a side of a neighbouring block's
        // triangle): then the block of the first triangle that holds it.
        std::call_once(firstTriangleMade_, [&] {
            // Nodes that no triangle holds keep -1. The loop runs backwards so that the lowest
            // index is written last: a node of triangles 2, 5 and 9 ends with 2.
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
