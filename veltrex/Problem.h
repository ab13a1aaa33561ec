#pragma once
// The automation object of an open problem.

#include <memory>

#include "automation/Automation.h"
#include "veltrex/MeshReport.h"
#include "veltrex/ProblemState.h"

namespace veltrex {

class Problem : public automation::SolverProblem, public automation::SolverUnsolvedReason {
  public:
    explicit Problem(std::shared_ptr<ProblemState> state) : state_(std::move(state)) {}

    void Attach() override;
    automation::ObjectRef GetModel() override;
    std::string Directory() override;
    bool FirstStepPending() override;
    bool SecondStepPending() override;
    // Gives the MeshReport of the mesh read.
    automation::ObjectRef RunFirstStep(std::int32_t flags) override;
    void RunSecondStep() override;
    automation::ObjectRef Results() override;
    // Why the last second step found no solution (ProblemState::UnsolvableReason).
    std::string UnsolvedReason() override;

    // Problems.Item gives an open problem again through this: its file is
    // read again when it changed on disk.
    bool ReloadIfChanged() { return state_->ReloadIfChanged(); }

    // For tests and tools: the state behind the automation interface.
    const ProblemState& State() const { return *state_; }

  private:
    std::shared_ptr<ProblemState> state_;
};

}  // namespace veltrex
