#include "veltrex/Results.h"

#include <cmath>

#include "veltrex/Errors.h"

namespace veltrex {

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
        const meshdump::MeshNode& a = mesh.tables.nodes[triangle.nodes[0]];
        const meshdump::MeshNode& b = mesh.tables.nodes[triangle.nodes[1]];
        const meshdump::MeshNode& c = mesh.tables.nodes[triangle.nodes[2]];
        const double ta = solution_->temperature[triangle.nodes[0]];
        const double tb = solution_->temperature[triangle.nodes[1]];
        const double tc = solution_->temperature[triangle.nodes[2]];
        const double temperature =
            weights.weights[0] * ta + weights.weights[1] * tb + weights.weights[2] * tc;
        // grad T of the linear interpolant.
        const double doubleArea = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        const double gradX = (ta * (b.y - c.y) + tb * (c.y - a.y) + tc * (a.y - b.y)) / doubleArea;
        const double gradY = (ta * (c.x - b.x) + tb * (a.x - c.x) + tc * (b.x - a.x)) / doubleArea;
        const double k = solution_->labelConductivity[triangle.label];
        return std::make_shared<veltrex::LocalValues>(temperature, -k * gradX, -k * gradY);
    });
}

}  // namespace veltrex
