/*
 * Plays the solver package for the front end's tests, with a World that holds both the scripted
 * answers and the record of what was asked. The factory set by Register makes the application
 * object, and from there each object makes the next (problems, problem, model or results, values),
 * handing on the same shared World. The interface methods first go through World::Call, which logs
 * and counts the call, then runs the test's hook, waits at the latch or throws, and only after
 * that is the answer made. The fake must therefore be registered before the code under test
 * creates its application object.
 */
#include "tests/frontend/FakeSolver.h"

#include <sstream>

namespace fake {

using namespace automation;

void Latch::Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    // reached_ stays set for good, while waiting_ falls back below, so a test can tell a call that
    // came by from one still held.
    reached_ = waiting_ = true;
    // The wait gives up lock_, so Open and the queries can get in meanwhile. The predicate lets a
    // call through at once when Open came first.
    if (!opened_.wait_for(guard, std::chrono::milliseconds(kLatchTimeoutMs),
                          [this] { return open_; }))
        timedOut_ = true;
    waiting_ = false;
}

void Latch::Open() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
    }
    // open_ is not set back, so one Open frees the present waiters and later arrivals alike.
    opened_.notify_all();
}

bool Latch::Reached() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reached_;
}

bool Latch::Waiting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_;
}

bool Latch::TimedOut() const {
    std::lock_guard<std::mutex> guard(lock_);
    return timedOut_;
}

void World::Call(const std::string& name, const std::string& arguments) {
    // Counted while the call is in here (its latch included): a second call
    // meanwhile is an overlap.
    int inProgress = ++callsInProgress;
    // A successful exchange leaves most as it was, so the loop goes round once more and ends on
    // the failed exchange, which loads the new value. With a record of 1 and 2 calls in here:
    // store 2, fail, read 2, stop.
    for (int most = mostCallsInProgress; inProgress > most;)
        mostCallsInProgress.compare_exchange_weak(most, inProgress);
    // A destructor does the counting down, so a call that throws below, or whose hook throws,
    // leaves the count right as well.
    struct Leave {
        std::atomic<int>& count;
        ~Leave() { --count; }
    } leave{callsInProgress};
    std::string entry = arguments.empty() ? name : name + "(" + arguments + ")";
    int number;
    {
        // The lock ends with this block: a hook may call the package again, and a call held at the
        // latch does not keep others from being logged.
        std::lock_guard<std::mutex> guard(bookLock);
        callThreads.insert(std::this_thread::get_id());
        log.push_back(entry);
        number = ++calls[name];
    }
    if (onCall) onCall(entry);
    if (name == blockingCall && latch) latch->Wait();
    // Just the one numbered call throws: with failOnCallNumber 3, calls 1, 2 and 4 go through. The
    // failed call is already in the log and the count.
    if (name == failingCall && number == failOnCallNumber)
        throw AutomationError(failureNumber, "The fake fails at " + name);
}

// The bracket in the comparison keeps longer names out: "Item" finds "Item(Corner,0,0)" but
// neither "Items" nor "Problems.Item(...)". Reads log without bookLock, so use it when no call is
// under way on another thread.
std::vector<std::string> World::Named(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& entry : log)
        if (entry == name || entry.rfind(name + "(", 0) == 0) found.push_back(entry);
    return found;
}

std::vector<std::string> World::LogWithoutValues() const {
    static const char* const kValueCalls[] = {"MakePoint",   "LocalValues", "ScalarValue",
                                              "VectorValue", "Point.X",     "Point.Y"};
    std::vector<std::string> kept;
    for (const std::string& entry : log) {
        bool value = false;
        for (const char* call : kValueCalls)
            value = value || entry == call || entry.rfind(std::string(call) + "(", 0) == 0;
        if (!value) kept.push_back(entry);
    }
    return kept;
}

// A kind whose objects are gone stays in the map with 0 and adds nothing.
int World::LiveTotal() const {
    int total = 0;
    for (const auto& [kind, count] : live) total += count;
    return total;
}

namespace {

std::string Text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

// Counts itself in the world while it lives.
class Tracked : public virtual Object {
  public:
    Tracked(std::shared_ptr<World> world, std::string kind)
        : world_(std::move(world)), kind_(std::move(kind)) {
        // Goes by the members, as both parameters have been moved from by now.
        ++world_->live[kind_];
        ++world_->created[kind_];
    }
    ~Tracked() override { --world_->live[kind_]; }

  protected:
    World& W() { return *world_; }
    std::shared_ptr<World> world_;

  private:
    std::string kind_;
};

class FakePoint : public SolverPoint, public Tracked {
  public:
    // The kind is "Point" for points the front end makes and "Vector" for vector values, so that
    // tests count them apart.
    FakePoint(std::shared_ptr<World> world, const char* kind, double x, double y)
        : Tracked(std::move(world), kind), x_(x), y_(y) {}
    double X() override {
        W().Call("Point.X");
        return x_;
    }
    double Y() override {
        W().Call("Point.Y");
        return y_;
    }
    // The coordinates for the fake itself, not logged as calls of the front end.
    double RawX() const { return x_; }
    double RawY() const { return y_; }

  private:
    double x_, y_;
};

class FakeValues : public SolverLocalValues, public Tracked {
  public:
    FakeValues(std::shared_ptr<World> world, double x, double y)
        : Tracked(std::move(world), "LocalValues"), x_(x), y_(y) {}
    double ScalarValue() override {
        W().Call("ScalarValue");
        return W().scalar(x_, y_);
    }
    SolverPointRef VectorValue() override {
        W().Call("VectorValue");
        // By default the point (0.5, 0.5) gives the vector (-0.5, 0.5), and the scalar 1.
        return std::make_shared<FakePoint>(world_, "Vector", W().vectorX(x_, y_),
                                           W().vectorY(x_, y_));
    }

