// The exports written in memory: label names, numbering, exact coordinates,
// and the command line parser.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "converter/ExportGroups.h"
#include "converter/GmshExport.h"
#include "converter/MeshdumpOptions.h"
#include "converter/NodeField.h"
#include "converter/OutputWriter.h"
#include "converter/ReadSequence.h"
#include "converter/VtuExport.h"
#include "tests/common/TempFolder.h"
#include "tests/exports/ExportFixtures.h"

namespace {

using meshdump::MeshTables;
using namespace std::string_literals;

// The fixture is turned into file bytes and read back by the converter, so the tests work on the
// tables that a model file with these bytes gives.
MeshTables Read(const fixture::ModelFile& model) {
    return meshdump::ReadMeshTablesFromMemory(model.Build(), "fixture.mod");
}

// The sink collects the output in a string, and the writer passes it on in pieces set by chunk, 1
// MiB unless a test asks for less. A small chunk forces many flushes, which is how the tests check
// that the cuts between pieces leave no trace. A null field means an export without results.
template <typename Write>
std::string Export(const MeshTables& tables, Write write, std::size_t chunk = 1 << 20,
                   const meshdump::NodeField* field = nullptr) {
    std::string text;
    meshdump::StringSink sink(text);
    meshdump::OutputWriter out(sink, chunk);
    write(tables, field, out);
    return text;
}

// The lines between "$Name" and "$EndName".
std::vector<std::string> Section(const std::string& text, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    // The order of the three checks leaves both marker lines out: the end is looked for first and
    // the start last, so inside takes effect only from the next line. If the end never comes, the
    // test is marked as failed but goes on with the lines found so far, which may be none.
    while (std::getline(in, line)) {
        if (line == "$End" + name) return lines;
        if (inside) lines.push_back(line);
        if (line == "$" + name) inside = true;
    }
    ADD_FAILURE() << "no section " << name;
    return lines;
}

TEST(ExportName, KeepsUtf8ReadsOtherBytesAsWindows1251AndDefusesQuoting) {
    // A name that is valid UTF-8 is kept, and one that is not is read as Windows-1251, byte by
    // byte. So the overlong \xC0\x80 becomes two Cyrillic letters. Quotes, backslashes, control
    // characters and the two noncharacters each turn into one underscore: the three bytes of
    // U+FFFE give a single _, not three.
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
        {"\x01\x1F\r", "___"},
        // U+FFFE and U+FFFF are valid UTF-8 but no XML 1.0 character; U+FFFD is.
        {"a\xEF\xBF\xBE"
         "b\xEF\xBF\xBF",
         "a_b_"},
        {"\xEF\xBF\xBD\xEF\xBF\xBF\xEF\xBF\xBE", "\xEF\xBF\xBD__"},
        {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},  // beyond the BMP: allowed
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
    // Groups are ordered by dimension, from surfaces down to points, and by label within each.
    // Labels 7 and 65534 lie beyond the four names of the table, and label 1 has an empty name
    // there; all three still form groups, with no name.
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
        // Gmsh takes physical tags from 1 upwards, while labels start at 0. Adding one maps label
        // 0 to tag 1 and 65534 to 65535.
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
    // Nodes are numbered from 0, so numNodes is the first index past the end, the smallest one
    // that is too large.
    tables.segments[0].nodes[1] = tables.numNodes;
    EXPECT_THROW(meshdump::CollectExportGroups(tables), std::runtime_error);
    tables = Read(fixture::TwoBlocks());
    // 70000 does not fit in 16 bits, whose largest value is 65535. The tables were read again
    // first, so only this label can cause the refusal.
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
    // Label 1 is used on an edge and on a vertex, so its name stands twice with tag 2, once for
    // dimension 1 and once for dimension 0. The leading 3 counts these rows.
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
    // An MSH 2.2 element row is its number, its type, the number of tags, the tags, then the
    // nodes. Type 2 is a triangle, 1 a line and 15 a point. Of the two tags, the first is the
    // physical group, label + 1, and the second the entity, which is 1 in all three rows.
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
    // Each block is a header of dimension, entity, type and row count, followed by that many rows.
    // line moves over headers and rows alike, while tag is not reset, so the numbering has to run
    // on across blocks. After the last row tag is one too high, hence the tag - 1 below.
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
        // The section also holds counts, block headers and, in MSH 4.1, lines with a node tag
        // alone. Coordinate rows are told apart by having a blank and more than 20 characters,
        // which works because the turned and shifted points need many digits. Short rows such as
        // "2 0.5 0" would be dropped by this filter.
        for (const std::string& line : nodes)
            if (line.size() > 20 && line.find(' ') != std::string::npos)
                coordinates.push_back(line);
        ASSERT_EQ(coordinates.size(), static_cast<std::size_t>(tables.numNodes));
        for (std::int32_t i = 0; i < tables.numNodes; ++i) {
            std::istringstream row(coordinates[i]);
            std::string x, y, z;
            if (write == meshdump::WriteMsh22) row >> z;  // the tag
            row >> x >> y >> z;
            // The comparison is exact on purpose: enough digits must be written for strtod to give
            // the same double. strtof is tried as well, since a reader may go from the text
            // straight to float.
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
    // Edges 0 and 1 of the fixture both have label 2, yet the name gets one array with one tuple,
    // so the array is not repeated for each edge.
    EXPECT_NE(whole.find("<DataArray type=\"Int32\" Name=\"Bottom _q_ _\" NumberOfComponents=\"2\" "
                         "NumberOfTuples=\"1\""),
              std::string::npos);
    EXPECT_EQ(whole.find("Name=\"\""), std::string::npos);  // unnamed labels give no array
}

// MSH 4.1 leaves the empty node and element sections out, as gmsh does
// (which warns about "$Nodes 0 0 0 0"); MSH 2.2 has its plain zero counts.
TEST(Exports, ModelWithNoMeshGivesEmptyButWellFormedFiles) {
    fixture::ModelFile model;
    // The table has a name but nothing uses its label, so no group arises and neither MSH file has
    // a PhysicalNames section.
    model.labels = {"Only"};
    MeshTables tables = Read(model);
    EXPECT_EQ(Export(tables, meshdump::WriteMsh41),
              "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n0 0 0 0\n$EndEntities\n");
    EXPECT_EQ(Export(tables, meshdump::WriteMsh22),
              "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n$Elements\n0\n"
              "$EndElements\n");
    EXPECT_NE(Export(tables, meshdump::WriteVtu).find("NumberOfPoints=\"0\" NumberOfCells=\"0\""),
              std::string::npos);
}

// Two unit squares side by side, [0,1] and [1,2] x [0,1], the left one's
// triangles wound clockwise, and a segment far away that no triangle holds.
MeshTables TwoSquares(const std::vector<std::pair<int, int>>& segments) {
    MeshTables tables;
    // Nodes 0 to 3 go round the left square from its lower left corner, 4 and 5 complete the right
    // one, and 6 and 7 belong to no triangle. The left triangles run clockwise: 2, 1, 0 goes
    // (1,1), (1,0), (0,0). So the side on which the mesh lies has to come from the positions, not
    // from the order of nodes in a row.
    const meshdump::MeshNode nodes[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1},
                                        {2, 0}, {2, 1}, {5, 5}, {6, 5}};
    const meshdump::MeshTriangle triangles[] = {
        {{2, 1, 0}, 0}, {{3, 2, 0}, 0}, {{1, 4, 5}, 1}, {{1, 5, 2}, 1}};
    tables.numNodes = std::size(nodes);
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(tables.numNodes);
    std::copy(std::begin(nodes), std::end(nodes), tables.nodes.get());
    tables.numTriangles = std::size(triangles);
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(tables.numTriangles);
    std::copy(std::begin(triangles), std::end(triangles), tables.triangles.get());
    tables.numSegments = static_cast<std::int32_t>(segments.size());
    tables.segments = std::make_unique<meshdump::MeshSegment[]>(segments.size());
    for (std::size_t k = 0; k < segments.size(); ++k)
        tables.segments[k] = {{segments[k].first, segments[k].second}, 2};
    return tables;
}

TEST(ExportGroups, BoundarySegmentsRunWithTheMeshOnTheirLeft) {
    // Row {4, 1} goes from (2,0) to (1,0), towards -x, so its left is below the squares and the
    // mesh is on its right; it is turned into {1, 4}. Row {3, 0} goes down the side x = 0 with the
    // mesh on its left and stays. Segments with mesh on both sides or on neither are kept as
    // given.
    struct Case {
        std::pair<int, int> table, exported;
        const char* what;
    } cases[] = {
        {{0, 1}, {0, 1}, "bottom, mesh on the left already"},
        {{4, 1}, {1, 4}, "bottom, mesh on the right"},
        {{3, 0}, {3, 0}, "left side downwards"},
        {{0, 3}, {3, 0}, "left side upwards"},
        {{5, 4}, {4, 5}, "right side downwards"},
        {{2, 3}, {2, 3}, "top towards -x"},
        {{2, 5}, {5, 2}, "top towards +x"},
        {{2, 1}, {2, 1}, "between the two blocks: as its edge runs"},
        {{1, 2}, {1, 2}, "between the two blocks, the other way"},
        {{7, 6}, {7, 6}, "no triangle on either side"},
    };
    std::vector<std::pair<int, int>> rows;
    for (const Case& c : cases) rows.push_back(c.table);
    MeshTables tables = TwoSquares(rows);
    std::vector<meshdump::MeshSegment> oriented = meshdump::OrientSegments(tables);
    ASSERT_EQ(oriented.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(oriented[k].nodes[0], cases[k].exported.first) << cases[k].what;
        EXPECT_EQ(oriented[k].nodes[1], cases[k].exported.second) << cases[k].what;
        EXPECT_EQ(oriented[k].label, 2);
        // The tables keep their direction.
        EXPECT_EQ(tables.segments[k].nodes[0], cases[k].table.first) << cases[k].what;
    }
    // Every export writes the oriented rows: "4 1" becomes "1 4" (tags + 1).
    EXPECT_NE(Export(tables, meshdump::WriteMsh22).find(" 2 5\n"), std::string::npos);
    EXPECT_EQ(Export(tables, meshdump::WriteMsh22).find(" 5 2\n"), std::string::npos);
    EXPECT_NE(Export(tables, meshdump::WriteMsh41).find(" 2 5\n"), std::string::npos);
}

// A field of distinct values on the two-block fixture's nodes.
meshdump::NodeField FieldOf(const MeshTables& tables) {
    meshdump::NodeField field;
    // Temperature has one value per node and flux two, x then y, so node i owns flux[2 * i] and
    // flux[2 * i + 1]. Node 0 gets -0.25 and (0, -1/3). A value such as -1/3 has no finite decimal
    // form, so it reads back equal only if enough digits are written.
    for (std::int32_t i = 0; i < tables.numNodes; ++i) {
        field.temperature.push_back(0.1 * i - 0.25);
        field.flux.push_back(1e-3 * i);
        field.flux.push_back(-1.0 / (i + 3));
    }
    return field;
}

TEST(GmshExport, FieldGivesTwoNamedNodeDataViewsInBothVersions) {
    MeshTables tables = Read(fixture::TwoBlocks());
    meshdump::NodeField field = FieldOf(tables);
    for (auto write : {meshdump::WriteMsh41, meshdump::WriteMsh22}) {
        std::string text = Export(tables, write, 64, &field);
        std::string mesh = Export(tables, write);
        ASSERT_EQ(text.rfind(mesh, 0), 0u) << "the mesh comes first, unchanged";
        std::istringstream in(text.substr(mesh.size()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        const std::size_t n = static_cast<std::size_t>(tables.numNodes);
        ASSERT_EQ(lines.size(), 2 * (10 + n));
        // The head gives a count before each kind of tag: one string, the view's name; one real,
        // the time 0; three integers, the time step 0, the components per node and the number of
        // nodes.
        const std::vector<std::string> temperatureHead = {
            "$NodeData", "1", "\"Temperature\"", "1", "0", "3", "0", "1", std::to_string(n)};
        const std::vector<std::string> fluxHead = {
            "$NodeData", "1", "\"Heat flux\"", "1", "0", "3", "0", "3", std::to_string(n)};
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), temperatureHead);
        EXPECT_EQ(lines[9 + n], "$EndNodeData");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 10 + n, lines.begin() + 19 + n),
                  fluxHead);
        EXPECT_EQ(lines.back(), "$EndNodeData");
        for (std::size_t i = 0; i < n; ++i) {
            std::istringstream t(lines[9 + i]), q(lines[19 + n + i]);
            long tag, fluxTag;
            std::string value, qx, qy, qz;
            t >> tag >> value;
            q >> fluxTag >> qx >> qy >> qz;
            EXPECT_EQ(tag, static_cast<long>(i) + 1);
            EXPECT_EQ(fluxTag, static_cast<long>(i) + 1);
            EXPECT_EQ(std::strtod(value.c_str(), nullptr), field.temperature[i]) << lines[9 + i];
            EXPECT_EQ(std::strtod(qx.c_str(), nullptr), field.flux[2 * i]);
            EXPECT_EQ(std::strtod(qy.c_str(), nullptr), field.flux[2 * i + 1]);
            // The field lies in the plane, but a Gmsh vector has three components, so z is written
            // as 0.
            EXPECT_EQ(qz, "0");
        }
    }
}

