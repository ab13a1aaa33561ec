#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/NodeFile.h"
#include "frontend/TaskError.h"
#include "tests/frontend/ModuleFixture.h"

namespace fieldtab {
namespace {

// A line as the converter prints a node.
std::string NodeLine(double x, double y) {
    char line[64];
    std::snprintf(line, sizeof line, "%14.5lg%14.5lg", x, y);
    return line;
}

TEST(NodeLineTest, ReadsTheConvertersNodeLines) {
    const double values[][2] = {
        {0, 0}, {0.1, 2}, {-1.5e-10, 123456.7}, {1e-300, -1e30}, {-99999, 0.33333}};
    for (const auto& v : values) {
        std::string line = NodeLine(v[0], v[1]);
        ASSERT_EQ(line.size(), 28u) << line;
        auto node = ParseNodeLine(line);
        ASSERT_TRUE(node) << line;
        // The node is what the line says, to the digits the line holds.
        EXPECT_EQ(node->x, std::stod(line.substr(0, 14))) << line;
        EXPECT_EQ(node->y, std::stod(line.substr(14))) << line;
    }
}

TEST(NodeLineTest, TakesNoOtherLineForANode) {
    const char* const lines[] = {
        "",
        "    0    1    2       0",        // a triangle
        "100001000110002       0",        // a triangle whose indices touch
        "    1123456712345678       5",   // 28 characters of touching indices
        "1234567890   12345678       5",  // a segment of wide indices
        "    0    1       3",             // a segment
        "    7       2",                  // a labelled vertex
        "Corner",                         // a label name
        "           abc           def",   // two words that are no numbers
        "           0.1           abc",   // one of them
        "          -nan           inf",   // what %g prints for no number
        " 1.23456789012  1.2345678901",   // thirteen do not
        "           0.1          0.2 ",   // a value not reaching its column's end
        "          0.1            0.2",   // nor here
        "           0.1           0.2 ",  // 29 characters
        "          0.1           0.2",    // 27
        "           0.1\t          0.2",  // a tab
        "           0.1          +0.2x",
        "              "
        "              ",                // blanks only
        "           1,5           2,5",  // decimal commas
    };
    for (const char* line : lines) EXPECT_FALSE(ParseNodeLine(line)) << '"' << line << '"';
    // Twelve characters fit a column; a sign and an exponent as the converter writes them.
    auto widest = ParseNodeLine("  1.2345678901  -1.2346e-100");
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->x, 1.2345678901);
    EXPECT_EQ(widest->y, -1.2346e-100);
}

class NodeFileReaderTest : public ::testing::Test {
  protected:
    QString Write(const std::string& bytes) {
        QString path = dir_.path() + QStringLiteral("/Nodes.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
    std::vector<std::pair<double, double>> ReadAll(const std::string& bytes) {
        NodeFileReader reader(Write(bytes));
        std::vector<std::pair<double, double>> nodes;
        while (auto node = reader.NextNode()) nodes.emplace_back(node->x, node->y);
        EXPECT_FALSE(reader.NextNode());  // the end stays the end
        return nodes;
    }
    QTemporaryDir dir_;
};

TEST_F(NodeFileReaderTest, StopsAtTheFirstLineThatIsNoNode) {
    using Nodes = std::vector<std::pair<double, double>>;
    const std::string a = NodeLine(0.5, 1), b = NodeLine(-2, 1e-5), c = NodeLine(3, 4);
    struct Case {
        const char* name;
        std::string bytes;
        Nodes nodes;
    };
    const Case cases[] = {
        {"CR LF, then triangles",
         a + "\r\n" + b + "\r\n    0    1    2       0\r\n" + c + "\r\n",
         {{0.5, 1}, {-2, 1e-5}}},
        {"LF", a + "\n" + b + "\n" + c + "\n", {{0.5, 1}, {-2, 1e-5}, {3, 4}}},
        {"the last line without its end", a + "\r\n" + b, {{0.5, 1}, {-2, 1e-5}}},
        {"the last line ends with CR only", a + "\r\n" + b + "\r", {{0.5, 1}, {-2, 1e-5}}},
        {"touching indices", a + "\r\n100001000110002       0\r\n" + c + "\r\n", {{0.5, 1}}},
        {"an empty file", "", {}},
        {"an empty first line", "\r\n" + a + "\r\n", {}},
        {"a first line of one word", "Block\r\n" + a + "\r\n", {}},
        {"a long line", a + "\n" + std::string(100000, ' ') + "\n" + c + "\n", {{0.5, 1}}},
        {"a long line of node lines", a + a + a + "\n", {}},
        {"a zero byte", a + "\n" + std::string("           0.1\0          0.2\n", 29), {{0.5, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.nodes) << c.name;
}

TEST_F(NodeFileReaderTest, AMissingFileIsAnError) {
    const fieldtab::testing::RaisedError error = fieldtab::testing::ErrorOf(
        [&] { NodeFileReader reader(dir_.path() + QStringLiteral("/none/Nodes.txt")); });
    EXPECT_EQ(error.number, kErrFileOpen);
    EXPECT_NE(error.description.find("/none/Nodes.txt"), std::string::npos) << error.description;
}

}  // namespace
}  // namespace fieldtab
