#include "veltrex/Results.h"

#include <cmath>

#include "veltrex/Errors.h"

namespace veltrex {

std::shared_ptr<const Solution> MakeSolution(std::shared_ptr<const MeshedModel> model,
                                             std::vector<double> temperature,
                                             std::vector<double> labelConductivity,
                                             const std::vector<double>& fixedTemperature) {
    auto solution = std::make_shared<Solution>();
    solution->model = std::move(model);
    solution->temperature = std::move(temperature);
    solution->labelConductivity = std::move(labelConductivity);
    solution->flux = RecoveredFlux(solution->model->GetMesh(), solution->temperature,
                                   solution->labelConductivity, fixedTemperature);
    return solution;
}

automation::SolverPointRef LocalValues::VectorValue() {
    return Guarded("VectorValue", [&] { return std::make_shared<Point>(fluxX_, fluxY_); });
}

std::shared_ptr<automation::SolverLocalValues> Result::LocalValues(
    const automation::SolverPointRef& point) {
    return Guarded("LocalValues", [&]() -> std::shared_ptr<automation::SolverLocalValues> {
        if (!point) Fail(automation::kErrInvalidArgument, "LocalValues needs a point");
        const double x = point->X(), y = point->Y();
        if (!std::isfinite(x) || !std::isfinite(y))
            Fail(automation::kErrInvalidArgument,
                 "The point (" + FormatNumber(x) + ", " + FormatNumber(y) + ") is not finite");

        const Mesh& mesh = solution_->model->GetMesh();
        Barycentric weights;
        const std::int32_t t = solution_->model->Locator().Find(x, y, &weights);
        if (t < 0)
            Fail(automation::kErrPointOutside, "The point (" + FormatNumber(x) + ", " +
                                                   FormatNumber(y) +
                                                   ") lies in no meshed block of the model");

        const meshdump::MeshTriangle& triangle = mesh.tables.triangles[t];
        const double ta = solution_->temperature[triangle.nodes[0]];
        const double tb = solution_->temperature[triangle.nodes[1]];
        const double tc = solution_->temperature[triangle.nodes[2]];
        const double temperature =
            weights.weights[0] * ta + weights.weights[1] * tb + weights.weights[2] * tc;
        const RecoveredFlux::Vector flux = solution_->flux.InTriangle(mesh, t, weights);
        return std::make_shared<veltrex::LocalValues>(temperature, flux.x, flux.y);
    });
}

}  // namespace veltrex
