// The problem file: what a good file gives, and the line and reason for
// every kind of bad line.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "automation/Automation.h"
#include "tests/veltrex/StandInFixture.h"
#include "veltrex/ProblemFile.h"

namespace veltrex {
namespace {

using namespace std::string_view_literals;

using automation::AutomationError;

TEST(ProblemFile, ReadsEveryKindOfLine) {
    const char* text =
        "# the demo\r\n"
        "model \"Teplo 1.mod\"   # quoted for the blank\n"
        "\n"
        "block Plate conductivity 2.5 source -1e3\n"
        "block \"Inner part\" source +4 conductivity 1E-2\n"
        "block Third conductivity 7 0.5 angle -30\n"
        "edge Left temperature 20\n"
        "\tedge Right flux -0.5\n"
        "edge Top convection 12.5 -3\n"
        "vertex Corner temperature 0.2\n"
        "vertex Heater source -7.5";
    ProblemDefinition d = ParseProblemFile(text, "demo.pbm");
    EXPECT_EQ(d.fileName, "demo.pbm");
    EXPECT_EQ(d.modelFile, "Teplo 1.mod");
    EXPECT_EQ(d.modelLine, 2);
    // Fatal on purpose: the loop below indexes expected by the size of labels, so a ninth label
    // would read past the end of the array.
    ASSERT_EQ(d.labels.size(), 8u);

    struct Expected {
        const char* name;
        int line;
        Condition condition;
        // What mainValue holds depends on the condition: the source of a block, the ambient
        // temperature of a convection edge, otherwise the one value given. "convection 12.5 -3"
        // gives coefficient 12.5 and mainValue -3. Fields that a condition does not use are
        // expected to be 0.
        double mainValue, conductivity, coefficient;
    };
    const Expected expected[] = {
        {"Plate", 4, Condition::kBlock, -1000, 2.5, 0},
        {"Inner part", 5, Condition::kBlock, 4, 0.01, 0},
        {"Third", 6, Condition::kBlock, 0, 7, 0},
        {"Left", 7, Condition::kEdgeTemperature, 20, 0, 0},
        {"Right", 8, Condition::kEdgeFlux, -0.5, 0, 0},
        {"Top", 9, Condition::kEdgeConvection, -3, 0, 12.5},
        {"Corner", 10, Condition::kVertexTemperature, 0.2, 0, 0},
        {"Heater", 11, Condition::kVertexSource, -7.5, 0, 0},
    };
    for (std::size_t i = 0; i < d.labels.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d.labels[i].name, expected[i].name);
        EXPECT_EQ(d.labels[i].line, expected[i].line);
        EXPECT_EQ(d.labels[i].condition, expected[i].condition);
        EXPECT_EQ(d.labels[i].mainValue, expected[i].mainValue);
        // Compared exactly, without a tolerance: "1E-2" must give the same double as the literal
        // 0.01.
        EXPECT_EQ(d.labels[i].conductivity, expected[i].conductivity);
        EXPECT_EQ(d.labels[i].coefficient, expected[i].coefficient);
    }
    // Isotropic blocks hold no second conductivity; "Third" is turned.
    EXPECT_EQ(d.labels[0].conductivityY, 0);
    EXPECT_EQ(d.labels[0].axisAngle, 0);
    // From "conductivity 7 0.5 angle -30": the first number stays in conductivity, the second goes
    // to conductivityY, and the angle keeps its sign.
    EXPECT_EQ(d.labels[2].conductivityY, 0.5);
    EXPECT_EQ(d.labels[2].axisAngle, -30);
}

// One row of the table: a whole problem file with one fault, and the report it must give.
struct BadLine {
    // A string_view, with the sv suffix on the literals, because one row holds a zero character in
    // the middle. A plain C string would end there and the parser would never see it.
    std::string_view text;
    const char* report;  // the whole description
};

// A macro and not a constant, so that it joins the string literal before it in a row at compile
// time.
#define kUnitHint                                                                                \
    " looks like a unit, but numbers in a problem file carry no units: write the number alone, " \
    "all values in one consistent system of units"

const BadLine kBadLines[] = {
    {"model m\nblok Plate conductivity 1\n"sv,
     "bad.pbm, line 2: unknown keyword \"blok\" (expected model, block, edge or vertex)"},
    {"model m\nmodel n\n"sv, "bad.pbm, line 2: a second model line (the first is line 1)"},
    {"model\n"sv, "bad.pbm, line 1: model takes one file name"},
    {"model a b\n"sv, "bad.pbm, line 1: model takes one file name"},
    {"model \"\"\n"sv, "bad.pbm, line 1: the model file name is empty"},
    {"model m\nblock\n"sv, "bad.pbm, line 2: \"block\" needs a label name"},
    {"model m\nblock Plate\n"sv, "bad.pbm, line 2: a block needs a conductivity"},
    {"model m\nblock Plate conductivity\n"sv, "bad.pbm, line 2: \"conductivity\" needs a value"},
    {"model m\nblock Plate conductivity 0\n"sv,
     "bad.pbm, line 2: the conductivity must be greater than 0"},
    {"model m\nblock Plate conductivity -2\n"sv,
     "bad.pbm, line 2: the conductivity must be greater than 0"},
    {"model m\nblock Plate conductivity 1 conductivity 2\n"sv,
     "bad.pbm, line 2: \"conductivity\" is given twice"},
    {"model m\nblock Plate conductivity 1 heat 2\n"sv,
     "bad.pbm, line 2: a block takes conductivity, angle and source, not \"heat\""},
    {"model m\nblock Plate conductivity 1,5\n"sv,
     "bad.pbm, line 2: the conductivity \"1,5\" is not a number"},
    {"model m\nblock Plate conductivity nan\n"sv,
     "bad.pbm, line 2: the conductivity \"nan\" is not a number"},
    {"model m\nblock Plate conductivity 1e999\n"sv,
     "bad.pbm, line 2: the conductivity \"1e999\" is not a number"},
    {"model m\nblock Plate conductivity \"1\"\n"sv,
     "bad.pbm, line 2: the conductivity \"1\" is not a number"},
    {"model m\n\n# note\nedge Left\n"sv,
     "bad.pbm, line 4: an edge needs temperature, flux or convection"},
    {"model m\nedge Left heat 1\n"sv,
     "bad.pbm, line 2: an edge takes temperature, flux or convection, not \"heat\""},
    {"model m\nblock Plate conductivity 1 -2\n"sv,
     "bad.pbm, line 2: the conductivity must be greater than 0"},
    {"model m\nblock Plate conductivity 1 angle 30\n"sv,
     "bad.pbm, line 2: an angle turns the axes of two conductivities: give them as conductivity "
     "KX KY"},
    {"model m\nblock Plate conductivity 1 2 30\n"sv,
     "bad.pbm, line 2: the number 30 where conductivity, angle and source was expected "
     "(conductivity takes one value or two, along and across the axes; their angle is given as "
     "angle A)"},
    {"model m\nblock Plate conductivity 1 2 angle 30 angle 5\n"sv,
     "bad.pbm, line 2: \"angle\" is given twice"},
    {"model m\nblock Plate conductivity 50 W/mK\n"sv,
     "bad.pbm, line 2: \"W/mK\" after 50" kUnitHint},
    {"model m\nblock Plate conductivity 50 W/mK source 2\n"sv,
     "bad.pbm, line 2: \"W/mK\" after 50" kUnitHint},
    {"model m\nblock Plate conductivity 50 source 2 W/m3\n"sv,
     "bad.pbm, line 2: \"W/m3\" after 2" kUnitHint},
    {"model m\nblock Plate conductivity 50W/mK\n"sv,
     "bad.pbm, line 2: the conductivity \"50W/mK\" is not a number: numbers in a problem file "
     "carry no units, write 50 alone"},
    {"model m\nedge Hot temperature 100\xC2\xB0"
     "C\n"sv,
     "bad.pbm, line 2: the temperature \"100\xC2\xB0"
     "C\" is not a number: numbers in a problem "
     "file carry no units, write 100 alone"},
    {"model m\nedge Hot temperature 1e\n"sv,
     "bad.pbm, line 2: the temperature \"1e\" is not a number"},
    {"model m\nedge Hot temperature 100 C\n"sv, "bad.pbm, line 2: \"C\" after 100" kUnitHint},
    {"model m\nedge Air convection 10 W/m2K 20\n"sv,
     "bad.pbm, line 2: \"W/m2K\" after 10" kUnitHint},
    {"model m\nedge Left temperature\n"sv, "bad.pbm, line 2: temperature takes one value"},
    {"model m\nedge Left flux 1 2\n"sv, "bad.pbm, line 2: flux takes one value"},
    {"model m\nedge Left convection 1\n"sv,
     "bad.pbm, line 2: convection takes a coefficient and an ambient temperature"},
    {"model m\nedge Left convection -1 20\n"sv,
     "bad.pbm, line 2: the convection coefficient must not be negative"},
    {"model m\nvertex Corner\n"sv, "bad.pbm, line 2: a vertex needs temperature or source"},
    {"model m\nvertex Corner flux 1\n"sv,
     "bad.pbm, line 2: a vertex takes temperature or source, not \"flux\""},
    {"model m\nvertex Corner source\n"sv, "bad.pbm, line 2: source takes one value"},
    {"model m\nvertex Corner source x\n"sv, "bad.pbm, line 2: the source \"x\" is not a number"},
    {"model m\nvertex Corner temperature 1 2\n"sv, "bad.pbm, line 2: temperature takes one value"},
    {"model m\nvertex \"\" temperature 1\n"sv, "bad.pbm, line 2: a label name is empty"},
    {"model m\nvertex ABCDEFGHIJKLMNOPQ temperature 1\n"sv,
     "bad.pbm, line 2: the label name \"ABCDEFGHIJKLMNOPQ\" is longer than 16 characters"},
    {"model m\nedge Left flux 1\nedge Left temperature 2\n"sv,
     "bad.pbm, line 3: the label \"Left\" is already given in line 2"},
    {"model m\nedge \"Left flux 1\n"sv, "bad.pbm, line 2: a quoted name is not closed"},
    {"model m\nedge \"Left\"flux 1\n"sv, "bad.pbm, line 2: a blank must follow a quoted name"},
    {"model m\nedge Le\"ft flux 1\n"sv,
     "bad.pbm, line 2: a quote inside a word; put the whole name in quotes"},
    {"model m\nedge Left flux 1\0\n"sv, "bad.pbm, line 2: holds a zero character"},
    {"# nothing\n"sv, "bad.pbm: no model line"},
    {""sv, "bad.pbm: no model line"},
};

TEST(ProblemFile, AByteOrderMarkAtTheStartIsSkipped) {
    ProblemDefinition d =
        ParseProblemFile("\xEF\xBB\xBFmodel a.mod\r\nedge Left flux 1\r\n", "bom.pbm");
    EXPECT_EQ(d.modelFile, "a.mod");
    EXPECT_EQ(d.modelLine, 1);
    ASSERT_EQ(d.labels.size(), 1u);
    EXPECT_EQ(d.labels[0].line, 2);
    // A first line that is bad is reported without the mark.
    try {
        // The misspelt keyword makes the parser quote the first word in its report, which is where
        // a mark that had not been removed would show up.
        ParseProblemFile(
            "\xEF\xBB\xBF"
            "modle a.mod\n",
            "bom.pbm");
        FAIL() << "accepted";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.Description().find("\xEF\xBB\xBF"), std::string::npos)
            << error.Description();
        EXPECT_NE(error.Description().find("bom.pbm, line 1: "), std::string::npos);
    }
    // Only at the very start: elsewhere the bytes are part of a word.
    EXPECT_THROW(ParseProblemFile("model a.mod\n\xEF\xBB\xBF"
                                  "edge Left flux 1\n",
                                  "bom.pbm"),
                 AutomationError);
}

