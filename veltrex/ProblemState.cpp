/*
 * Takes one problem through two steps, reading the mesh and then solving, and works out when
 * either must run again. The first step builds the mesh, the label binding and the solver
 * together; the second makes a heat problem from the current definition and keeps either a
 * Solution or the reason there is none. File stamps tell whether the mesh is out of date and
 * solved_ whether the solution is, so a changed value costs a new solve but no new mesh. The first
 * step has to come before the second, and the second before Results.
 */
#include "veltrex/ProblemState.h"

#include <chrono>
#include <climits>
#include <cmath>

#include "veltrex/Errors.h"

namespace veltrex {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// modelFile must not be empty, since front() is undefined then. With directory /p, m/a gives
// /p/m/a, while /q/a is absolute and stays as it is.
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
    // Parsed into a local before anything is dropped: if this throws, the old definition and mesh
    // stand, and the unchanged problemStamp_ makes the next call read again.
    ProblemDefinition definition = ReadProblemFile(problemPath_, definition_.fileName);
    DropMesh();
    definition_ = std::move(definition);
    modelPath_ = ModelPathOf(directory_, definition_);
    problemStamp_ = stamp;
    return true;
}

// A Solution handed out earlier stays usable, because it shares ownership of its mesh.
void ProblemState::DropMesh() {
    solved_ = false;
    solution_.reset();
    unsolvableReason_.clear();
    solver_.reset();
    binding_.reset();
    mesh_.reset();
}

bool ProblemState::FirstStepPending() const {
    return !mesh_ || FileStamp::Of(modelPath_) != modelStamp_;
}

const Mesh& ProblemState::RunFirstStep() {
    // Whatever happens, the old mesh is no longer the model's.
    DropMesh();

    // Stamped before reading, so that a change during the read leaves the
    // step pending.
    const FileStamp stamp = FileStamp::Of(modelPath_);
    times_ = {};
    auto start = Clock::now();
    auto read = std::make_shared<const Mesh>(ReadMesh(modelPath_));
    times_.read = SecondsSince(start);
    start = Clock::now();
    // The index starts building on a thread of its own here.
    auto mesh = std::make_shared<const IndexedMesh>(std::move(read));
    auto binding =
        std::make_unique<LabelBinding>(definition_, mesh->SharedMesh(), definition_.modelFile);
    solver_ = std::make_unique<ConductionSolver>(mesh->SharedMesh());
    binding_ = std::move(binding);
    // Set after the binding and the solver exist, because FirstStepPending goes by mesh_: a throw
    // from either constructor leaves it null and the step pending.
    mesh_ = std::move(mesh);
    times_.rest = SecondsSince(start);
    modelStamp_ = stamp;
    return mesh_->GetMesh();
}

bool ProblemState::SecondStepPending() const { return !solved_ || FirstStepPending(); }

void ProblemState::RunSecondStep() {
    if (FirstStepPending())
        Fail(automation::kErrNotReady,
             "The mesh of " + definition_.modelFile + " must be built (first step) before solving");
    solution_.reset();
    unsolvableReason_.clear();
    HeatProblem problem;
    auto start = Clock::now();
    std::optional<std::string> unusable = binding_->MakeHeatProblem(definition_, problem);
    times_.problem = SecondsSince(start);
    if (unusable) {
        unsolvableReason_ = *unusable;
    } else {
        start = Clock::now();
        ConductionSolver::Outcome outcome = solver_->Solve(problem);
        times_.solve = SecondsSince(start);
        if (!outcome.solved) {
            unsolvableReason_ = outcome.reason;
        } else {
            start = Clock::now();
            solution_ =
                std::make_shared<const Solution>(mesh_, std::move(outcome.temperature),
                                                 binding_->LabelConductivity(definition_), problem);
            times_.solution = SecondsSince(start);
        }
    }
    // Set for an unsolvable problem too: Results then gives null instead of raising, and the
    // reason is in unsolvableReason_.
    solved_ = true;
}

std::shared_ptr<const Solution> ProblemState::Results() const {
    if (!solved_)
        Fail(automation::kErrNotReady,
             "The problem " + definition_.fileName + " has not been solved since its last change");
    return solution_;
}

std::size_t ProblemState::FindItem(const std::string& name) const {
    for (std::size_t i = 0; i < definition_.labels.size(); ++i)
        if (definition_.labels[i].name == name) return i;
    Fail(automation::kErrItemNotFound,
         "The problem " + definition_.fileName + " has no item " + Quoted(name));
}

// item must be an index from FindItem, as its range is not checked here. Clearing only solved_
// keeps the mesh, the binding and the solver for the next solve.
void ProblemState::SetMainValue(std::size_t item, double value) {
    if (!std::isfinite(value))
        Fail(automation::kErrInvalidArgument,
             "The value of " + Quoted(definition_.labels[item].name) + " must be a finite number");
    definition_.labels[item].mainValue = value;
    solved_ = false;
}

void ProblemState::BeginChange() {
    // Incrementing past INT_MAX would be undefined. Brackets may nest: two begins and two ends
    // take the depth through 1, 2, 1, 0, and a further end raises.
    if (changeDepth_ == INT_MAX) Fail(automation::kErrInvalidArgument, "Too many BeginChange");
    ++changeDepth_;
}

void ProblemState::EndChange() {
    if (changeDepth_ == 0)
        Fail(automation::kErrInvalidArgument, "EndChange without a BeginChange before it");
    --changeDepth_;
}

}  // namespace veltrex
