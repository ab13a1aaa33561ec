/*
 * Sets up a heat problem from mesh tables and a problem text, solves it, and reads temperature and
 * flux at a point. SolveOnMesh builds the model, definition, binding and solver in that order and
 * then calls Resolve. A caller may change the definition and call Resolve again, which keeps the
 * same solver and whatever it can reuse. The result exists only after a successful solve, and At
 * throws without it.
 */
#include "tests/veltrex/SolveHelpers.h"

#include <stdexcept>

namespace veltrex::testing {

void SolvedMesh::Resolve() {
    // Dropped first, so that a failed attempt cannot leave the previous answer for At to read.
    result.reset();
    HeatProblem problem;
    if (auto reason = binding->MakeHeatProblem(definition, problem)) {
        // This clears the temperatures of an earlier solve too, not only its reason.
        outcome = {};
        outcome.reason = *reason;
        return;
    }
    outcome = solver->Solve(problem);
    if (!outcome.solved) return;
    result = std::make_shared<Result>(MakeSolution(model, outcome.temperature,
                                                   binding->LabelConductivity(definition),
                                                   problem.fixedTemperature));
}

SolvedMesh::Values SolvedMesh::At(double x, double y) const {
    if (!result) throw std::logic_error("not solved: " + outcome.reason);
    auto values = result->LocalValues(std::make_shared<Point>(x, y));
    auto flux = values->VectorValue();
    return {values->ScalarValue(), flux->X(), flux->Y()};
}

SolvedMesh SolveOnMesh(meshdump::MeshTables tables, const std::string& problemText) {
    SolvedMesh solved;
    solved.model = std::make_shared<MeshedModel>(MakeMesh(std::move(tables), "test.mod"));
    solved.definition = ParseProblemFile(problemText, "test.pbm");
    solved.binding =
        std::make_unique<LabelBinding>(solved.definition, solved.model->GetMesh(), "test.mod");
    solved.solver = std::make_unique<ConductionSolver>(solved.model->GetMesh());
    solved.Resolve();
    return solved;
}

}  // namespace veltrex::testing