// Holds no state; it only carries the row, so each row runs as a test of its own and one failure
// does not hide the others.
class BadLineTest : public ::testing::TestWithParam<BadLine> {};

// The description is compared whole, not searched for a part, so a change of wording in the parser
// means changing the table too.
TEST_P(BadLineTest, IsRejectedWithFileAndLine) {
    try {
        ParseProblemFile(GetParam().text, "bad.pbm");
        FAIL() << "accepted: " << GetParam().text;
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.Number(), automation::kErrProblemFile);
        EXPECT_EQ(error.Description(), GetParam().report);
    }
}

// The tests are numbered by their place in the table, from 0: test 0 is the "blok" row. A row put
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Lines, BadLineTest, ::testing::ValuesIn(kBadLines));

// A file at the size limit with tens of thousands of labels: every name is
// kept, and a name given twice is still found, with both lines, whether the
// two lines lie far apart (the first and the last) or next to each other.
TEST(ProblemFile, ManyLabelsAreReadAndADuplicateAmongThemIsFound) {
    std::string text = "model m\n";
    int labels = 0;
    // Used both to build the text and to form the expected names and reports, so the two cannot
    // drift apart.
    auto name = [](int i) { return "L" + std::to_string(i); };
    while (true) {
        std::string line = "edge " + name(labels) + " flux 1\n";
        // Leaves 32 bytes free for the line added further down. With a five-digit number, "vertex
        // L12345 temperature 2" and its line end take 28 bytes.
        if (text.size() + line.size() + 32 > kMaxProblemFileBytes) break;
        text += line;
        ++labels;
    }
    // Makes sure the test still runs at the intended scale if the size limit or the line built
    // above changes.
    ASSERT_GT(labels, 55000);
    const ProblemDefinition good = ParseProblemFile(text, "many.pbm");
    ASSERT_EQ(good.labels.size(), static_cast<std::size_t>(labels));
    EXPECT_EQ(good.labels.back().name, name(labels - 1));
    EXPECT_EQ(good.labels.back().line, labels + 1);

    for (int first : {0, labels - 1}) {
        const std::string bad = text + "vertex " + name(first) + " temperature 2\n";
        // Over the limit, the file would be refused for its size and the duplicate never reached.
        ASSERT_LE(bad.size(), kMaxProblemFileBytes);
        // Stays empty if nothing is thrown, and then the comparison below fails.
        std::string description;
        try {
            ParseProblemFile(bad, "many.pbm");
        } catch (const AutomationError& error) {
            description = error.Description();
        }
        EXPECT_EQ(description, "many.pbm, line " + std::to_string(labels + 2) + ": the label \"" +
                                   name(first) + "\" is already given in line " +
                                   std::to_string(first + 2));
    }
}

