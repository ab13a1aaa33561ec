// The exports written in memory: label names, numbering, exact coordinates,
// and the command line parser.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "converter/ExportGroups.h"
#include "converter/GmshExport.h"
#include "converter/MeshdumpOptions.h"
#include "converter/OutputWriter.h"
#include "converter/ReadSequence.h"
#include "converter/VtuExport.h"
#include "tests/exports/ExportFixtures.h"

namespace {

using meshdump::MeshTables;

MeshTables Read(const fixture::ModelFile& model) {
    return meshdump::ReadMeshTablesFromMemory(model.Build(), "fixture.mod");
}

template <typename Write>
std::string Export(const MeshTables& tables, Write write, std::size_t chunk = 1 << 20) {
    std::string text;
    meshdump::StringSink sink(text);
    meshdump::OutputWriter out(sink, chunk);
    write(tables, out);
    return text;
}

// The lines between "$Name" and "$EndName".
std::vector<std::string> Section(const std::string& text, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "$End" + name) return lines;
        if (inside) lines.push_back(line);
        if (line == "$" + name) inside = true;
    }
    ADD_FAILURE() << "no section " << name;
    return lines;
}

TEST(ExportName, KeepsUtf8ReadsOtherBytesAsWindows1251AndDefusesQuoting) {
    struct Case {
        std::string raw, name;
    } cases[] = {
        {"Plate", "Plate"},
        {"Top side", "Top side"},
        {"\xD0\xA2\xD0\xB5\xD0\xBF\xD0\xBB\xD0\xBE", "\xD0\xA2\xD0\xB5\xD0\xBF\xD0\xBB\xD0\xBE"},
        {"\xD2\xE5\xEF\xEB\xEE", "\xD0\xA2\xD0\xB5\xD0\xBF\xD0\xBB\xD0\xBE"},  // Тепло, cp1251
        {"\xA8\xB8\xB9", "\xD0\x81\xD1\x91\xE2\x84\x96"},                      // Ёё№
        {"\x98", "\xEF\xBF\xBD"},                      // no character in cp1251
        {"\xC0\x80", "\xD0\x90\xD0\x82"},              // overlong UTF-8: read as cp1251
        {"\xED\xA0\x80", "\xD0\xBD\xC2\xA0\xD0\x82"},  // a UTF-16 surrogate
        {"a\"b\\c\nd\te\x7F", "a_b_c_d_e_"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(meshdump::ExportNameFromBytes(c.raw), c.name) << c.raw;
}

TEST(ExportGroups, OneEntityPerLabelAndDimensionNamedFromTheTable) {
    MeshTables tables = Read(fixture::OddLabels());
    meshdump::ExportGroups groups = meshdump::CollectExportGroups(tables);
    ASSERT_EQ(groups.surfaces.size(), 2u);
    EXPECT_EQ(groups.surfaces[0].label, 0);
    EXPECT_EQ(groups.surfaces[1].label, 1);
    ASSERT_EQ(groups.points.size(), 1u);
    struct Expected {
        int dimension, label;
        std::string name;
    } expected[] = {{2, 0, "Left"},         {2, 1, ""},
                    {1, 2, "Bottom _q_ _"}, {1, 7, ""},
                    {1, 65534, ""},         {0, 3, "\xD0\xA2\xD0\xB5\xD0\xBF\xD0\xBB\xD0\xBE"}};
    ASSERT_EQ(groups.groups.size(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        EXPECT_EQ(groups.groups[k].dimension, expected[k].dimension) << k;
        EXPECT_EQ(groups.groups[k].label, expected[k].label) << k;
        EXPECT_EQ(groups.groups[k].PhysicalTag(), expected[k].label + 1) << k;
        EXPECT_EQ(groups.groups[k].name, expected[k].name) << k;
    }
    // The boxes hold exactly the nodes of their elements.
    for (const meshdump::ExportEntity& surface : groups.surfaces) {
        for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
            if (tables.triangles[t].label != surface.label) continue;
            for (std::int32_t node : tables.triangles[t].nodes) {
                EXPECT_GE(tables.nodes[node].x, surface.box.min[0]);
                EXPECT_LE(tables.nodes[node].x, surface.box.max[0]);
                EXPECT_GE(tables.nodes[node].y, surface.box.min[1]);
                EXPECT_LE(tables.nodes[node].y, surface.box.max[1]);
            }
        }
    }
}

TEST(ExportGroups, RowsOutsideTheTablesAreRefused) {
    MeshTables tables = Read(fixture::TwoBlocks());
    tables.segments[0].nodes[1] = tables.numNodes;
    EXPECT_THROW(meshdump::CollectExportGroups(tables), std::runtime_error);
    tables = Read(fixture::TwoBlocks());
    tables.triangles[2].label = 70000;
    EXPECT_THROW(meshdump::CollectExportGroups(tables), std::runtime_error);
}

TEST(GmshExport, Msh22OfOneTriangleNumbersFromOne) {
    fixture::ModelFile model = fixture::OneTriangle();
    model.labels = {"Tri", "Edge"};
    model.edges[0].label = 1;
    model.vertices[2].label = 1;
    MeshTables tables = Read(model);
    std::string text = Export(tables, meshdump::WriteMsh22);
    EXPECT_EQ(Section(text, "MeshFormat"), std::vector<std::string>{"2.2 0 8"});
    EXPECT_EQ(Section(text, "PhysicalNames"),
              (std::vector<std::string>{"3", "2 1 \"Tri\"", "1 2 \"Edge\"", "0 2 \"Edge\""}));
    std::vector<std::string> nodes = Section(text, "Nodes");
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0], "3");
    std::vector<std::string> elements = Section(text, "Elements");
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0], "3");
    auto corners = [&](int row, int corner) {
        return std::to_string(tables.triangles[row].nodes[corner] + 1);
    };
    EXPECT_EQ(elements[1],
              "1 2 2 1 1 " + corners(0, 0) + " " + corners(0, 1) + " " + corners(0, 2));
    EXPECT_EQ(elements[2], "2 1 2 2 1 " + std::to_string(tables.segments[0].nodes[0] + 1) + " " +
                               std::to_string(tables.segments[0].nodes[1] + 1));
    EXPECT_EQ(elements[3], "3 15 2 2 1 " + std::to_string(tables.vertexLabels[0].node + 1));
}

