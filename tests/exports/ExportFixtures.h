#pragma once
// Model files for the export tests: the two-block fixture turned and moved
// far from the origin, and one whose labels have no name, lie beyond the
// label table or have names that need converting.

#include <string>
#include <utility>
#include <vector>

#include "testsupport/ModelFixture.h"

namespace fixture {

// Applies p -> (c s; -s c) p + shift to every stored point of the model.
void TurnAndShift(ModelFile& model, double degrees, double shiftX, double shiftY);

// Two blocks with their own labels, turned by 30 degrees and moved to about
// (123456.7, -98765.4).
ModelFile FarTwoBlocks();

// Block 0 "Left", block 1 a label with an empty name, the bottom edges a
// name with a quote and a backslash, the hot edge label 7 (beyond the table),
// the corner a Windows-1251 name, and one edge of label 65534.
ModelFile OddLabels();

// Two blocks whose label names hold characters XML 1.0 forbids or quotes.
ModelFile XmlNames();

// No block, edge or vertex: nothing is meshed, only a label name.
ModelFile NoMesh();

std::vector<std::pair<std::string, ModelFile>> ExportFixtures();

}  // namespace fixture
