/*
 * Turns the scaled solution back into temperatures by undoing the solver's row scales and the
 * load's unit, and gives up the whole result if a point on a triangle has no finite value.
 */
#include "veltrex/engine/Recovery.h"

#include <cmath>
#include <limits>

#include "veltrex/Parallel.h"
#include "veltrex/engine/Verification.h"

namespace veltrex {

std::optional<std::string> RecoverTemperatures(const MeshPoints& points, const LinearSystem& system,
                                               const std::vector<double>& fixedTemperature,
                                               std::vector<double>& temperature) {
    temperature.resize(static_cast<std::size_t>(points.Count()));
    // Each point on its own, on the threads; whether any is out of range is
    // the same in any order.
    const int threads = system.threads;
    const std::int64_t bad = FirstWhere(points.Count(), threads, [&](std::int64_t p) {
        const auto point = static_cast<std::int32_t>(p);
        const std::int32_t i = system.unknowns.Of(point);
        // Dividing by relative returns to the unit-diagonal system, and rowScale undoes that one.
        // Solution 3, relative 2, rowScale 0.5 and loadExponent 4 give 0.75 * 16 = 12.
        temperature[point] =
            i >= 0 ? std::ldexp(system.solution[i] / system.relative[i] * system.rowScale[i],
                                system.loadExponent)
                   : fixedTemperature[point];
        // NaN is accepted at points outside every triangle.
        return !std::isfinite(temperature[point]) && points.OnTriangle(point);
    });
    if (bad >= 0) {
        temperature.clear();
        return "the temperatures of the problem are too large for numbers (beyond " +
               Scientific(std::numeric_limits<double>::max()) + ")";
    }
    return std::nullopt;
}

}  // namespace veltrex