TEST(GmshExport, Msh41KeepsTableOrderInElementBlocksAndCountsAgree) {
    MeshTables tables = Read(fixture::OddLabels());
    std::string text = Export(tables, meshdump::WriteMsh41);
    std::vector<std::string> entities = Section(text, "Entities");
    ASSERT_FALSE(entities.empty());
    EXPECT_EQ(entities[0], "1 3 2 0");  // one labelled vertex, three edge labels, two block labels
    EXPECT_EQ(entities.size(), 1u + 1 + 3 + 2);

    std::vector<std::string> elements = Section(text, "Elements");
    std::istringstream in(elements.at(0));
    long blocks, count, minTag, maxTag;
    in >> blocks >> count >> minTag >> maxTag;
    long total = tables.numTriangles + tables.numSegments + tables.numVertexLabels;
    EXPECT_EQ(count, total);
    EXPECT_EQ(minTag, 1);
    EXPECT_EQ(maxTag, total);
    // Walk the blocks: the tags run 1, 2, 3 ... in table order.
    std::size_t line = 1;
    long tag = 1, seenBlocks = 0;
    while (line < elements.size()) {
        std::istringstream header(elements[line++]);
        long dim, entity, type, inBlock;
        header >> dim >> entity >> type >> inBlock;
        ++seenBlocks;
        for (long k = 0; k < inBlock; ++k, ++tag) {
            std::istringstream row(elements.at(line++));
            long first;
            row >> first;
            EXPECT_EQ(first, tag);
        }
    }
    EXPECT_EQ(seenBlocks, blocks);
    EXPECT_EQ(tag - 1, total);
}

// Every coordinate of every export reads back as the double the converter
// holds, and so as the float of the model file.
TEST(GmshExport, CoordinatesReadBackBitForBit) {
    MeshTables tables = Read(fixture::FarTwoBlocks());
    for (auto write : {meshdump::WriteMsh41, meshdump::WriteMsh22}) {
        std::string text = Export(tables, write, 64);  // small chunks: many flushes
        std::vector<std::string> nodes = Section(text, "Nodes");
        std::vector<std::string> coordinates;
        for (const std::string& line : nodes)
            if (line.size() > 20 && line.find(' ') != std::string::npos)
                coordinates.push_back(line);
        ASSERT_EQ(coordinates.size(), static_cast<std::size_t>(tables.numNodes));
        for (std::int32_t i = 0; i < tables.numNodes; ++i) {
            std::istringstream row(coordinates[i]);
            std::string x, y, z;
            if (write == meshdump::WriteMsh22) row >> z;  // the tag
            row >> x >> y >> z;
            EXPECT_EQ(std::strtod(x.c_str(), nullptr), tables.nodes[i].x) << coordinates[i];
            EXPECT_EQ(std::strtod(y.c_str(), nullptr), tables.nodes[i].y) << coordinates[i];
            EXPECT_EQ(std::strtof(x.c_str(), nullptr), static_cast<float>(tables.nodes[i].x));
            EXPECT_EQ(std::strtof(y.c_str(), nullptr), static_cast<float>(tables.nodes[i].y));
            EXPECT_EQ(z, "0");
        }
    }
}

