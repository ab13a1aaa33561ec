#pragma once
// The answers of a solved problem: temperature and heat flux at points.

#include <memory>
#include <vector>

#include "automation/Automation.h"
#include "veltrex/FluxRecovery.h"
#include "veltrex/Mesh.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex {

// A mesh together with its spatial index; shared by the problem and by every
// result object made on it, so results stay valid after a new mesh is read.
class MeshedModel {
  public:
    explicit MeshedModel(Mesh mesh) : mesh_(std::move(mesh)), locator_(mesh_) {}
    MeshedModel(const MeshedModel&) = delete;
    MeshedModel& operator=(const MeshedModel&) = delete;

    const Mesh& GetMesh() const { return mesh_; }
    const TriangleLocator& Locator() const { return locator_; }

  private:
    Mesh mesh_;
    TriangleLocator locator_;  // refers to mesh_
};

struct Solution {
    std::shared_ptr<const MeshedModel> model;
    std::vector<double> temperature;        // per node
    std::vector<double> labelConductivity;  // per label number
    RecoveredFlux flux;                     // recovered from the two above
};

// The solution of a solve, with its flux recovered once for every query;
// fixedTemperature is the problem's (per node, NaN where free).
std::shared_ptr<const Solution> MakeSolution(std::shared_ptr<const MeshedModel> model,
                                             std::vector<double> temperature,
                                             std::vector<double> labelConductivity,
                                             const std::vector<double>& fixedTemperature);

class Point : public automation::SolverPoint {
  public:
    Point(double x, double y) : x_(x), y_(y) {}
    double X() override { return x_; }
    double Y() override { return y_; }

  private:
    double x_, y_;
};

class LocalValues : public automation::SolverLocalValues {
  public:
    LocalValues(double temperature, double fluxX, double fluxY)
        : temperature_(temperature), fluxX_(fluxX), fluxY_(fluxY) {}
    double ScalarValue() override { return temperature_; }
    automation::SolverPointRef VectorValue() override;

  private:
    double temperature_, fluxX_, fluxY_;
};

class Result : public automation::SolverResult {
  public:
    explicit Result(std::shared_ptr<const Solution> solution) : solution_(std::move(solution)) {}

    // The temperature and the recovered flux -k grad T, both interpolated
    // linearly in the triangle that holds the point, the flux from the nodal
    // values of that triangle's block (on the line between two blocks, the
    // block of the triangle that the locator gives). A point just outside the
    // mesh is evaluated at the nearest point of the mesh that the locator
    // gives; a point farther away raises kErrPointOutside naming it.
    std::shared_ptr<automation::SolverLocalValues> LocalValues(
        const automation::SolverPointRef& point) override;

  private:
    std::shared_ptr<const Solution> solution_;
};

}  // namespace veltrex