  private:
    double x_, y_;
};

class FakeResult : public SolverResult, public Tracked {
  public:
    explicit FakeResult(std::shared_ptr<World> world) : Tracked(std::move(world), "Result") {}
    std::shared_ptr<SolverLocalValues> LocalValues(const SolverPointRef& point) override {
        W().Call("LocalValues");
        // Call has counted this call already, so the first one reads 1.
        int number = W().calls["LocalValues"];
        if (W().onLocalValues) W().onLocalValues(number);
        // The cast gives null for a null point as well as for a foreign object, and both end in
        // the error below.
        auto* fakePoint = dynamic_cast<FakePoint*>(point.get());
        if (!fakePoint) throw AutomationError(kErrInvalidArgument, "Not a point of the fake");
        return std::make_shared<FakeValues>(world_, fakePoint->RawX(), fakePoint->RawY());
    }
};

class FakeItem : public SolverModelItem, public Tracked {
  public:
    explicit FakeItem(std::shared_ptr<World> world) : Tracked(std::move(world), "Item") {}
    void SetValue(double value) override { W().Call("SetValue", Text(value)); }
};

class FakeItems : public SolverModelItems, public Tracked {
  public:
    explicit FakeItems(std::shared_ptr<World> world) : Tracked(std::move(world), "Items") {}
    void BeginChange(std::int32_t flags) override {
        W().Call("BeginChange", std::to_string(flags));
    }
    std::shared_ptr<SolverModelItem> Item(const std::string& name, const std::string& a,
                                          const std::string& b) override {
        W().Call("Item", name + "," + a + "," + b);
        return std::make_shared<FakeItem>(world_);
    }
    void EndChange(std::int32_t a, std::int32_t b) override {
        W().Call("EndChange", std::to_string(a) + "," + std::to_string(b));
    }
};

class FakeModel : public SolverModel, public Tracked {
  public:
    explicit FakeModel(std::shared_ptr<World> world) : Tracked(std::move(world), "Model") {}
    std::shared_ptr<SolverModelItems> Items() override {
        W().Call("Items");
        return std::make_shared<FakeItems>(world_);
    }
};

// Offers none of the solver interfaces, so it also stands in where a test wants an object of the
// wrong type.
class FakeReport : public Tracked {
  public:
    explicit FakeReport(std::shared_ptr<World> world) : Tracked(std::move(world), "Report") {}
};

class FakeProblem : public SolverProblem, public Tracked {
  public:
    explicit FakeProblem(std::shared_ptr<World> world) : Tracked(std::move(world), "Problem") {}
    void Attach() override { W().Call("Attach"); }
    ObjectRef GetModel() override {
        W().Call("GetModel");
        return std::make_shared<FakeModel>(world_);
    }
    std::string Directory() override {
        W().Call("Directory");
        return W().directory;
    }
    bool FirstStepPending() override {
        W().Call("FirstStepPending");
        return W().firstStepPending && !W().firstStepRan;
    }
    bool SecondStepPending() override {
        W().Call("SecondStepPending");
        // The answer for "after the first step" also holds when no first step was pending to begin
        // with.
        return W().firstStepRan || !W().firstStepPending ? W().secondStepPendingAfterFirst
                                                         : W().secondStepPendingBeforeFirst;
    }
    ObjectRef RunFirstStep(std::int32_t flags) override {
        W().Call("RunFirstStep", std::to_string(flags));
        // Set after Call, so a RunFirstStep that is made to fail leaves the step pending.
        W().firstStepRan = true;
        return std::make_shared<FakeReport>(world_);
    }
    void RunSecondStep() override { W().Call("RunSecondStep"); }
    ObjectRef Results() override {
        W().Call("Results");
        if (!W().hasResults) return nullptr;
        return std::make_shared<FakeResult>(world_);
    }
};

class FakeProblems : public SolverProblems, public Tracked {
  public:
    explicit FakeProblems(std::shared_ptr<World> world) : Tracked(std::move(world), "Problems") {}
    ObjectRef Item(const Variant& which) override {
        // Null when the variant holds something other than a string; the log then shows "?".
        const std::string* name = std::get_if<std::string>(&which);
        W().Call("Problems.Item", name ? *name : "?");
        if (!W().problemOffersInterface) return std::make_shared<FakeReport>(world_);
        return std::make_shared<FakeProblem>(world_);
    }
};

class FakeApplication : public SolverApplication, public Tracked {
  public:
    explicit FakeApplication(std::shared_ptr<World> world)
        : Tracked(std::move(world), "Application") {}
    std::shared_ptr<SolverProblems> Problems() override {
        W().Call("Problems");
        return std::make_shared<FakeProblems>(world_);
    }
    SolverPointRef MakePoint(double x, double y) override {
        W().Call("MakePoint", Text(x) + "," + Text(y));
        return std::make_shared<FakePoint>(world_, "Point", x, y);
    }
};

}  // namespace

void Register(const std::shared_ptr<World>& world) {
    RegisterClass(kFakeClass, [world]() -> ObjectRef {
        // Creation goes through Call too, so a test can make it fail or wait; applicationsCreated
        // then counts the ones that got past it.
        world->Call("CreateObject");
        ++world->applicationsCreated;
        return std::make_shared<FakeApplication>(world);
    });
}

void Unregister() { UnregisterClass(kFakeClass); }

}  // namespace fake