TEST(ProblemFile, OverlongLinesAndFilesAreRefused) {
    // The long line is a comment, so nothing but its length can be wrong with it; with "# " in
    // front it is two bytes over the limit.
    std::string longLine = "model m\n# " + std::string(kMaxProblemLineBytes, 'x') + "\n";
    try {
        ParseProblemFile(longLine, "long.pbm");
        FAIL();
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.Number(), automation::kErrProblemFile);
        EXPECT_EQ(error.Description(), "long.pbm, line 2: longer than 4096 characters");
    }
    std::string longFile(kMaxProblemFileBytes + 1, '\n');
    EXPECT_THROW(ParseProblemFile(longFile, "huge.pbm"), AutomationError);
}

// Gives each test an empty folder for real files and removes it afterwards. The process id and the
// test name in the folder's name keep tests that run at the same time apart.
class ProblemFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("veltrex-pbm-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Returns the full path of the file written. The stream is a temporary, destroyed at the end
    // of its statement, so the file is flushed and closed before the path is handed out. Binary
    // mode keeps line ends and mark bytes as given.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return (folder_ / name).string();
    }

    // Gives the error number of a failed read, or 0 when the read succeeds. Reports name the file
    // by the second argument, here the bare file name, which is why they begin with "bad.pbm" and
    // not with the folder.
    int NumberOfError(const std::string& path) {
        try {
            ReadProblemFile(path, std::filesystem::path(path).filename().string());
        } catch (const AutomationError& error) {
            lastDescription_ = error.Description();
            return error.Number();
        }
        return 0;
    }

    std::filesystem::path folder_;
    // The description of the latest failed read. A read that succeeds leaves it alone, so look at
    // it right after the call that is expected to fail.
    std::string lastDescription_;
};

