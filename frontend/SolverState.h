#pragma once
// The record of the connection to the package that the steps of a task
// share. A field that holds an object keeps one reference to it; storing a
// new object releases the one before.

#include <memory>
#include <string>

#include "automation/Automation.h"

namespace Module1 {

struct SolverState {
    std::shared_ptr<automation::SolverApplication> application;
    std::shared_ptr<automation::SolverProblem> problem;
    std::shared_ptr<automation::SolverModel> model;
    std::string problemDirectory;  // absolute, without a trailing slash
    std::shared_ptr<automation::SolverResult> results;
    automation::SolverPointRef point;                       // the point last tabulated
    std::shared_ptr<automation::SolverLocalValues> values;  // the values there
};

}  // namespace Module1