TEST(VtuExport, ChunkSizeDoesNotChangeTheFile) {
    MeshTables tables = Read(fixture::OddLabels());
    std::string whole = Export(tables, meshdump::WriteVtu);
    for (std::size_t chunk : {16, 100, 4096})
        EXPECT_EQ(Export(tables, meshdump::WriteVtu, chunk), whole);
    EXPECT_NE(whole.find("<DataArray type=\"Int32\" Name=\"Bottom _q_ _\" NumberOfComponents=\"2\" "
                         "NumberOfTuples=\"1\""),
              std::string::npos);
    EXPECT_EQ(whole.find("Name=\"\""), std::string::npos);  // unnamed labels give no array
}

TEST(Exports, ModelWithNoMeshGivesEmptyButWellFormedFiles) {
    fixture::ModelFile model;
    model.labels = {"Only"};
    MeshTables tables = Read(model);
    EXPECT_EQ(Export(tables, meshdump::WriteMsh41),
              "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n0 0 0 0\n$EndEntities\n"
              "$Nodes\n0 0 0 0\n$EndNodes\n$Elements\n0 0 0 0\n$EndElements\n");
    EXPECT_EQ(Export(tables, meshdump::WriteMsh22),
              "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n$Elements\n0\n"
              "$EndElements\n");
    EXPECT_NE(Export(tables, meshdump::WriteVtu).find("NumberOfPoints=\"0\" NumberOfCells=\"0\""),
              std::string::npos);
}

// A command line and what the parser made of it; the options point into the
// words, which live as long as this.
struct ParsedLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
    meshdump::MeshdumpOptions options;
};

std::unique_ptr<ParsedLine> Parse(std::vector<std::string> words) {
    auto line = std::make_unique<ParsedLine>();
    line->words = std::move(words);
    line->words.insert(line->words.begin(), "Meshdump");
    for (std::string& word : line->words) line->argv.push_back(word.data());
    line->options =
        meshdump::ParseMeshdumpOptions(static_cast<int>(line->argv.size()), line->argv.data());
    return line;
}

TEST(MeshdumpOptions, AcceptedCommandLines) {
    struct Case {
        std::vector<std::string> words;
        std::string format, output, model;
    } cases[] = {
        {{"m.mod"}, "tables", "", "m.mod"},
        {{"m.mod", "--ignored", "x"}, "tables", "", "m.mod"},
        {{"--format", "msh", "m.mod"}, "msh", "", "m.mod"},
        {{"--format=msh22", "-o", "out.msh", "m.mod"}, "msh22", "out.msh", "m.mod"},
        {{"-fvtu", "--output=o.vtu", "m.mod"}, "vtu", "o.vtu", "m.mod"},
        {{"-f", "tables", "--", "-odd.mod"}, "tables", "", "-odd.mod"},
        {{"--", "--format"}, "tables", "", "--format"},
        {{"-"}, "tables", "", "-"},
    };
    for (const Case& c : cases) {
        auto line = Parse(c.words);
        ASSERT_NE(line->options.format, nullptr);
        EXPECT_EQ(line->options.format->name, c.format) << c.words[0];
        EXPECT_EQ(line->options.output.value_or(""), c.output) << c.words[0];
        ASSERT_NE(line->options.modelFile, nullptr);
        EXPECT_EQ(std::string(line->options.modelFile), c.model);
    }
    EXPECT_EQ(Parse({})->options.modelFile, nullptr);  // reported by the read, as it always was
    EXPECT_TRUE(Parse({"-h"})->options.help);
    EXPECT_TRUE(Parse({"--version"})->options.version);
}

TEST(MeshdumpOptions, BadCommandLines) {
    std::vector<std::vector<std::string>> cases = {
        {"--format"},
        {"--format", "stl", "m.mod"},
        {"--format=", "m.mod"},
        {"-f", "msh", "-f", "vtu", "m.mod"},
        {"-o", "a", "--output", "b", "m.mod"},
        {"--output=", "m.mod"},
        {"--format", "msh"},
        {"--"},
        {"-x", "m.mod"},
        {"--help=yes"},
        {"m.mod", "--format", "msh"},
        {"m.mod", "-o", "x.msh"},
        {"m.mod", "--output=x.msh"},
    };
    for (const auto& words : cases) {
        std::string line;
        for (const auto& w : words) line += w + " ";
        EXPECT_THROW(Parse(words), meshdump::UsageError) << line;
    }
}

}  // namespace