TEST_F(ProblemFileOnDisk, ReadsAFileAndRefusesWhatIsNoProblemFile) {
    std::string good = Write("good.pbm", "model a.mod\nedge Left flux 1\n");
    EXPECT_EQ(ReadProblemFile(good, "good.pbm").labels.size(), 1u);

    // A missing file is reported with its full path, unlike faults in the content, which carry
    // only the short name.
    EXPECT_EQ(NumberOfError((folder_ / "missing.pbm").string()), automation::kErrProblemNotFound);
    EXPECT_NE(lastDescription_.find((folder_ / "missing.pbm").string()), std::string::npos);

    // A folder with a fitting name counts as not found, not as a bad problem file.
    std::filesystem::create_directory(folder_ / "folder.pbm");
    EXPECT_EQ(NumberOfError((folder_ / "folder.pbm").string()), automation::kErrProblemNotFound);

    // This file exists, so being too large is an error of the problem file and not a missing one.
    std::string huge = Write("huge.pbm", std::string(kMaxProblemFileBytes + 10, '#'));
    EXPECT_EQ(NumberOfError(huge), automation::kErrProblemFile);

    std::string marked = Write("marked.pbm", "\xEF\xBB\xBFmodel a.mod\r\nedge Left flux 1\r\n");
    EXPECT_EQ(ReadProblemFile(marked, "marked.pbm").modelFile, "a.mod");

    std::string bad = Write("bad.pbm", "model a.mod\n\nedge Left flux x\n");
    EXPECT_EQ(NumberOfError(bad), automation::kErrProblemFile);
    EXPECT_EQ(lastDescription_, "bad.pbm, line 3: the flux \"x\" is not a number");
}

