/*
 * Builds a mesh in memory, binds a problem text to it, solves, and reads point values back through
 * the result object. SolveOnMesh makes the parts in the order they need each other and runs the
 * first Resolve; after a change to the definition, Resolve solves again with the same mesh,
 * binding and solver.
 */
#include "testsupport/SolveHelpers.h"

#include <stdexcept>

namespace veltrex::testing {

void SolvedMesh::Resolve() {
    // Dropping the old result first means a failed solve makes At throw, instead of answering from
    // the previous field.
    result.reset();
    HeatProblem problem;
    if (auto reason = binding->MakeHeatProblem(definition, problem)) {
        outcome = {};
        outcome.reason = *reason;
        return;
    }
    outcome = solver->Solve(problem);
    if (!outcome.solved) return;
    result = std::make_shared<Result>(std::make_shared<const Solution>(
        mesh, outcome.temperature, binding->LabelConductivity(definition),
        problem));
}

SolvedMesh::Values SolvedMesh::At(double x, double y) const {
    if (!result) throw std::logic_error("not solved: " + outcome.reason);
    auto values = result->LocalValues(std::make_shared<Point>(x, y));
    auto flux = values->VectorValue();
    return {values->ScalarValue(), flux->X(), flux->Y()};
}

SolvedMesh SolveOnMesh(meshdump::MeshTables tables, const std::string& problemText) {
    SolvedMesh solved;
    solved.mesh = std::make_shared<IndexedMesh>(
        std::make_shared<const Mesh>(MakeMesh(std::move(tables), "test.mod")));
    solved.definition = ParseProblemFile(problemText, "test.pbm");
    solved.binding =
        std::make_unique<LabelBinding>(solved.definition, solved.mesh->SharedMesh(), "test.mod");
    solved.solver = std::make_unique<ConductionSolver>(solved.mesh->SharedMesh());
    solved.Resolve();
    return solved;
}

}  // namespace veltrex::testing
