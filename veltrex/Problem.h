#pragma once
// A problem of the stand-in: its problem file's definition, the mesh of its
// model (first step) and the solution (second step).

#include <memory>
#include <optional>
#include <string>

#include "automation/Automation.h"
#include "veltrex/ConductionSolver.h"
#include "veltrex/FileStamp.h"
#include "veltrex/LabelBinding.h"
#include "veltrex/ProblemFile.h"
#include "veltrex/Results.h"

namespace veltrex {

// What the first step reports.
class MeshReport : public automation::Object {
  public:
    MeshReport(std::int32_t nodes, std::int32_t triangles, std::int32_t segments)
        : nodes_(nodes), triangles_(triangles), segments_(segments) {}
    std::int32_t Nodes() const { return nodes_; }
    std::int32_t Triangles() const { return triangles_; }
    std::int32_t Segments() const { return segments_; }

  private:
    std::int32_t nodes_, triangles_, segments_;
};

// The state of one open problem, shared by the problem object and by its
// model and item objects.
class ProblemState {
  public:
    ProblemState(std::string directory, ProblemDefinition definition);

    const std::string& Directory() const { return directory_; }
    const std::string& ModelPath() const { return modelPath_; }
    const ProblemDefinition& Definition() const { return definition_; }

    // Pending until the mesh is read, and again when the model file changed.
    bool FirstStepPending() const;
    std::shared_ptr<MeshReport> RunFirstStep();
    // Pending until solved, and again after a value or the mesh changed.
    bool SecondStepPending() const;
    void RunSecondStep();
    // Raises kErrNotReady before the second step; none for a problem that
    // cannot be solved.
    automation::ObjectRef Results() const;
    // Why the last second step found no solution; empty when it found one.
    const std::string& UnsolvableReason() const { return unsolvableReason_; }
    // Whether the last second step reused the factored matrix.
    bool ReusedFactor() const { return solver_ && solver_->ReusedFactor(); }

    // Index of the label in the definition; kErrItemNotFound when none.
    std::size_t FindItem(const std::string& name) const;
    void SetMainValue(std::size_t item, double value);
    void BeginChange();
    void EndChange();

  private:
    std::string directory_;
    ProblemDefinition definition_;
    std::string modelPath_;

    std::shared_ptr<const MeshedModel> model_;
    FileStamp modelStamp_;
    std::unique_ptr<LabelBinding> binding_;     // refers to model_'s mesh
    std::unique_ptr<ConductionSolver> solver_;  // the same

    bool solved_ = false;  // the second step ran since the last change
    std::shared_ptr<const Solution> solution_;
    std::string unsolvableReason_;
    int changeDepth_ = 0;
};

class Problem : public automation::SolverProblem {
  public:
    explicit Problem(std::shared_ptr<ProblemState> state) : state_(std::move(state)) {}

    void Attach() override;
    automation::ObjectRef GetModel() override;
    std::string Directory() override;
    bool FirstStepPending() override;
    bool SecondStepPending() override;
    automation::ObjectRef RunFirstStep(std::int32_t flags) override;
    void RunSecondStep() override;
    automation::ObjectRef Results() override;

    // For tests and tools: the state behind the automation interface.
    const ProblemState& State() const { return *state_; }

  private:
    std::shared_ptr<ProblemState> state_;
};

}  // namespace veltrex
