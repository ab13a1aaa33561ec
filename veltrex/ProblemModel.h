#pragma once
// The automation objects of a problem's model and its items, the labels of the
// problem file. (The converter's Model is the model file's geometry.)

#include <memory>
#include <string>

#include "automation/Automation.h"
#include "veltrex/ProblemState.h"

namespace veltrex {

class ModelItem : public automation::SolverModelItem {
  public:
    // The item is found by name at each use: a problem file read again may
    // hold its labels in another order, or no longer hold this one.
    ModelItem(std::shared_ptr<ProblemState> state, std::string name)
        : state_(std::move(state)), name_(std::move(name)) {}
    // Sets the label's main value: the source of a block, the temperature of
    // a fixed edge or vertex, the flux density of a flux edge, the ambient
    // temperature of a convection edge.
    void SetValue(double value) override;

  private:
    std::shared_ptr<ProblemState> state_;
    std::string name_;
};

class ModelItems : public automation::SolverModelItems {
  public:
    explicit ModelItems(std::shared_ptr<ProblemState> state) : state_(std::move(state)) {}
    void BeginChange(std::int32_t flags) override;
    std::shared_ptr<automation::SolverModelItem> Item(const std::string& name, const std::string& a,
                                                      const std::string& b) override;
    void EndChange(std::int32_t a, std::int32_t b) override;

  private:
    std::shared_ptr<ProblemState> state_;
};

class ProblemModel : public automation::SolverModel {
  public:
    explicit ProblemModel(std::shared_ptr<ProblemState> state) : state_(std::move(state)) {}
    std::shared_ptr<automation::SolverModelItems> Items() override;

  private:
    std::shared_ptr<ProblemState> state_;
};

}  // namespace veltrex
