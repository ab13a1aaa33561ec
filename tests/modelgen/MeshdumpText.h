#pragma once
// Reads the converter's text output back into its five tables. The tables
// have no headers; a line's table is told by its shape, as a reader of the
// output must: node lines are two numbers in columns of 14, triangle lines
// four integers in columns of 5, 5, 5 and 8, segment lines three (5, 5, 8),
// vertex-label lines two (5, 8), and every line after those is a name.
// Integers are read by column, so indices of five digits may touch; wider
// values (from 100000 nodes on) cannot be told apart and are not supported.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modelcheck {

struct DumpTables {
    std::vector<std::array<double, 2>> nodes;
    std::vector<std::array<std::int32_t, 4>> triangles;  // three nodes, label
    std::vector<std::array<std::int32_t, 3>> segments;   // two nodes, label
    std::vector<std::array<std::int32_t, 2>> vertexLabels;
    std::vector<std::string> names;
    std::vector<std::string> problems;  // lines that break the format
};

DumpTables ParseMeshdumpText(const std::string& text);

}  // namespace modelcheck
