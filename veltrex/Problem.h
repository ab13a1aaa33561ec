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
class MeshReport : public automation::SolverMeshReport {
  public:
    MeshReport(std::int32_t nodes, std::int32_t triangles, std::int32_t segments,
               std::string modelFile = {})
        : nodes_(nodes), triangles_(triangles), segments_(segments), modelFile_(modelFile) {}
    std::int32_t Nodes() const override { return nodes_; }
    std::int32_t Triangles() const override { return triangles_; }
    std::int32_t Segments() const override { return segments_; }
    std::string ModelFile() const override { return modelFile_; }

  private:
    std::int32_t nodes_, triangles_, segments_;
    std::string modelFile_;
};

// The state of one open problem, shared by the problem object and by its
// model and item objects.
class ProblemState {
  public:
    // The definition read from problemPath, whose stamp was taken before
    // reading it.
    ProblemState(std::string directory, ProblemDefinition definition, std::string problemPath,
                 FileStamp problemStamp);

    // Reads the problem file again when it changed on disk since it was
    // read. The new definition replaces the old one with every value set on
    // it; the mesh is read again and the problem solved again (both steps
    // pending). A file that is gone leaves the problem as it is; a bad file
    // raises its error and leaves the problem as it is, to be read again at
    // the next call. Gives whether the definition was replaced.
    bool ReloadIfChanged();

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
    // Forgets the mesh and everything made on it.
    void DropMesh();

    std::string directory_;
    ProblemDefinition definition_;
    std::string modelPath_;
    std::string problemPath_;
    FileStamp problemStamp_;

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

    // Problems.Item gives an open problem again through this: its file is
    // read again when it changed on disk.
    bool ReloadIfChanged() { return state_->ReloadIfChanged(); }

    // For tests and tools: the state behind the automation interface.
    const ProblemState& State() const { return *state_; }

  private:
    std::shared_ptr<ProblemState> state_;
};

}  // namespace veltrex
