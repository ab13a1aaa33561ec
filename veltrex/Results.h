#pragma once
// The automation objects of a solved problem: its results, the values at a
// point, and points.

#include <memory>

#include "automation/Automation.h"
#include "veltrex/Solution.h"

namespace veltrex {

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
    explicit LocalValues(const Solution::Values& values) : values_(values) {}
    double ScalarValue() override { return values_.temperature; }
    automation::SolverPointRef VectorValue() override;

  private:
    Solution::Values values_;
};

// The values of a solution at points and nodes.
class FieldResult : public automation::SolverResult, public automation::SolverNodeResult {
  public:
    explicit FieldResult(std::shared_ptr<const Solution> solution)
        : solution_(std::move(solution)) {}

    // The values of Solution::At; a point out of its reach raises
    // kErrPointOutside naming it.
    std::shared_ptr<automation::SolverLocalValues> LocalValues(
        const automation::SolverPointRef& point) override;
    std::int32_t NodeCount() override;
    // The values of Solution::AtNode; an index outside the mesh raises kErrInvalidArgument.
    std::shared_ptr<automation::SolverLocalValues> NodeValues(std::int32_t node) override;

  protected:
    std::shared_ptr<const Solution> solution_;
};

// The values and the heat balance of a solution that has one
// (Solution::HasBalance, every solution of the package now); a package
// would offer none rather than a wrong one.
class Result : public FieldResult, public automation::SolverHeatBalance {
  public:
    explicit Result(std::shared_ptr<const Solution> solution) : FieldResult(std::move(solution)) {}

    // Solution::Balance.
    std::int32_t LabelCount() override;
    std::string LabelName(std::int32_t index) override;
    double LabelHeatIn(std::int32_t index) override;
    double SourceHeat() override;
    double PointSourceHeat() override;

  private:
    const HeatBalance::LabelHeat& LabelAt(std::int32_t index) const;
};

// The result object of a solution: with its balance where it has one.
automation::ObjectRef MakeResult(std::shared_ptr<const Solution> solution);

}  // namespace veltrex