// The problem file changes on disk while the package holds the problem open:
// the next fetch of the problem reads it again.
class ProblemFileChanges : public testing::StandInTest {
  protected:
    // Solves afresh on each call and reads the temperature at one point. Without results it
    // returns NaN, which is near no number, so the caller's EXPECT_NEAR fails too instead of a
    // null reference being used.
    double At(automation::SolverProblem& problem, double x, double y) {
        automation::ObjectRef results = Solve(problem);
        EXPECT_NE(results, nullptr);
        return results ? TemperatureAt(results, x, y) : std::nan("");
    }
};

// With constant conductivity, no source and only the left and right sides fixed, the temperature
// is linear in x, so at the middle, x = 1, it is the mean of the two sides: (1 + 5) / 2 = 3, then
// (1 - 3.5) / 2 = -1.25, then (1 + 7) / 2 = 4.
TEST_F(ProblemFileChanges, AFixedProblemFileGivesTheNewAnswer) {
    WriteModel("plate.mod", testing::PlateShape2x1(6, 3));
    // Unsolvable: the block has no data.
    WriteFile("teplo1.pbm", "model plate.mod\nedge Left temperature 1\n");
    auto problem = Open("teplo1.pbm");
    EXPECT_EQ(Solve(*problem), nullptr);

    WriteFile("teplo1.pbm",
              "model plate.mod\nblock Plate conductivity 1\nedge Left temperature 1\n"
              "edge Right temperature 5\n");
    auto again = Open("teplo1.pbm");
    EXPECT_EQ(again, problem);  // the same open problem, read again
    // Asked before At, which runs a solve.
    EXPECT_TRUE(again->FirstStepPending());
    EXPECT_NEAR(At(*again, 1, 0.5), 3, 1e-12);

    // A wrong value fixed: the new value, also through the handle held before.
    WriteFile("teplo1.pbm",
              "model plate.mod\nblock Plate conductivity 1\nedge Left temperature 1\n"
              "edge Right temperature -3.5\n");
    // The returned handle is not needed; the fetch itself is what makes the package look at the
    // file again.
    Open("teplo1.pbm");
    EXPECT_NEAR(At(*problem, 1, 0.5), -1.25, 1e-12);

    // Unchanged on disk: not read again, so values set stay.
    SetItem(*problem, "Right", 7);
    // If the file were read again here, Right would return to -3.5 and the middle to -1.25 instead
    // of 4.
    Open("teplo1.pbm");
    EXPECT_NEAR(At(*problem, 1, 0.5), 4, 1e-12);
}

