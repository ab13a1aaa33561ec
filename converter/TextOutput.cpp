/*
 * Prints the mesh tables one after another as fixed-width text, in the order nodes, triangles,
 * segments, vertex labels, label names. No row counts or separators go between the tables, so a
 * reader must learn the table sizes elsewhere. The string form runs the same writer over a string
 * sink, so both give the same text.
 */
#include "converter/TextOutput.h"

#include <cstring>
#include <string_view>

namespace meshdump {

void WriteMeshTables(const MeshTables& tables, OutputWriter& out) {
    constexpr std::string_view kLineEnd = "\r\n";
    for (std::int32_t i = 0; i < tables.numNodes; ++i) {
        out.Rounded(tables.nodes[i].x, 14);
        out.Rounded(tables.nodes[i].y, 14);
        out.Text(kLineEnd);
    }
    for (std::int32_t i = 0; i < tables.numTriangles; ++i) {
        const MeshTriangle& row = tables.triangles[i];
        out.Integer(row.nodes[0], 5);
        out.Integer(row.nodes[1], 5);
        out.Integer(row.nodes[2], 5);
        out.Integer(row.label, 8);
        out.Text(kLineEnd);
    }
    for (std::int32_t i = 0; i < tables.numSegments; ++i) {
        const MeshSegment& row = tables.segments[i];
        out.Integer(row.nodes[0], 5);
        out.Integer(row.nodes[1], 5);
        out.Integer(row.label, 8);
        out.Text(kLineEnd);
    }
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        out.Integer(tables.vertexLabels[i].node, 5);
        out.Integer(tables.vertexLabels[i].label, 8);
        out.Text(kLineEnd);
    }
    for (std::int32_t i = 0; i < tables.numLabelNames; ++i) {
        const char* name = tables.labelNames[i].text;
        // A name may fill its field with no closing zero, so the search for the end stops at the
        // size of the field.
        out.Text(std::string_view(name, strnlen(name, sizeof(LabelName::text))));
        out.Text(kLineEnd);
    }
    // FormatMeshTables relies on this flush, as it returns its string without flushing again.
    out.Flush();
}

std::string FormatMeshTables(const MeshTables& tables) {
    std::string text;
    StringSink sink(text);
    OutputWriter writer(sink, 1 << 16);
    WriteMeshTables(tables, writer);
    return text;
}

}  // namespace meshdump
