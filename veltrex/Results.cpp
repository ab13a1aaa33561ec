/*
 * Hands a finished Solution to automation callers as points, local values and heat balance
 * entries. Requests are checked here first, then answered from the shared solution_, and an empty
 * answer from it becomes an error with a readable message. Nothing is computed or changed in the
 * solution by these methods themselves.
 */
#include "veltrex/Results.h"

#include <cmath>
#include <string>

#include "veltrex/Errors.h"

namespace veltrex {

// The flux travels as a Point whose X and Y are its components, not a place in the model.
automation::SolverPointRef LocalValues::VectorValue() {
    return Guarded("VectorValue",
                   [&] { return std::make_shared<Point>(values_.fluxX, values_.fluxY); });
}

std::shared_ptr<automation::SolverLocalValues> Result::LocalValues(
    const automation::SolverPointRef& point) {
    return Guarded("LocalValues", [&]() -> std::shared_ptr<automation::SolverLocalValues> {
        if (!point) Fail(automation::kErrInvalidArgument, "LocalValues needs a point");
        const double x = point->X(), y = point->Y();
        // Checked ahead of the search, so that a NaN or infinite coordinate is reported as a bad
        // argument and not as a point outside the model.
        if (!std::isfinite(x) || !std::isfinite(y))
            Fail(automation::kErrInvalidArgument,
                 "The point (" + FormatNumber(x) + ", " + FormatNumber(y) + ") is not finite");
        const std::optional<Solution::Values> values = solution_->At(x, y);
        if (!values)
            Fail(automation::kErrPointOutside, "The point (" + FormatNumber(x) + ", " +
                                                   FormatNumber(y) +
                                                   ") lies in no meshed block of the model");
        // Qualified because inside this method the plain name LocalValues means the method, not
        // the class.
        return std::make_shared<veltrex::LocalValues>(*values);
    });
}

std::int32_t Result::NodeCount() {
    return Guarded("NodeCount", [&] { return solution_->NodeCount(); });
}

std::shared_ptr<automation::SolverLocalValues> Result::NodeValues(std::int32_t node) {
    return Guarded("NodeValues", [&]() -> std::shared_ptr<automation::SolverLocalValues> {
        if (node < 0 || node >= solution_->NodeCount())
            Fail(automation::kErrInvalidArgument,
                 "NodeValues: there is no node " + std::to_string(node) + " in a mesh of " +
                     std::to_string(solution_->NodeCount()) + " nodes");
        const std::optional<Solution::Values> values = solution_->AtNode(node);
        // A valid index is not enough: a node for which no triangle gives a flux has no values.
        if (!values)
            Fail(automation::kErrPointOutside,
                 "Node " + std::to_string(node) + " lies in no triangle of the mesh");
        return std::make_shared<veltrex::LocalValues>(*values);
    });
}

std::int32_t Result::LabelCount() {
    return static_cast<std::int32_t>(solution_->Balance().labels.size());
}

// With 3 labels, indices 0 to 2 pass while -1 and 3 raise. The reference points into the balance
// held by solution_, so it must not outlive that.
const HeatBalance::LabelHeat& Result::LabelAt(std::int32_t index) const {
    const auto& labels = solution_->Balance().labels;
    if (index < 0 || static_cast<std::size_t>(index) >= labels.size())
        Fail(automation::kErrInvalidArgument, "The heat balance has no label " +
                                                  std::to_string(index) + " (it has " +
                                                  std::to_string(labels.size()) + ")");
    return labels[static_cast<std::size_t>(index)];
}

std::string Result::LabelName(std::int32_t index) {
    return Guarded("LabelName", [&] { return LabelAt(index).name; });
}

double Result::LabelHeatIn(std::int32_t index) {
    return Guarded("LabelHeatIn", [&] { return LabelAt(index).heatIn; });
}

double Result::SourceHeat() { return solution_->Balance().blockSource; }

double Result::PointSourceHeat() { return solution_->Balance().pointSource; }

}  // namespace veltrex