// The second file moves Corner from third place to first and puts Right in the third. A handle
// that remembered a position would now set Right, so the checks show that items are found by name
// at each use.
TEST_F(ProblemFileChanges, TheFileWinsOverValuesSetAndHeldItemsFollowByName) {
    WriteModel("plate.mod", testing::PlateShape2x1(6, 3));
    WriteFile("teplo1.pbm",
              "model plate.mod\nblock Plate conductivity 1\nedge Left temperature 0\n"
              "vertex Corner temperature 1\n");
    auto problem = Open("teplo1.pbm");
    auto items = automation::QueryInterface<automation::SolverModel>(problem->GetModel())->Items();
    auto corner = items->Item("Corner", "0", "0");
    auto left = items->Item("Left", "0", "0");
    corner->SetValue(0.2);
    // The point (2, 1) is the corner itself, so the result is the value fixed there: the 0.2 just
    // set, not the 1 in the file.
    EXPECT_NEAR(At(*problem, 2, 1), 0.2, 1e-12);

    // Labels in another order, Left gone: the file's values replace those set.
    WriteFile("teplo1.pbm",
              "model plate.mod\nvertex Corner temperature 2\nblock Plate conductivity 1\n"
              "edge Right temperature 0\n");
    Open("teplo1.pbm");
    EXPECT_NEAR(At(*problem, 2, 1), 2, 1e-12);  // the file's corner, not the 0.2 set
    corner->SetValue(0.5);                      // still the corner, found by name
    // After the solve above, a value set on an item leaves only the second step to do, while
    // reading the file again leaves the first step pending, as other tests here check.
    EXPECT_TRUE(problem->SecondStepPending());
    // The handle outlives its label: using it fails with the same number as looking the name up
    // anew, and does not touch some other label.
    EXPECT_EQ(testing::ErrorOf([&] { left->SetValue(1); }), automation::kErrItemNotFound);
    EXPECT_EQ(testing::ErrorOf([&] { items->Item("Left", "0", "0"); }),
              automation::kErrItemNotFound);
}

// Follows one held problem through a bad edit, removal of the file and a repaired file. The middle
// must stay at (2 + 4) / 2 = 3 throughout.
TEST_F(ProblemFileChanges, ABadEditIsReportedAtEachFetchAndTheProblemStaysAsItWas) {
    WriteModel("plate.mod", testing::PlateShape2x1(6, 3));
    const char* good =
        "model plate.mod\nblock Plate conductivity 1\nedge Left temperature 2\n"
        "edge Right temperature 4\n";
    WriteFile("teplo1.pbm", good);
    auto problem = Open("teplo1.pbm");
    EXPECT_NEAR(At(*problem, 1, 0.5), 3, 1e-12);

    WriteFile("teplo1.pbm", "model plate.mod\nedge Left temprature 2\n");
    std::string description;
    EXPECT_EQ(testing::ErrorOf([&] { Open("teplo1.pbm"); }, &description),
              automation::kErrProblemFile);
    EXPECT_NE(description.find("teplo1.pbm, line 2"), std::string::npos) << description;
    // The file has not changed since the failed fetch, yet the error comes again: a failed read
    // does not count as having taken in the new version.
    EXPECT_EQ(testing::ErrorOf([&] { Open("teplo1.pbm"); }), automation::kErrProblemFile);
    EXPECT_FALSE(problem->SecondStepPending());  // the held problem keeps its definition
    EXPECT_NEAR(At(*problem, 1, 0.5), 3, 1e-12);

    // Removed: the package still holds the problem.
    std::filesystem::remove(folder_ / "teplo1.pbm");
    // A missing file is no error while the problem is held, unlike a bad one: the fetch gives back
    // the same problem with its last good definition.
    EXPECT_EQ(Open("teplo1.pbm"), problem);
    EXPECT_NEAR(At(*problem, 1, 0.5), 3, 1e-12);

    // The added comment changes the file but not the problem, so the answer is 3 again, and only
    // the pending first step shows that the file was read.
    WriteFile("teplo1.pbm", std::string(good) + "# fixed\n");
    EXPECT_EQ(Open("teplo1.pbm"), problem);
    EXPECT_TRUE(problem->FirstStepPending());
    EXPECT_NEAR(At(*problem, 1, 0.5), 3, 1e-12);
}

}  // namespace
}  // namespace veltrex