TEST(VtuExport, FieldIsNamedPointDataAndTheRestStaysAsItWas) {
    MeshTables tables = Read(fixture::OddLabels());
    meshdump::NodeField field = FieldOf(tables);
    std::string plain = Export(tables, meshdump::WriteVtu);
    std::string withField = Export(tables, meshdump::WriteVtu, 1 << 20, &field);
    for (std::size_t chunk : {16, 100})
        EXPECT_EQ(Export(tables, meshdump::WriteVtu, chunk, &field), withField);
    EXPECT_NE(
        withField.find("<PointData Scalars=\"Temperature\" Vectors=\"Heat flux\">\n"
                       "<DataArray type=\"Float64\" Name=\"Temperature\" format=\"appended\""),
        std::string::npos);
    EXPECT_NE(withField.find("<DataArray type=\"Float64\" Name=\"Heat flux\" "
                             "NumberOfComponents=\"3\" format=\"appended\""),
              std::string::npos);
    EXPECT_EQ(plain.find("PointData"), std::string::npos);
    // The arrays before the field keep their offsets.
    std::string cells = plain.substr(0, plain.find("</Cells>"));
    // The array headers before the end of Cells carry offsets into the appended data, so this
    // prefix can stay identical only if the field's data comes after the mesh's arrays.
    EXPECT_EQ(withField.rfind(cells, 0), 0u);
    // A field for other nodes is a caller's fault, never a file.
    field.temperature.pop_back();
    EXPECT_THROW(Export(tables, meshdump::WriteVtu, 1 << 20, &field), std::logic_error);
    EXPECT_THROW(Export(tables, meshdump::WriteMsh41, 1 << 20, &field), std::logic_error);
}

