#pragma once
// The check before the assembly: the terms' own checks of their data, and
// every connected part of the mesh held by a term (a fixed temperature or
// convection), without which its temperature is not determined.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrex/engine/HeatTerm.h"

namespace veltrex {

// The mesh's parts are found on that many threads; the answer, and the
// point a refusal names (the first unheld one), do not depend on the number.
std::optional<std::string> CheckSolvable(const MeshPoints& points,
                                         const std::vector<std::unique_ptr<HeatTerm>>& terms,
                                         int threads);

}  // namespace veltrex
