#pragma once
// A problem folder in a temporary directory with model files from the model
// generator, and the stand-in's application object on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "automation/Automation.h"
#include "tools/modelgen/ModelGenerator.h"

namespace veltrex::testing {

// The plate [0, 2] x [0, 1] labelled "Plate", "Bottom", "Right", "Top",
// "Left", with "Corner" at the top right corner.
modelgen::ModelShape PlateShape2x1(int cellsX, int cellsY, int blocksX = 1, int blocksY = 1);

// The number of the AutomationError that call raises, 0 for none; the
// description goes to *description.
int ErrorOf(const std::function<void()>& call, std::string* description = nullptr);

class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void WriteModel(const std::string& name, const modelgen::ModelShape& shape) const;
    void WriteFile(const std::string& name, const std::string& text) const;
    std::shared_ptr<automation::SolverProblem> Open(const std::string& name) const;
    // Runs the steps the way the front end does: first and second step when pending.
    automation::ObjectRef Solve(automation::SolverProblem& problem) const;
    void SetItem(automation::SolverProblem& problem, const std::string& name, double value) const;
    double TemperatureAt(automation::ObjectRef results, double x, double y) const;

    std::filesystem::path folder_;
    std::shared_ptr<automation::SolverApplication> application_;
};

}  // namespace veltrex::testing
