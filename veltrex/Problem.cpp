/*
 * Carries the automation calls of a problem over to its ProblemState. Each method but Attach runs
 * its work inside Guarded under its own name. The steps and their outcome live in the state, so
 * this object holds nothing of its own besides the pointer to it.
 */
#include "veltrex/Problem.h"

#include "veltrex/Errors.h"
#include "veltrex/ProblemModel.h"
#include "veltrex/Results.h"

namespace veltrex {

using automation::ObjectRef;

// The stand-in keeps every open problem ready for use, so attaching one has
// nothing left to do.
void Problem::Attach() {}

ObjectRef Problem::GetModel() {
    // Each call makes a new model object on the same shared state.
    return Guarded("GetModel", [&] { return std::make_shared<ProblemModel>(state_); });
}

std::string Problem::Directory() {
    return Guarded("Directory", [&] { return state_->Directory(); });
}

bool Problem::FirstStepPending() {
    return Guarded("FirstStepPending", [&] { return state_->FirstStepPending(); });
}

bool Problem::SecondStepPending() {
    return Guarded("SecondStepPending", [&] { return state_->SecondStepPending(); });
}

// The flags have no effect. The report is built from the counts of the mesh that the state
// returns.
ObjectRef Problem::RunFirstStep(std::int32_t /*flags*/) {
    return Guarded("RunFirstStep", [&]() -> ObjectRef {
        const Mesh& mesh = state_->RunFirstStep();
        return std::make_shared<MeshReport>(
            MeshReport::Counts{mesh.tables.numNodes, mesh.tables.numTriangles,
                               mesh.tables.numSegments, mesh.flatTriangles},
            state_->ModelPath());
    });
}

void Problem::RunSecondStep() {
    Guarded("RunSecondStep", [&] { state_->RunSecondStep(); });
}

ObjectRef Problem::Results() {
    return Guarded("Results", [&]() -> ObjectRef {
        std::shared_ptr<const Solution> solution = state_->Results();
        // Without a solution the caller gets a null object, not an empty Result.
        if (!solution) return nullptr;
        return std::make_shared<Result>(std::move(solution));
    });
}

std::string Problem::UnsolvedReason() {
    return Guarded("UnsolvedReason", [&] { return state_->UnsolvableReason(); });
}

}  // namespace veltrex
