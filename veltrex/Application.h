#pragma once
// The stand-in's application object and its collection of problems.

#include <map>
#include <memory>
#include <string>

#include "automation/Automation.h"
#include "veltrex/Problem.h"

namespace veltrex {

class ProblemCollection : public automation::SolverProblems {
  public:
    explicit ProblemCollection(std::string folder) : folder_(std::move(folder)) {}

    // Opens the problem file of that name in the problem folder; a problem
    // already open is given again as it is, with the values set on it.
    automation::ObjectRef Item(const automation::Variant& which) override;

  private:
    std::string folder_;
    std::map<std::string, std::shared_ptr<Problem>> open_;
};

class Application : public automation::SolverApplication {
  public:
    explicit Application(std::string problemsFolder);

    std::shared_ptr<automation::SolverProblems> Problems() override;
    automation::SolverPointRef MakePoint(double x, double y) override;

  private:
    std::shared_ptr<ProblemCollection> problems_;
};

}  // namespace veltrex
