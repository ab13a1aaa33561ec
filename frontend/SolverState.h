#pragma once
// The record of the connection to the package that the steps of a task
// share. A field that holds an object keeps one reference to it; storing a
// new object releases the one before.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "automation/Automation.h"

namespace Module1 {

// The mesh that the package built and solved on, as its first step told it.
struct SolvedMesh {
    std::int32_t nodes = 0, triangles = 0, segments = 0;
    std::string modelFile;  // the path of the model file the mesh was read from
};

struct SolverState {
    std::shared_ptr<automation::SolverApplication> application;
    std::shared_ptr<automation::SolverProblem> problem;
    std::shared_ptr<automation::SolverModel> model;
    std::string problemDirectory;  // absolute, without a trailing slash
    std::shared_ptr<automation::SolverResult> results;
    // The same results by node index, where the package offers them; none otherwise.
    std::shared_ptr<automation::SolverNodeResult> nodeResults;
    // Why the last solve gave no results, where the package tells it.
    std::string unsolvedReason;
    automation::SolverPointRef point;                       // the point last tabulated
    std::shared_ptr<automation::SolverLocalValues> values;  // the values there
    // What the last first step of problem built (none when the package does
    // not tell); it stays true while the first step is not pending again.
    std::optional<SolvedMesh> mesh;
    std::weak_ptr<automation::SolverProblem> meshProblem;  // the problem it belongs to
};

}  // namespace Module1
