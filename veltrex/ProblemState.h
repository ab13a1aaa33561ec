#pragma once
// One open problem of the stand-in: its problem file's definition, the mesh
// of its model (first step) and the solution (second step). The automation
// objects of the problem, its model and its items all work on this state.

#include <memory>
#include <string>

#include "veltrex/ConductionSolver.h"
#include "veltrex/FileStamp.h"
#include "veltrex/IndexedMesh.h"
#include "veltrex/LabelBinding.h"
#include "veltrex/ProblemFile.h"
#include "veltrex/Solution.h"

namespace veltrex {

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
    // Reads and checks the mesh; gives it.
    const Mesh& RunFirstStep();
    // Pending until solved, and again after a value or the mesh changed.
    bool SecondStepPending() const;
    void RunSecondStep();
    // Raises kErrNotReady before the second step; none for a problem that
    // cannot be solved.
    std::shared_ptr<const Solution> Results() const;
    // Why the last second step found no solution; empty when it found one.
    const std::string& UnsolvableReason() const { return unsolvableReason_; }
    // Whether the last second step reused the factored matrix.
    bool ReusedFactor() const { return solver_ && solver_->ReusedFactor(); }
    // The solver of the current mesh; none before the first step.
    const ConductionSolver* Solver() const { return solver_.get(); }
    // The mesh with its point index; none before the first step.
    const IndexedMesh* GetIndexedMesh() const { return mesh_.get(); }

    // Seconds of the parts of the last steps, for the benchmarks. The point
    // index is built beside them (IndexedMesh::IndexSeconds).
    struct StepTimes {
        double read = 0;      // the model file read and its mesh checked
        double rest = 0;      // the rest of the first step: labels, the solver's node lists
        double problem = 0;   // the heat problem made from the labels
        double solve = 0;     // the solver: assembly, checks, the linear solve
        double solution = 0;  // the solution made: the flux recovered
    };
    const StepTimes& LastStepTimes() const { return times_; }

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

    // The binding and the solver share the mesh with the index.
    std::shared_ptr<const IndexedMesh> mesh_;
    FileStamp modelStamp_;
    std::unique_ptr<LabelBinding> binding_;
    std::unique_ptr<ConductionSolver> solver_;

    bool solved_ = false;  // the second step ran since the last change
    std::shared_ptr<const Solution> solution_;
    std::string unsolvableReason_;
    int changeDepth_ = 0;
    StepTimes times_;
};

}  // namespace veltrex
