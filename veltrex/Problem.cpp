#include "veltrex/Problem.h"

#include <climits>
#include <cmath>

#include "veltrex/Errors.h"
#include "veltrex/Model.h"

namespace veltrex {

using automation::ObjectRef;

namespace {

std::string ModelPathOf(const std::string& directory, const ProblemDefinition& definition) {
    return definition.modelFile.front() == '/' ? definition.modelFile
                                               : directory + "/" + definition.modelFile;
}

}  // namespace

ProblemState::ProblemState(std::string directory, ProblemDefinition definition,
                           std::string problemPath, FileStamp problemStamp)
    : directory_(std::move(directory)),
      definition_(std::move(definition)),
      problemPath_(std::move(problemPath)),
      problemStamp_(problemStamp) {
    modelPath_ = ModelPathOf(directory_, definition_);
}

bool ProblemState::ReloadIfChanged() {
    // Stamped before reading, so that a change during the read is read next time.
    const FileStamp stamp = FileStamp::Of(problemPath_);
    if (!stamp.exists || stamp == problemStamp_) return false;
    ProblemDefinition definition = ReadProblemFile(problemPath_, definition_.fileName);
    DropMesh();
    definition_ = std::move(definition);
    modelPath_ = ModelPathOf(directory_, definition_);
    problemStamp_ = stamp;
    return true;
}

void ProblemState::DropMesh() {
    solved_ = false;
    solution_.reset();
    unsolvableReason_.clear();
    solver_.reset();
    binding_.reset();
    model_.reset();
}

bool ProblemState::FirstStepPending() const {
    return !model_ || FileStamp::Of(modelPath_) != modelStamp_;
}

std::shared_ptr<MeshReport> ProblemState::RunFirstStep() {
    // Whatever happens, the old mesh is no longer the model's.
    DropMesh();

    // Stamped before reading, so that a change during the read leaves the
    // step pending.
    const FileStamp stamp = FileStamp::Of(modelPath_);
    auto model = std::make_shared<const MeshedModel>(ReadMesh(modelPath_));
    auto binding =
        std::make_unique<LabelBinding>(definition_, model->GetMesh(), definition_.modelFile);
    solver_ = std::make_unique<ConductionSolver>(model->GetMesh());
    binding_ = std::move(binding);
    model_ = std::move(model);
    modelStamp_ = stamp;
    const auto& tables = model_->GetMesh().tables;
    return std::make_shared<MeshReport>(tables.numNodes, tables.numTriangles, tables.numSegments,
                                        modelPath_);
}

bool ProblemState::SecondStepPending() const { return !solved_ || FirstStepPending(); }

void ProblemState::RunSecondStep() {
    if (FirstStepPending())
        Fail(automation::kErrNotReady,
             "The mesh of " + definition_.modelFile + " must be built (first step) before solving");
    solution_.reset();
    unsolvableReason_.clear();
    HeatProblem problem;
    if (auto reason = binding_->MakeHeatProblem(definition_, problem)) {
        unsolvableReason_ = *reason;
    } else {
        ConductionSolver::Outcome outcome = solver_->Solve(problem);
        if (!outcome.solved) {
            unsolvableReason_ = outcome.reason;
        } else {
            solution_ =
                MakeSolution(model_, std::move(outcome.temperature),
                             binding_->LabelConductivity(definition_), problem.fixedTemperature);
        }
    }
    solved_ = true;
}

ObjectRef ProblemState::Results() const {
    if (!solved_)
        Fail(automation::kErrNotReady,
             "The problem " + definition_.fileName + " has not been solved since its last change");
    if (!solution_) return nullptr;
    return std::make_shared<Result>(solution_);
}

std::size_t ProblemState::FindItem(const std::string& name) const {
    for (std::size_t i = 0; i < definition_.labels.size(); ++i)
        if (definition_.labels[i].name == name) return i;
    Fail(automation::kErrItemNotFound,
         "The problem " + definition_.fileName + " has no item " + Quoted(name));
}

void ProblemState::SetMainValue(std::size_t item, double value) {
    if (!std::isfinite(value))
        Fail(automation::kErrInvalidArgument,
             "The value of " + Quoted(definition_.labels[item].name) + " must be a finite number");
    definition_.labels[item].mainValue = value;
    solved_ = false;
}

void ProblemState::BeginChange() {
    if (changeDepth_ == INT_MAX) Fail(automation::kErrInvalidArgument, "Too many BeginChange");
    ++changeDepth_;
}

void ProblemState::EndChange() {
    if (changeDepth_ == 0)
        Fail(automation::kErrInvalidArgument, "EndChange without a BeginChange before it");
    --changeDepth_;
}

// The stand-in keeps every open problem ready for use, so attaching one has
// nothing left to do.
void Problem::Attach() {}

ObjectRef Problem::GetModel() {
    return Guarded("GetModel", [&] { return std::make_shared<Model>(state_); });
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

ObjectRef Problem::RunFirstStep(std::int32_t /*flags*/) {
    return Guarded("RunFirstStep", [&]() -> ObjectRef { return state_->RunFirstStep(); });
}

void Problem::RunSecondStep() {
    Guarded("RunSecondStep", [&] { state_->RunSecondStep(); });
}

ObjectRef Problem::Results() {
    return Guarded("Results", [&] { return state_->Results(); });
}

}  // namespace veltrex
