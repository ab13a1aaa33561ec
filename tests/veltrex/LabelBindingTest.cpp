// The reports of a problem file's labels that do not fit the model: they
// name what the model has instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "automation/Automation.h"
#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"

namespace veltrex::testing {
namespace {

// Has to stay above kLabelCases, whose initialisers read it: within one file such objects are set
// up in the order of their definitions.
const std::string kPlateLabels =
    "\"Plate\" (block), \"Left\" (edge), \"Right\" (edge), \"Bottom\" (edge), \"Top\" (edge), "
    "\"Corner\" (vertex), \"Plate2\" (unused)";

struct LabelCase {
    const char* line;
    std::string report;
};

// An unknown name is answered with the whole list, and with the near match too if only the case
// differs. A name of another kind gets that kind and no list.
const LabelCase kLabelCases[] = {
    {"block Outer conductivity 1",
     "the model test.mod has no label \"Outer\"; its labels are " + kPlateLabels},
    {"edge left temperature 1",
     "the model test.mod has no label \"left\" (names are told apart by case: the model has "
     "\"Left\"); its labels are " +
         kPlateLabels},
    {"vertex Left temperature 1",
     "the label \"Left\" is no vertex label in the model test.mod: it labels edges there"},
    {"edge Corner flux 1",
     "the label \"Corner\" is no edge label in the model test.mod: it labels vertices there"},
    {"vertex Plate source 1",
     "the label \"Plate\" is no vertex label in the model test.mod: it labels blocks there"},
};

std::string ReportOf(meshdump::MeshTables tables, const std::string& line) {
    try {
        SolveOnMesh(std::move(tables), "model test.mod\n" + line + "\n");
    } catch (const automation::AutomationError& error) {
        EXPECT_EQ(error.Number(), automation::kErrProblemFile);
        return error.Description();
    }
    // Equals none of the expected reports, so a line that raises no error fails the caller's
    // comparison.
    return "accepted";
}

TEST(LabelBinding, AMissingOrMisusedLabelIsReportedWithWhatTheModelHas) {
    for (const LabelCase& c : kLabelCases)
        EXPECT_EQ(ReportOf(MakePlate({4, 2}), c.line), "test.pbm, line 2: " + c.report) << c.line;
}

TEST(LabelBinding, AModelOfManyLabelsIsListedInPart) {
    meshdump::MeshTables tables = MakePlate({4, 2});
    const int count = 40;
    auto names = std::make_unique<meshdump::LabelName[]>(count);
    for (int i = 0; i < count; ++i) {
        // The plate's seven names keep their places, so the label numbers in its tables still mean
        // the same. The others become Extra7 to Extra39.
        if (i < tables.numLabelNames)
            names[i] = tables.labelNames[i];
        else
            std::snprintf(names[i].text, sizeof names[i].text, "Extra%d", i);
    }
    // Must follow the loop, which still reads the old names and their count.
    tables.labelNames = std::move(names);
    tables.numLabelNames = count;
    const std::string report = ReportOf(std::move(tables), "block Outer conductivity 1");
    // Twelve labels are written out, the plate's seven and Extra7 to Extra11, which leaves 40 - 12
    // = 28.
    EXPECT_EQ(report,
              "test.pbm, line 2: the model test.mod has no label \"Outer\"; its labels are " +
                  kPlateLabels +
                  ", \"Extra7\" (unused), \"Extra8\" (unused), \"Extra9\" (unused), "
                  "\"Extra10\" (unused), \"Extra11\" (unused) and 28 more");
}

}  // namespace
}  // namespace veltrex::testing
