#pragma once
// A recording fake of the package behind the automation interface: every call
// goes into a log, every object counts itself while it lives, and the answers
// (pending steps, results, values at points, failures) are set by the test.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "automation/Automation.h"

namespace fake {

// The class name under which tests register the fake.
inline constexpr const char* kFakeClass = "Fieldtab.Test.Application";

// A step that the fake holds until the test lets it go on: the call that
// reaches it waits there (at most kLatchTimeoutMs, so that a window that
// waits for the call itself fails its test instead of hanging).
class Latch {
  public:
    static constexpr int kLatchTimeoutMs = 10000;

    // The fake's side: notes the arrival and waits until Open.
    void Wait();
    // The test's side.
    void Open();
    bool Reached() const;   // a call has arrived here
    bool Waiting() const;   // a call waits here now
    bool TimedOut() const;  // a call gave up waiting

  private:
    mutable std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false, reached_ = false, waiting_ = false, timedOut_ = false;
};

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
    // The call (as logged, without arguments) that waits at the latch.
    std::string blockingCall;
    std::shared_ptr<Latch> latch = std::make_shared<Latch>();

    // What happened.
    std::vector<std::string> log;
    std::map<std::string, int> live;     // objects alive per kind
    std::map<std::string, int> created;  // objects made per kind
    std::map<std::string, int> calls;    // calls per name
    int applicationsCreated = 0;
    bool firstStepRan = false;
    // The threads the calls came on, and the most calls in progress at once.
    std::set<std::thread::id> callThreads;
    std::atomic<int> callsInProgress{0};
    std::atomic<int> mostCallsInProgress{0};
    std::mutex bookLock;  // over callThreads, log and calls, should calls overlap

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
