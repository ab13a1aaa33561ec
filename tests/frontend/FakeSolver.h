#pragma once
// A recording fake of the package behind the automation interface: every call
// goes into a log, every object counts itself while it lives, and the answers
// (pending steps, results, values at points, failures) are set by the test.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/Automation.h"

namespace fake {

// The class name under which tests register the fake.
inline constexpr const char* kFakeClass = "Fieldtab.Test.Application";

struct World {
    // Answers.
    std::string directory = "/nowhere";
    bool firstStepPending = true;
    bool secondStepPendingBeforeFirst = false;  // what SecondStepPending says before the first step
    bool secondStepPendingAfterFirst = true;    // and after it
    bool hasResults = true;
    bool problemOffersInterface = true;  // whether Problems.Item's object offers SolverProblem
    std::function<double(double, double)> scalar = [](double x, double y) { return x + y; };
    std::function<double(double, double)> vectorX = [](double x, double) { return -x; };
    std::function<double(double, double)> vectorY = [](double, double y) { return y; };
    // The call (as logged, without arguments) that throws, and its number.
    std::string failingCall;
    int failOnCallNumber = 1;  // the how-many-th such call throws
    std::int32_t failureNumber = automation::kErrInternal;
    // Runs at every call, with its log entry (tests use it to look at the window then).
    std::function<void(const std::string&)> onCall;
    // Runs at every LocalValues, with its count from 1 (tests use it to act mid-task).
    std::function<void(int)> onLocalValues;

    // What happened.
    std::vector<std::string> log;
    std::map<std::string, int> live;     // objects alive per kind
    std::map<std::string, int> created;  // objects made per kind
    std::map<std::string, int> calls;    // calls per name
    int applicationsCreated = 0;
    bool firstStepRan = false;

    // Logs a call; throws when the test asked for this call to fail.
    void Call(const std::string& name, const std::string& arguments = {});
    // Calls logged with this name, in order.
    std::vector<std::string> Named(const std::string& name) const;
    // The log without the calls of the tabulation (points and values).
    std::vector<std::string> LogWithoutValues() const;
    int LiveTotal() const;
};

// Registers the fake under kFakeClass; every object made shares world.
void Register(const std::shared_ptr<World>& world);
void Unregister();

}  // namespace fake