// The result records of the node task for the two-block fixture: its
// nodes as the tables print them, and a value per node.
std::string Records(const MeshTables& tables, const char* lineEnd = "\r\n") {
    std::string text;
    // Node 3 gets temperature 0.875, flux x -1.5 and flux y 0.125. For the few nodes here these
    // fractions have short exact decimal forms, so %.15g gives them in full and the tests may
    // compare them exactly. The shift 1 << i limits this to small meshes: i must stay below 31.
    for (std::int32_t i = 0; i < tables.numNodes; ++i) {
        char line[200];
        std::snprintf(line, sizeof line, "%.5g,%.5g,%.15g,%.15g,%.15g%s", tables.nodes[i].x,
                      tables.nodes[i].y, 0.125 * i + 0.5, -0.5 * i, 1.0 / (1 << i), lineEnd);
        text += line;
    }
    return text;
}

// The names r.prn and m.mod are fixed here because the expected messages quote them. A second
// Parse further down takes command line words; the arguments keep the two apart.
meshdump::NodeField Parse(std::string_view text, const MeshTables& tables) {
    return meshdump::ParseNodeField(text, "r.prn", tables, "m.mod");
}

std::string FieldErrorOf(std::string_view text, const MeshTables& tables) {
    // Catches only NodeFieldError, so an exception of another kind still fails the test. The text
    // for no error equals none of the expected messages and so shows up in the comparison.
    try {
        Parse(text, tables);
    } catch (const meshdump::NodeFieldError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(NodeField, RecordsOfTheNodeTaskAreReadForTheirNodes) {
    // The far coordinates print with an exponent, 123456.7 as 1.2346e+05, so this also covers
    // numbers in that form.
    MeshTables tables = Read(fixture::FarTwoBlocks());
    for (const char* lineEnd : {"\r\n", "\n"}) {
        std::string text = Records(tables, lineEnd);
        // The second variant drops the last line end: the final record counts even when the file
        // stops right after it.
        for (const std::string& variant : {text, text.substr(0, text.size() - strlen(lineEnd))}) {
            meshdump::NodeField field = Parse(variant, tables);
            ASSERT_EQ(field.temperature.size(), static_cast<std::size_t>(tables.numNodes));
            ASSERT_EQ(field.flux.size(), 2 * field.temperature.size());
            for (std::size_t i = 0; i < field.temperature.size(); ++i) {
                EXPECT_EQ(field.temperature[i], 0.125 * i + 0.5);
                EXPECT_EQ(field.flux[2 * i], -0.5 * i);
                EXPECT_EQ(field.flux[2 * i + 1], 1.0 / (1 << i));
            }
        }
    }
    // An empty model takes an empty file.
    MeshTables none;
    EXPECT_TRUE(Parse("", none).temperature.empty());
}

TEST(NodeField, CoordinatesMustLieWithinTheTablesRounding) {
    MeshTables tables = Read(fixture::TwoBlocks());  // node 6 is at (2, 0.5)
    std::string text = Records(tables);
    // Replaces the coordinates of record 6, "2,0.5,1.25,...". Searching for a comma from position
    // 2 skips the one after the 2 and finds the one after 0.5, so the rest of the line is kept
    // from there. getline leaves the \r in the line, and adding \n restores the line end.
    auto withNode6 = [&](const char* coordinates) {
        std::istringstream in(text);
        std::string out, line;
        for (int i = 0; std::getline(in, line); ++i)
            out += i == 6 ? std::string(coordinates) + line.substr(line.find(',', 2)) + "\n"
                          : line + "\n";
        return out;
    };
    // 0.5 prints as 0.5: half a unit of the fifth digit is 5e-6.
    EXPECT_NO_THROW(Parse(withNode6("2,0.500004"), tables));
    // The allowance goes with the size of the number: for 2 the fifth digit is worth 1e-4, so half
    // a unit is 5e-5 and 2.00001 passes, while the 2.00006 further down is too far off. 0.499996
    // is 4e-6 away from 0.5, inside its 5e-6.
    EXPECT_NO_THROW(Parse(withNode6("2.00001,0.499996"), tables));
    EXPECT_NO_THROW(Parse(withNode6("2,+0.5"), tables));
    EXPECT_EQ(FieldErrorOf(withNode6("2,0.500006"), tables),
              "line 7 of 'r.prn' is at (2, 0.500006), but node 6 of 'm.mod' is at (2, 0.5): the "
              "results were not written for this model");
    EXPECT_NE(FieldErrorOf(withNode6("2.00006,0.5"), tables).find("node 6 of 'm.mod'"),
              std::string::npos);
}

TEST(NodeField, BadFilesAreClearErrorsNamingBothFiles) {
    MeshTables tables = Read(fixture::TwoBlocks());
    const std::string good = Records(tables);
    const std::size_t second = good.find('\n') + 1;
    const std::size_t third = good.find('\n', second) + 1;
    std::string swapped =
        good.substr(second, third - second) + good.substr(0, second) + good.substr(third);
    // "0 0 1 2 3" has no comma, so the whole line is taken as the x and is reported as a bad
    // number, not as a wrong count. Only one \r is dropped at a line end, and a second one stays
    // in the last field. The NUL and the extra \r appear as ? in the message. The s suffix on the
    // literal with \0 keeps the bytes after it, which a plain C string would lose. The 600 digits
    // are refused for their length.
    struct Case {
        std::string text, error;
    } cases[] = {
        {good.substr(0, third),
         "'r.prn' ends after 2 records, but 'm.mod' has 9 nodes: the "
         "results were not written for this model"},
        {good + "1,1,0,0,0\r\n",
         "'r.prn' has more records than the 9 nodes of 'm.mod' (line 10 "
         "of 'r.prn'): the results were not written for this model"},
        {good + "\r\n", "line 10 of 'r.prn' is empty, where a record was expected"},
        {swapped,
         "line 1 of 'r.prn' is at (1, 0), but node 0 of 'm.mod' is at (0, 0): the "
         "results were not written for this model"},
        {"0,0,1,2\r\n",
         "line 1 of 'r.prn' holds 4 numbers where a record has five "
         "(x,y,temperature,flux x,flux y)"},
        {"0,0,1,2,3,4\r\n",
         "line 1 of 'r.prn' holds more than five numbers "
         "(x,y,temperature,flux x,flux y)"},
        {"0 0 1 2 3\r\n", "line 1 of 'r.prn': the x '0 0 1 2 3' is not a finite decimal number"},
        {"0,0,,2,3\r\n", "line 1 of 'r.prn': the temperature '' is not a finite decimal number"},
        {"0,0,nan,2,3\r\n",
         "line 1 of 'r.prn': the temperature 'nan' is not a finite decimal number"},
        {"0,0,1,inf,3\r\n", "line 1 of 'r.prn': the flux x 'inf' is not a finite decimal number"},
        {"0,0,1,2,1e999\r\n",
         "line 1 of 'r.prn': the flux y '1e999' is not a finite decimal number"},
        {"0,0,1,2,0x10\r\n", "line 1 of 'r.prn': the flux y '0x10' is not a finite decimal number"},
        {"0,0,1,2,3\r\n0,0\0,1,2,3\r\n"s,
         "line 2 of 'r.prn': the y '0?' is not a finite decimal number"},
        {"0,0,1,2,3\r\r\n", "line 1 of 'r.prn': the flux y '3?' is not a finite decimal number"},
        {std::string(600, '1'), "line 1 of 'r.prn' is longer than any result record"},
        {"",
         "'r.prn' ends after 0 records, but 'm.mod' has 9 nodes: the results were not "
         "written for this model"},
    };
    for (const Case& c : cases) EXPECT_EQ(FieldErrorOf(c.text, tables), c.error) << c.text;
}

TEST(NodeField, OnlyARegularFileIsRead) {
    MeshTables tables = Read(fixture::TwoBlocks());
    fixture::TempFolder folder("node-field");
    const std::string dir = folder.Path().string();
    auto errorOf = [&](const std::string& path) {
        try {
            meshdump::ReadNodeField(path, tables, "m.mod");
        } catch (const meshdump::NodeFieldError& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(errorOf(dir + "/absent.prn"),
              "cannot read the result file '" + dir + "/absent.prn': No such file or directory");
    EXPECT_EQ(errorOf(dir), "cannot read the result file '" + dir + "': Is a directory");
    const std::string fifo = dir + "/pipe.prn";
    // Opening a pipe for reading normally waits for a writer, and there is none here. A reader
    // that did not turn the pipe away could hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf(fifo), "cannot read the result file '" + fifo + "': not a regular file");
    const std::string file = folder.Write("TNodes.prn", Records(tables));
    EXPECT_EQ(meshdump::ReadNodeField(file, tables, "m.mod").temperature.size(), 9u);
}

// A command line and what the parser made of it; the options point into the
// words, which live as long as this.
struct ParsedLine {
    // A copy of this struct would have argv pointing into the strings of the original; Parse hands
    // it out by pointer, so it stays one object.
    std::vector<std::string> words;
    std::vector<char*> argv;
    meshdump::MeshdumpOptions options;
};

std::unique_ptr<ParsedLine> Parse(std::vector<std::string> words) {
    auto line = std::make_unique<ParsedLine>();
    line->words = std::move(words);
    // The program name has to go in before the pointers are taken: the insertion moves the
    // strings, and pointers taken earlier would no longer be valid. argv holds exactly as many
    // pointers as the count passed on, with no null after them.
    line->words.insert(line->words.begin(), "Meshdump");
    for (std::string& word : line->words) line->argv.push_back(word.data());
    line->options =
        meshdump::ParseMeshdumpOptions(static_cast<int>(line->argv.size()), line->argv.data());
    return line;
}

TEST(MeshdumpOptions, AcceptedCommandLines) {
    // An empty output stands for no file; it cannot be mistaken for a given name, as an empty
    // --output= is an error. The unknown --ignored passes because it comes after the model file.
    // The extension is that of the last path component, so dir.msh/mesh has none, and neither has
    // .msh, whose only dot is at the start. A --format given outright wins over the extension, as
    // with x.msh and tables.
    struct Case {
        std::vector<std::string> words;
        std::string format, output, model, values = "";
    } cases[] = {
        {{"m.mod"}, "tables", "", "m.mod"},
        {{"m.mod", "--ignored", "x"}, "tables", "", "m.mod"},
        {{"--format", "msh", "m.mod"}, "msh", "", "m.mod"},
        {{"--format=msh22", "-o", "out.msh", "m.mod"}, "msh22", "out.msh", "m.mod"},
        {{"-fvtu", "--output=o.vtu", "m.mod"}, "vtu", "o.vtu", "m.mod"},
        {{"-f", "tables", "--", "-odd.mod"}, "tables", "", "-odd.mod"},
        {{"--", "--format"}, "tables", "", "--format"},
        {{"-"}, "tables", "", "-"},
        // Format names in any case; without --format the output's extension
        // chooses, in any case, and any other name keeps the tables.
        {{"--format", "VTU", "m.mod"}, "vtu", "", "m.mod"},
        {{"-fMsh22", "m.mod"}, "msh22", "", "m.mod"},
        {{"-o", "guess.msh", "m.mod"}, "msh", "guess.msh", "m.mod"},
        {{"-o", "dir/Guess.MSH", "m.mod"}, "msh", "dir/Guess.MSH", "m.mod"},
        {{"--output=a.b.vtu", "m.mod"}, "vtu", "a.b.vtu", "m.mod"},
        {{"-o", "mesh.txt", "m.mod"}, "tables", "mesh.txt", "m.mod"},
        {{"-o", "mesh.msh22", "m.mod"}, "tables", "mesh.msh22", "m.mod"},
        {{"-o", "dir.msh/mesh", "m.mod"}, "tables", "dir.msh/mesh", "m.mod"},
        {{"-o", ".msh", "m.mod"}, "tables", ".msh", "m.mod"},
        {{"-o", "x.msh", "-f", "tables", "m.mod"}, "tables", "x.msh", "m.mod"},
        // "-" is standard output.
        {{"-o", "-", "m.mod"}, "tables", "", "m.mod"},
        {{"-f", "vtu", "--output=-", "m.mod"}, "vtu", "", "m.mod"},
        {{"--values", "TNodes.prn", "-o", "t.vtu", "m.mod"}, "vtu", "t.vtu", "m.mod", "TNodes.prn"},
        {{"--values=r.prn", "-f", "msh22", "m.mod"}, "msh22", "", "m.mod", "r.prn"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        auto parsed = Parse(c.words);
        ASSERT_NE(parsed->options.format, nullptr) << line;
        EXPECT_EQ(parsed->options.format->name, c.format) << line;
        EXPECT_EQ(parsed->options.output.value_or(""), c.output) << line;
        EXPECT_EQ(parsed->options.values.value_or(""), c.values) << line;
        ASSERT_NE(parsed->options.modelFile, nullptr) << line;
        EXPECT_EQ(std::string(parsed->options.modelFile), c.model) << line;
    }
    EXPECT_EQ(Parse({})->options.modelFile, nullptr);  // reported by the read, as it always was
    EXPECT_TRUE(Parse({"-h"})->options.help);
    EXPECT_TRUE(Parse({"--version"})->options.version);
}

TEST(MeshdumpOptions, BadCommandLines) {
    // --format, --output and --values may each be given once, whatever the spelling: -o a followed
    // by --output b is refused, and so is -o - followed by a file, although - sets no file name.
    // --help takes no value. Known options after the model file are errors, unlike the unknown
    // word accepted above. With --format or -- a missing model is an error too, while the wholly
    // empty line is let through with a null modelFile.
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
        {"m.mod", "--values", "r.prn"},
        {"-o", "-", "-o", "x.msh", "m.mod"},
        {"--values", "r.prn", "m.mod"},                 // the tables carry no field
        {"--values", "r.prn", "-o", "x.txt", "m.mod"},  // nor does a file chosen as tables
        {"--values", "r.prn", "-f", "TABLES", "m.mod"},
        {"--values=", "-f", "msh", "m.mod"},
        {"--values", "a", "--values", "b", "-f", "msh", "m.mod"},
        {"--values"},
        {"-f", "MSH4", "m.mod"},
    };
    for (const auto& words : cases) {
        std::string line;
        for (const auto& w : words) line += w + " ";
        EXPECT_THROW(Parse(words), meshdump::UsageError) << line;
    }
}

}  // namespace
