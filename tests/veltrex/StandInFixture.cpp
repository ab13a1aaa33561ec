#include "tests/veltrex/StandInFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "veltrex/StandIn.h"

namespace veltrex::testing {

using namespace automation;

modelgen::ModelShape PlateShape2x1(int cellsX, int cellsY, int blocksX, int blocksY) {
    modelgen::ModelShape shape;
    shape.x0 = 0;
    shape.x1 = 2;
    shape.y0 = 0;
    shape.y1 = 1;
    shape.blocksX = blocksX;
    shape.blocksY = blocksY;
    shape.cellsX = cellsX;
    shape.cellsY = cellsY;
    shape.blockLabel = "Plate";
    shape.sideLabels[modelgen::kBottom] = "Bottom";
    shape.sideLabels[modelgen::kRight] = "Right";
    shape.sideLabels[modelgen::kTop] = "Top";
    shape.sideLabels[modelgen::kLeft] = "Left";
    shape.cornerLabels[modelgen::kTopRight] = "Corner";
    return shape;
}

int ErrorOf(const std::function<void()>& call, std::string* description) {
    // Only AutomationError is turned into a number; other exceptions pass through to the test.
    // Without an error *description keeps its old content.
    try {
        call();
    } catch (const AutomationError& error) {
        if (description) *description = error.Description();
        return error.Number();
    }
    return 0;
}

void StandInTest::SetUp() {
    // The process id and the test name together keep tests that run in parallel apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("veltrex-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An aborted run may have left a folder of the same name, and its files would show up as
    // problems of this test.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ::setenv("VELTREX_PROBLEMS", folder_.c_str(), 1);
    RegisterStandIn();
    application_ = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
}

void StandInTest::TearDown() {
    // The application is released while its folder and the variable still exist.
    application_.reset();
    ::unsetenv("VELTREX_PROBLEMS");
    std::filesystem::remove_all(folder_);
}

void StandInTest::WriteModel(const std::string& name, const modelgen::ModelShape& shape) const {
    modelgen::WriteModelFile(shape, (folder_ / name).string());
}

void StandInTest::WriteFile(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return. Binary mode keeps line ends as given.
    std::ofstream(folder_ / name, std::ios::binary) << text;
}

std::shared_ptr<SolverProblem> StandInTest::Open(const std::string& name) const {
    return QueryInterface<SolverProblem>(application_->Problems()->Item(name));
}

ObjectRef StandInTest::Solve(SolverProblem& problem) const {
    // The second step is asked about only after the first has run, so one that becomes pending
    // through the first is run as well.
    if (problem.FirstStepPending()) problem.RunFirstStep(0);
    if (problem.SecondStepPending()) problem.RunSecondStep();
    return problem.Results();
}

void StandInTest::SetItem(SolverProblem& problem, const std::string& name, double value) const {
    auto items = QueryInterface<SolverModel>(problem.GetModel())->Items();
    // The new value is set between BeginChange and EndChange, so that it forms one change.
    items->BeginChange(0);
    items->Item(name, "0", "0")->SetValue(value);
    items->EndChange(0, 0);
}

double StandInTest::TemperatureAt(ObjectRef results, double x, double y) const {
    return QueryInterface<SolverResult>(results)
        ->LocalValues(application_->MakePoint(x, y))
        ->ScalarValue();
}

}  // namespace veltrex::testing
