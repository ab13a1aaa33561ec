#include "veltrex/engine/Recovery.h"

#include <cmath>
#include <limits>

#include "veltrex/engine/Verification.h"

namespace veltrex {

std::optional<std::string> RecoverTemperatures(const MeshPoints& points, const LinearSystem& system,
                                               const std::vector<double>& fixedTemperature,
                                               std::vector<double>& temperature) {
    temperature.resize(static_cast<std::size_t>(points.Count()));
    for (std::int32_t point = 0; point < points.Count(); ++point) {
        const std::int32_t i = system.unknowns.Of(point);
        temperature[point] =
            i >= 0 ? std::ldexp(system.solution[i] / system.relative[i] * system.rowScale[i],
                                system.loadExponent)
                   : fixedTemperature[point];
        if (!std::isfinite(temperature[point]) && points.OnTriangle(point)) {
            temperature.clear();
            return "the temperatures of the problem are too large for numbers (beyond " +
                   Scientific(std::numeric_limits<double>::max()) + ")";
        }
    }
    return std::nullopt;
}

}  // namespace veltrex
