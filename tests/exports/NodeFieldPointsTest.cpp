// A result file whose records were taken at the points the node table prints
// rather than at the nodes: nodes that print at one point get one record, a
// field of steps that passes the check of each record's place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/MeshTables.h"
#include "converter/NodeField.h"

namespace {

struct Node {
    double x, y;
};

meshdump::MeshTables TablesOf(const std::vector<Node>& nodes) {
    meshdump::MeshTables tables;
    tables.numNodes = static_cast<std::int32_t>(nodes.size());
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) tables.nodes[i] = {nodes[i].x, nodes[i].y};
    return tables;
}

std::string ErrorOf(const std::string& text, const meshdump::MeshTables& tables) {
    try {
        meshdump::ParseNodeField(text, "TNodes.prn", tables, "far.mod");
    } catch (const meshdump::NodeFieldError& error) {
        return error.what();
    }
    return "";
}

TEST(NodeFieldPoints, RecordsTakenAtPrintedPointsAreRefused) {
    // Pairs of nodes a hundredth apart, a thousand from the origin: each pair
    // prints at one point with five significant digits.
    const meshdump::MeshTables far =
        TablesOf({{1000.11, 0}, {1000.12, 0}, {1000.31, 0.5}, {1000.32, 0.5}});
    struct Case {
        const char* name;
        std::string records;
        bool refused;
    };
    const Case cases[] = {
        {"every pair one record",
         "1000.1,0,7,1,2\r\n1000.1,0,7,1,2\r\n1000.3,0.5,9,3,4\r\n1000.3,0.5,9,3,4\r\n", true},
        {"the values of the nodes",
         "1000.1,0,7,1,2\r\n1000.1,0,7.5,1,2\r\n1000.3,0.5,9,3,4\r\n1000.3,0.5,9.5,3,4\r\n", false},
        {"one pair apart only in its flux",
         "1000.1,0,7,1,2\r\n1000.1,0,7,1,2.5\r\n1000.3,0.5,9,3,4\r\n1000.3,0.5,9,3,4\r\n", false},
        {"one pair one record, the other not",
         "1000.1,0,7,1,2\r\n1000.1,0,7,1,2\r\n1000.3,0.5,9,3,4\r\n1000.3,0.5,8,3,4\r\n", false},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.records, far);
        if (!c.refused) {
            EXPECT_EQ(error, "") << c.name;
            continue;
        }
        EXPECT_NE(error.find("'TNodes.prn' gives nodes 0 and 1 of 'far.mod'"), std::string::npos)
            << c.name << ": " << error;
        EXPECT_NE(error.find("not at the nodes"), std::string::npos) << error;
    }

    // Nodes at distinct printed points, and two nodes at one and the same
    // place, may well have equal records.
    const meshdump::MeshTables near = TablesOf({{0.5, 0}, {0.75, 0}, {0.75, 0}});
    EXPECT_EQ(ErrorOf("0.5,0,7,1,2\r\n0.75,0,7,1,2\r\n0.75,0,7,1,2\r\n", near), "");
}

}  // namespace
