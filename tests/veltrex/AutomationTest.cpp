// The stand-in through the automation interface, as the front end drives it:
// the pending steps, values, results, and an error number for every failure.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <random>

#include "tests/veltrex/StandInFixture.h"
#include "veltrex/Problem.h"

namespace veltrex::testing {
namespace {

using namespace automation;

// Shared by several tests, which must write the model as plate.mod for its first line to resolve.
// Corner is the vertex at (2, 1): its temperature of 1 can be read back exactly there, which makes
// it the value to change and watch. Left at 0 keeps the rest of the field different from it.
const char* kDemoLikeProblem =
    "model plate.mod\n"
    "block Plate conductivity 1 source 2\n"
    "edge Left temperature 0\n"
    "edge Right convection 5 0\n"
    "vertex Corner temperature 1\n";

// Walks one problem object through its states in order: nothing run, meshed, solved, value
// changed, model file rewritten, first step repeated. Each block starts from the state the block
// before it left, so the blocks cannot be reordered.
TEST_F(StandInTest, PendingStepsFollowTheMeshTheValuesAndTheModelFile) {
    WriteModel("plate.mod", PlateShape2x1(8, 4));
    WriteFile("demo.pbm", kDemoLikeProblem);
    auto problem = Open("demo.pbm");
    problem->Attach();
    EXPECT_TRUE(problem->FirstStepPending());
    EXPECT_TRUE(problem->SecondStepPending());
    // Asking for a step too early is an error with its own number; the second step does not run
    // the first one on its own.
    EXPECT_EQ(ErrorOf([&] { problem->RunSecondStep(); }), kErrNotReady);
    EXPECT_EQ(ErrorOf([&] { problem->Results(); }), kErrNotReady);

    auto report = std::dynamic_pointer_cast<MeshReport>(problem->RunFirstStep(0));
    ASSERT_NE(report, nullptr);
    // The 2 x 1 plate cut into 8 x 4 squares has 9 x 5 = 45 nodes, and each square gives two
    // triangles, 64 in all.
    EXPECT_EQ(report->Nodes(), 9 * 5);
    EXPECT_EQ(report->Triangles(), 2 * 8 * 4);
    EXPECT_FALSE(problem->FirstStepPending());
    EXPECT_TRUE(problem->SecondStepPending());

    problem->RunSecondStep();
    EXPECT_FALSE(problem->FirstStepPending());
    EXPECT_FALSE(problem->SecondStepPending());
    ObjectRef before = problem->Results();
    ASSERT_NE(before, nullptr);
    EXPECT_DOUBLE_EQ(TemperatureAt(before, 2, 1), 1);

    // A value: only the second step is pending again, and no results until it ran.
    SetItem(*problem, "Corner", 0.2);
    EXPECT_FALSE(problem->FirstStepPending());
    EXPECT_TRUE(problem->SecondStepPending());
    EXPECT_EQ(ErrorOf([&] { problem->Results(); }), kErrNotReady);
    problem->RunSecondStep();
    EXPECT_FALSE(problem->SecondStepPending());
    ObjectRef after = problem->Results();
    EXPECT_DOUBLE_EQ(TemperatureAt(after, 2, 1), 0.2);
    // A point away from the corner must move as well: this shows that the whole field was solved
    // again and not just the fixed node overwritten.
    EXPECT_NE(TemperatureAt(after, 1.5, 0.7), TemperatureAt(before, 1.5, 0.7));
    EXPECT_DOUBLE_EQ(TemperatureAt(before, 2, 1), 1);  // earlier results stay as they were

    // A new model file: both steps are pending; the old results still answer.
    WriteModel("plate.mod", PlateShape2x1(10, 6));
    // No call on the problem came between writing the file and this question, so the pending state
    // has to be worked out from the model file when it is asked for.
    EXPECT_TRUE(problem->FirstStepPending());
    EXPECT_TRUE(problem->SecondStepPending());
    EXPECT_EQ(ErrorOf([&] { problem->RunSecondStep(); }), kErrNotReady);
    report = std::dynamic_pointer_cast<MeshReport>(problem->RunFirstStep(0));
    // 10 x 6 squares give 11 x 7 = 77 nodes, which can only come from the new file; the old mesh
    // had 45.
    EXPECT_EQ(report->Nodes(), 11 * 7);
    EXPECT_FALSE(problem->FirstStepPending());
    EXPECT_TRUE(problem->SecondStepPending());
    EXPECT_EQ(ErrorOf([&] { problem->Results(); }), kErrNotReady);
    // A results object outlives the mesh it was solved on: the problem refuses to hand out results
    // now, yet the object fetched earlier still answers from its own solution.
    EXPECT_DOUBLE_EQ(TemperatureAt(after, 2, 1), 0.2);
    ASSERT_NE(Solve(*problem), nullptr);
    EXPECT_DOUBLE_EQ(TemperatureAt(problem->Results(), 2, 1), 0.2);  // the value was kept

    // Running the first step again re-reads the mesh and asks for a new solve.
    problem->RunFirstStep(0);
    // The model file has not changed since the last solve, so it is the run itself that makes the
    // solution out of date.
    EXPECT_TRUE(problem->SecondStepPending());
}

TEST_F(StandInTest, TheFrontEndsSequenceGivesTheSameObjectsAndDirectoryEachTime) {
    WriteModel("plate.mod", PlateShape2x1(8, 4));
    WriteFile("demo.pbm", kDemoLikeProblem);
    ObjectRef first = application_->Problems()->Item(std::string("demo.pbm"));
    auto problem = QueryInterface<SolverProblem>(first);
    EXPECT_EQ(problem->Directory(), folder_.string());
    SetItem(*problem, "Corner", 0.2);
    ASSERT_NE(Solve(*problem), nullptr);

    // A second task finds the problem open, with its value and its solution.
    auto again = Open("demo.pbm");
    // Opening the same name again must give the very same object. A second one would start with
    // both steps pending and with Corner at the 1 of the problem file.
    EXPECT_EQ(again, problem);
    EXPECT_FALSE(again->FirstStepPending());
    EXPECT_FALSE(again->SecondStepPending());
    EXPECT_DOUBLE_EQ(TemperatureAt(again->Results(), 2, 1), 0.2);

    // Values at a point, as the tabulation reads them.
    auto values =
        QueryInterface<SolverResult>(again->Results())
            ->LocalValues(application_->MakePoint(1.9999999999999998, 0.9999999999999999));
    auto point = application_->MakePoint(0.6000000000000001, 0.30000000000000004);
    // Exact comparison on purpose: these doubles lie just beside 0.6 and 0.3, so a point that
    // passed its coordinates through a shorter type or a rounded text would fail.
    EXPECT_EQ(point->X(), 0.6000000000000001);
    EXPECT_EQ(point->Y(), 0.30000000000000004);
    // The point lies one rounding step inside the corner (2, 1), so it must still be found in the
    // mesh, and its temperature can differ from the corner's 0.2 only by a tiny amount.
    EXPECT_NEAR(values->ScalarValue(), 0.2, 1e-9);
    auto flux = values->VectorValue();
    EXPECT_NE(flux, values->VectorValue());  // a new point each time
    EXPECT_TRUE(std::isfinite(flux->X()) && std::isfinite(flux->Y()));
}

TEST_F(StandInTest, TheProblemFolderIsAbsoluteWithoutATrailingSlash) {
    WriteModel("plate.mod", PlateShape2x1(2, 1));
    WriteFile("demo.pbm", kDemoLikeProblem);
    const std::filesystem::path previous = std::filesystem::current_path();

    // A relative folder with a trailing slash, then no variable: the current directory.
    std::filesystem::current_path(folder_.parent_path());
    // Relative to the parent folder, which is the current directory at this moment. The trailing
    // "/./" has to disappear for Directory() to equal the plain absolute folder.
    const std::string relative = folder_.filename().string() + "/./";
    ::setenv("VELTREX_PROBLEMS", relative.c_str(), 1);
    auto viaVariable = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
    ::setenv("VELTREX_PROBLEMS", "", 1);
    std::filesystem::current_path(folder_);
    // Both applications are created while the current directory is the one they should start from,
    // and it is put back before either is used. One that resolved its folder only on first use
    // would look in the wrong place.
    auto viaCurrent = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
    std::filesystem::current_path(previous);

    for (const auto& application : {viaVariable, viaCurrent}) {
        auto problem = QueryInterface<SolverProblem>(application->Problems()->Item("demo.pbm"));
        EXPECT_EQ(problem->Directory(), folder_.string());
        // The problem works from there whatever the current directory is now.
        EXPECT_NE(Solve(*problem), nullptr);
    }
}

// Two different causes: the insulated plate has a source but no side through which heat could
// leave, so no steady state exists, and the other block has no conductivity. In both the second
// step counts as done and the results are null, unlike a step not yet run, which is an error.
TEST_F(StandInTest, AnUnsolvableProblemHasNoResults) {
    WriteModel("plate.mod", PlateShape2x1(4, 2));
    WriteFile("insulated.pbm", "model plate.mod\nblock Plate conductivity 1 source 1\n");
    WriteFile("nodata.pbm", "model plate.mod\nedge Left temperature 1\n");
    for (const char* name : {"insulated.pbm", "nodata.pbm"}) {
        SCOPED_TRACE(name);
        auto problem = Open(name);
        EXPECT_EQ(Solve(*problem), nullptr);
        EXPECT_FALSE(problem->SecondStepPending());
        // The reason is not read through the interface the front end uses, so the test casts to
        // the concrete class to see that one was recorded.
        EXPECT_FALSE(
            std::dynamic_pointer_cast<Problem>(problem)->State().UnsolvableReason().empty());
    }
    // Fixing the cause through a value is not possible for these, but a new
    // solve after a value change is again unsolvable, not an error.
    auto problem = Open("nodata.pbm");
    SetItem(*problem, "Left", 2);
    EXPECT_TRUE(problem->SecondStepPending());
    EXPECT_EQ(Solve(*problem), nullptr);
}

// The slope is (-4 - 2) / 2 = -3 over the length of 2. The field does not vary with y, so nothing
// crosses the bottom and top, and linear triangles can represent it on any mesh. The tolerances
// therefore only leave room for rounding, scaled by the largest temperature, 4, and the flux, 9.
TEST_F(StandInTest, AFixedTemperatureOnTwoSidesGivesTheLinearFieldExactly) {
    // Several blocks, so the mesh has inner block edges and nodes of every kind.
    WriteModel("plate.mod", PlateShape2x1(5, 4, 3, 2));
    WriteFile("linear.pbm",
              "model plate.mod\nblock Plate conductivity 3\nedge Left temperature 2\n"
              "edge Right temperature -4\n");
    auto problem = Open("linear.pbm");
    auto results = QueryInterface<SolverResult>(Solve(*problem));
    // T = 2 - 3x, flux -k dT/dx = 9.
    auto check = [&](double x, double y) {
        auto values = results->LocalValues(application_->MakePoint(x, y));
        auto flux = values->VectorValue();
        EXPECT_NEAR(values->ScalarValue(), 2 - 3 * x, 1e-12 * 4) << x << ", " << y;
        EXPECT_NEAR(flux->X(), 9, 1e-12 * 9) << x << ", " << y;
        EXPECT_NEAR(flux->Y(), 0, 1e-12 * 9) << x << ", " << y;
    };
    // The shape must be the one written above, since its nodes serve as the query points. At a
    // node several triangles meet, and whichever one the lookup picks has to give the same
    // temperature and flux.
    modelgen::ExpectedMesh mesh = modelgen::ExpectedMeshOf(PlateShape2x1(5, 4, 3, 2));
    for (const auto& node : mesh.nodes) check(node.x, node.y);
    // The fixed seed repeats the same points from run to run, so a failure can be reproduced.
    // These points mostly fall inside triangles, which the nodes above never do.
    std::mt19937 random(2);
    std::uniform_real_distribution<double> alongX(0, 2), alongY(0, 1);
    for (int i = 0; i < 500; ++i) check(alongX(random), alongY(random));
}

TEST_F(StandInTest, EveryFailureHasItsNumberAndNamesWhatFailed) {
    WriteModel("plate.mod", PlateShape2x1(4, 2));
    WriteFile("demo.pbm", kDemoLikeProblem);
    WriteFile("badline.pbm",
              "model plate.mod\nblock Plate conductivity 1\nedge Left temprature 1\n");
    // This file is well formed, so opening it succeeds; the unknown label can only be noticed once
    // the first step has the model to compare it with. The same holds for the wrong kind of label
    // in the next file.
    WriteFile("nolabel.pbm", "model plate.mod\nblock Plate conductivity 1\nedge Outer flux 1\n");
    WriteFile("wrongkind.pbm",
              "model plate.mod\nblock Plate conductivity 1\nvertex Left temperature 1\n");
    WriteFile("nomodel.pbm", "model absent.mod\nblock Plate conductivity 1\n");
    WriteFile("garbage.pbm", "model garbage.mod\nblock Plate conductivity 1\n");
    WriteFile("garbage.mod", std::string(300, 'x'));

    auto problems = application_->Problems();
    auto demo = Open("demo.pbm");
    auto items = QueryInterface<SolverModel>(demo->GetModel())->Items();
    // Solves when called, not here, so the cases that query a point get a solution just before
    // their query, whatever the earlier cases did to the demo problem.
    auto results = [&] { return QueryInterface<SolverResult>(Solve(*demo)); };

    struct Case {
        const char* what;
        std::function<void()> call;
        int number;
        std::string description;  // a part of it
    };
    // The table only stores the calls; they run one by one in the loop below. The objects they
    // capture by reference must therefore stay alive until that loop ends.
    const Case cases[] = {
        {"missing problem", [&] { problems->Item(std::string("teplo9.pbm")); }, kErrProblemNotFound,
         (folder_ / "teplo9.pbm").string()},
        {"problem by number", [&] { problems->Item(std::int32_t{1}); }, kErrInvalidArgument,
         "file name"},
        {"problem outside the folder", [&] { problems->Item(std::string("../demo.pbm")); },
         kErrInvalidArgument, "\"../demo.pbm\""},
        {"bad problem line", [&] { problems->Item(std::string("badline.pbm")); }, kErrProblemFile,
         "badline.pbm, line 3: an edge takes temperature, flux or convection, not \"temprature\""},
        {"label not in the model", [&] { Open("nolabel.pbm")->RunFirstStep(0); }, kErrProblemFile,
         "nolabel.pbm, line 3: the model plate.mod has no label \"Outer\""},
        {"label of another kind", [&] { Open("wrongkind.pbm")->RunFirstStep(0); }, kErrProblemFile,
         "wrongkind.pbm, line 3: the label \"Left\" is no vertex label"},
        {"missing model file", [&] { Open("nomodel.pbm")->RunFirstStep(0); }, kErrModelFile,
         (folder_ / "absent.mod").string()},
        {"not a model file", [&] { Open("garbage.pbm")->RunFirstStep(0); }, kErrModelFile,
         (folder_ / "garbage.mod").string()},
        {"unknown item", [&] { items->Item("Corners", "0", "0"); }, kErrItemNotFound,
         "has no item \"Corners\""},
        {"value not finite", [&] { items->Item("Corner", "0", "0")->SetValue(NAN); },
         kErrInvalidArgument, "\"Corner\""},
        {"unmatched end of change", [&] { items->EndChange(0, 0); }, kErrInvalidArgument,
         "EndChange"},
        {"point outside", [&] { results()->LocalValues(application_->MakePoint(2.5, 0.5)); },
         kErrPointOutside, "(2.5, 0.5)"},
        {"point just outside",
         [&] { results()->LocalValues(application_->MakePoint(0.5, -0.001)); }, kErrPointOutside,
         "(0.5, -0.001)"},
        {"point not finite",
         [&] { results()->LocalValues(application_->MakePoint(INFINITY, 0.5)); },
         kErrInvalidArgument, "(inf, 0.5)"},
        {"no point", [&] { results()->LocalValues(nullptr); }, kErrInvalidArgument, "point"},
        {"wrong interface", [&] { QueryInterface<SolverResult>(demo->GetModel()); },
         kErrNoInterface, "interface"},
    };
    // Uses expectations that do not stop the test, so one wrong number or text still lets the
    // remaining cases report.
    for (const Case& c : cases) {
        std::string description;
        EXPECT_EQ(ErrorOf(c.call, &description), c.number) << c.what;
        EXPECT_NE(description.find(c.description), std::string::npos)
            << c.what << ": " << description;
    }

    // A failed first step leaves it pending and the problem without results.
    auto missing = Open("nomodel.pbm");
    EXPECT_TRUE(missing->FirstStepPending());
    EXPECT_EQ(ErrorOf([&] { missing->RunSecondStep(); }), kErrNotReady);
    // After a failed step, writing the model file makes it work.
    WriteModel("absent.mod", PlateShape2x1(2, 2));
    // Zero means that no error was raised. The same object is used without opening it again, so
    // the earlier failure must not have been remembered as final.
    EXPECT_EQ(ErrorOf([&] { missing->RunFirstStep(0); }), 0);
}

TEST_F(StandInTest, AModelFileThatTurnsBadIsReportedAndThenPending) {
    WriteModel("plate.mod", PlateShape2x1(4, 2));
    WriteFile("demo.pbm", kDemoLikeProblem);
    auto problem = Open("demo.pbm");
    ASSERT_NE(Solve(*problem), nullptr);
    WriteFile("plate.mod", "EM but not much more");
    EXPECT_TRUE(problem->FirstStepPending());
    EXPECT_EQ(ErrorOf([&] { problem->RunFirstStep(0); }), kErrModelFile);
    // A failed read must not count the bad file as dealt with, otherwise the step would look done
    // with no valid mesh behind it.
    EXPECT_TRUE(problem->FirstStepPending());
    EXPECT_TRUE(problem->SecondStepPending());
    // The solution from before the file turned bad is not offered as the current one.
    EXPECT_EQ(ErrorOf([&] { problem->Results(); }), kErrNotReady);
}

}  // namespace
}  // namespace veltrex::testing
