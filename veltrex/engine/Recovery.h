#pragma once
// The recovery: the temperature of every point from the scaled solution,
// the fixed points' own values and NaN at points of no triangle. The heat
// flux is recovered from it afterwards (veltrex/FluxRecovery.h).

#include <optional>
#include <string>
#include <vector>

#include "veltrex/engine/LinearSystem.h"

namespace veltrex {

// The reason when a temperature is beyond the range of numbers.
std::optional<std::string> RecoverTemperatures(const MeshPoints& points, const LinearSystem& system,
                                               const std::vector<double>& fixedTemperature,
                                               std::vector<double>& temperature);

}  // namespace veltrex
