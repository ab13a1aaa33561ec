// The class registry and the checked interface query of the automation layer.

#include <gtest/gtest.h>

#include "automation/Automation.h"
#include "veltrex/StandIn.h"

namespace {

using namespace automation;

// Implements SolverPoint and no other interface, so a query for another one has to fail. X and Y
// differ so that a mix-up would show.
struct FakePoint : SolverPoint {
    double X() override { return 1; }
    double Y() override { return 2; }
};

// Returns 0 when the call throws nothing, so a missing error shows up as a wrong number.
// Exceptions of other types pass through and fail the test.
int NumberOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AutomationError& error) {
        return error.Number();
    }
    return 0;
}

// The registry is shared by the whole process, so the names registered here are taken out again
// before the test ends.
TEST(Registry, CreatesRegisteredClassesAndRefusesOthers) {
    RegisterClass("Test.Point", [] { return std::make_shared<FakePoint>(); });
    ObjectRef object = CreateObject("Test.Point");
    EXPECT_EQ(QueryInterface<SolverPoint>(object)->Y(), 2);
    EXPECT_EQ(NumberOf([&] { QueryInterface<SolverProblem>(object); }), kErrNoInterface);
    EXPECT_EQ(NumberOf([] { QueryInterface<SolverProblem>(nullptr); }), kErrNoInterface);

    UnregisterClass("Test.Point");
    EXPECT_EQ(NumberOf([] { CreateObject("Test.Point"); }), kErrClassNotRegistered);
    EXPECT_EQ(NumberOf([] { CreateObject("No.Such.Class"); }), kErrClassNotRegistered);

    // A factory that returns null is accepted at registration; the error comes only when an object
    // is created.
    RegisterClass("Test.Nothing", [] { return ObjectRef(); });
    EXPECT_EQ(NumberOf([] { CreateObject("Test.Nothing"); }), kErrInternal);
    UnregisterClass("Test.Nothing");
    EXPECT_EQ(NumberOf([] { RegisterClass("", [] { return ObjectRef(); }); }), kErrInvalidArgument);
    EXPECT_EQ(NumberOf([] { RegisterClass("Test.Empty", nullptr); }), kErrInvalidArgument);
}

TEST(Registry, TheStandInIsTheApplicationClassAndCanBeReplaced) {
    veltrex::RegisterStandIn();
    ObjectRef application = CreateObject(kApplicationClass);
    EXPECT_NE(QueryInterface<SolverApplication>(application), nullptr);
    EXPECT_NE(CreateObject(kApplicationClass), application);  // a new object each time

    // Registering a name again replaces its factory without an UnregisterClass first.
    RegisterClass(kApplicationClass, [] { return std::make_shared<FakePoint>(); });
    EXPECT_EQ(NumberOf([] { QueryInterface<SolverApplication>(CreateObject(kApplicationClass)); }),
              kErrNoInterface);
    // This also puts the application class back for tests that run later in the same process.
    veltrex::RegisterStandIn();
    EXPECT_NE(QueryInterface<SolverApplication>(CreateObject(kApplicationClass)), nullptr);
}

}  // namespace
