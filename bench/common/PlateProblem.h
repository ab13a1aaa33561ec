// The demo problem bound to a mesh of the demo plate, for the benchmarks that
// solve below the automation objects.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bench/common/DemoPlate.h"
#include "veltrex/HeatProblem.h"
#include "veltrex/LabelBinding.h"
#include "veltrex/Mesh.h"
#include "veltrex/ProblemFile.h"

namespace bench {

// Fills problem with kPlateProblem on mesh (read as "plate.mod"); gives the
// reason when there is none.
inline std::optional<std::string> MakePlateProblem(const std::shared_ptr<const veltrex::Mesh>& mesh,
                                                   veltrex::HeatProblem& problem) {
    const veltrex::ProblemDefinition definition =
        veltrex::ParseProblemFile(kPlateProblem, "bench.pbm");
    const veltrex::LabelBinding binding(definition, mesh, "plate.mod");
    return binding.MakeHeatProblem(definition, problem);
}

}  // namespace bench
