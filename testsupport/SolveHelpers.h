#pragma once
// Solving a problem text on a mesh made in memory, below the automation
// objects, so the solver can be checked against exact fields.

#include <memory>
#include <string>

#include "veltrex/ConductionSolver.h"
#include "veltrex/IndexedMesh.h"
#include "veltrex/LabelBinding.h"
#include "veltrex/ProblemFile.h"
#include "veltrex/Results.h"

namespace veltrex::testing {

struct SolvedMesh {
    std::shared_ptr<const IndexedMesh> mesh;
    ProblemDefinition definition;
    std::unique_ptr<LabelBinding> binding;
    std::unique_ptr<ConductionSolver> solver;
    ConductionSolver::Outcome outcome;
    std::shared_ptr<FieldResult> result;  // none when not solved

    // Solves again with the definition's current values.
    void Resolve();
    // Temperature and flux through the result object, as the front end sees them.
    struct Values {
        double temperature, fluxX, fluxY;
    };
    Values At(double x, double y) const;
};

SolvedMesh SolveOnMesh(meshdump::MeshTables tables, const std::string& problemText);

}  // namespace veltrex::testing
