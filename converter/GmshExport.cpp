#include "converter/GmshExport.h"

#include <concepts>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "converter/ExportGroups.h"

namespace meshdump {

namespace {

constexpr int kPointType = 15;
constexpr int kLineType = 1;
constexpr int kTriangleType = 2;

// The node tags of an element's corners: table rows + 1.
struct NodeTags {
    std::span<const std::int32_t> nodes;
};

void Put(OutputWriter& out, std::integral auto value) { out.Integer(value); }
void Put(OutputWriter& out, double value) { out.Real(value); }
void Put(OutputWriter& out, std::string_view text) { out.Text(text); }
void Put(OutputWriter& out, NodeTags tags) {
    for (std::size_t c = 0; c < tags.nodes.size(); ++c) {
        if (c > 0) out.Char(' ');
        out.Integer(std::int64_t{tags.nodes[c]} + 1);
    }
}

// One line of a section: the items parted by single blanks, then LF.
// Integers as they are, reals in their shortest exact form, text as it is.
template <typename First, typename... Rest>
void Line(OutputWriter& out, const First& first, const Rest&... rest) {
    Put(out, first);
    ((out.Char(' '), Put(out, rest)), ...);
    out.Char('\n');
}

void WritePhysicalNames(const ExportGroups& groups, OutputWriter& out) {
    std::size_t named = groups.NamedGroups();
    if (named == 0) return;
    out.Text("$PhysicalNames\n");
    Line(out, named);
    for (const PhysicalGroup& group : groups.groups) {
        if (group.name.empty()) continue;
        Line(out, group.dimension, group.PhysicalTag(), "\"" + group.name + "\"");
    }
    out.Text("$EndPhysicalNames\n");
}

void WriteEntities(const ExportGroups& groups, OutputWriter& out) {
    std::size_t surfaces = groups.surfaces.size() + (groups.nodeSurface != 0 ? 1 : 0);
    out.Text("$Entities\n");
    Line(out, groups.points.size(), groups.curves.size(), surfaces, 0);
    for (const ExportEntity& point : groups.points)
        Line(out, point.tag, point.box.min[0], point.box.min[1], 0, 1, point.label + 1);
    for (const auto* list : {&groups.curves, &groups.surfaces}) {
        for (const ExportEntity& entity : *list) {
            const BoundingBox& box = entity.box;
            Line(out, entity.tag, box.min[0], box.min[1], 0, box.max[0], box.max[1], 0, 1,
                 entity.label + 1, 0);
        }
    }
    if (groups.nodeSurface != 0) Line(out, groups.nodeSurface, 0, 0, 0, 0, 0, 0, 0, 0);
    out.Text("$EndEntities\n");
}

// Rows of one table that follow each other with the same label form one
// element block, so that the file keeps the table order.
template <typename Row>
std::int64_t CountRuns(const Row* rows, std::int32_t count) {
    std::int64_t runs = 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (i == 0 || rows[i].label != rows[i - 1].label) ++runs;
    return runs;
}

template <typename Row>
void WriteElementRuns(const Row* rows, std::int32_t count, int dimension, int type,
                      const std::vector<int>& entityOfLabel, std::int64_t& tag, OutputWriter& out) {
    std::int32_t i = 0;
    while (i < count) {
        std::int32_t end = i + 1;
        while (end < count && rows[end].label == rows[i].label) ++end;
        Line(out, dimension, entityOfLabel[static_cast<std::size_t>(rows[i].label)], type, end - i);
        for (; i < end; ++i) Line(out, tag++, NodeTags{rows[i].nodes});
    }
}

// The two views of the field, the same in MSH 4.1 and 2.2: one string tag
// (the name), one real tag (the time), three integer tags (the step, the
// components, the number of nodes).
void WriteNodeData(const MeshTables& tables, const NodeField& field, OutputWriter& out) {
    const std::int32_t nodes = tables.numNodes;
    if (field.temperature.size() != static_cast<std::size_t>(nodes) ||
        field.flux.size() != 2 * field.temperature.size())
        throw std::logic_error("the field does not match the node table");
    if (nodes == 0) return;
    auto header = [&](std::string_view name, int components) {
        out.Text("$NodeData\n");
        Line(out, 1);
        Line(out, "\"" + std::string(name) + "\"");
        Line(out, 1);
        Line(out, 0);
        Line(out, 3);
        Line(out, 0);
        Line(out, components);
        Line(out, nodes);
    };
    header(kTemperatureName, 1);
    for (std::int32_t i = 0; i < nodes; ++i) Line(out, std::int64_t{i} + 1, field.temperature[i]);
    out.Text("$EndNodeData\n");
    header(kHeatFluxName, 3);
    for (std::int32_t i = 0; i < nodes; ++i)
        Line(out, std::int64_t{i} + 1, field.flux[2 * std::size_t(i)],
             field.flux[2 * std::size_t(i) + 1], 0);
    out.Text("$EndNodeData\n");
}

std::int64_t ElementCount(const MeshTables& tables) {
    return std::int64_t{tables.numTriangles} + tables.numSegments + tables.numVertexLabels;
}

void WriteElements41(const MeshTables& tables, const ExportGroups& groups, OutputWriter& out) {
    std::int64_t elements = ElementCount(tables);
    std::int64_t blocks = CountRuns(tables.triangles.get(), tables.numTriangles) +
                          CountRuns(tables.segments.get(), tables.numSegments) +
                          tables.numVertexLabels;
    out.Text("$Elements\n");
    Line(out, blocks, elements, 1, elements);
    std::int64_t tag = 1;
    WriteElementRuns(tables.triangles.get(), tables.numTriangles, 2, kTriangleType,
                     groups.surfaceOfLabel, tag, out);
    WriteElementRuns(groups.segments.data(), tables.numSegments, 1, kLineType, groups.curveOfLabel,
                     tag, out);
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        Line(out, 0, groups.points[static_cast<std::size_t>(i)].tag, kPointType, 1);
        Line(out, tag++, NodeTags{{&tables.vertexLabels[i].node, 1}});
    }
    out.Text("$EndElements\n");
}

}  // namespace

void WriteMsh41(const MeshTables& tables, const NodeField* field, OutputWriter& out) {
    ExportGroups groups = CollectExportGroups(tables);
    out.Text("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n");
    WritePhysicalNames(groups, out);
    WriteEntities(groups, out);

    // Empty node and element sections are left out, as gmsh itself does (it
    // warns about "$Nodes 0 0 0 0").
    const std::int32_t nodes = tables.numNodes;
    if (nodes > 0) {
        out.Text("$Nodes\n");
        Line(out, 1, nodes, 1, nodes);
        Line(out, 2, groups.NodeEntityTag(), 0, nodes);
        for (std::int32_t i = 0; i < nodes; ++i) Line(out, std::int64_t{i} + 1);
        for (std::int32_t i = 0; i < nodes; ++i) Line(out, tables.nodes[i].x, tables.nodes[i].y, 0);
        out.Text("$EndNodes\n");
    }

    if (ElementCount(tables) > 0) WriteElements41(tables, groups, out);
    if (field != nullptr) WriteNodeData(tables, *field, out);
    out.Flush();
}

void WriteMsh22(const MeshTables& tables, const NodeField* field, OutputWriter& out) {
    ExportGroups groups = CollectExportGroups(tables);
    out.Text("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n");
    WritePhysicalNames(groups, out);

    out.Text("$Nodes\n");
    Line(out, tables.numNodes);
    for (std::int32_t i = 0; i < tables.numNodes; ++i)
        Line(out, std::int64_t{i} + 1, tables.nodes[i].x, tables.nodes[i].y, 0);
    out.Text("$EndNodes\n");

    // "tag type 2 physical elementary node...": the part between the tag and
    // the nodes is the same for every row of a label, so it is formatted once
    // per run of rows.
    std::string prefix;
    int prefixLabel = -1;
    auto prefixOf = [&](int type, int label, int entity, bool sameEntity) -> std::string_view {
        if (!sameEntity || label != prefixLabel) {
            prefix = std::to_string(type) + " 2 " + std::to_string(label + 1) + " " +
                     std::to_string(entity);
            prefixLabel = label;
        }
        return prefix;
    };
    out.Text("$Elements\n");
    Line(out, ElementCount(tables));
    std::int64_t tag = 1;
    // The rows of the triangle or the segment table, each with its nodes.
    auto tableRows = [&](const auto* rows, std::int32_t count, int type,
                         const std::vector<int>& entityOfLabel) {
        for (std::int32_t i = 0; i < count; ++i) {
            const auto& row = rows[i];
            int entity = entityOfLabel[static_cast<std::size_t>(row.label)];
            Line(out, tag++, prefixOf(type, row.label, entity, i > 0), NodeTags{row.nodes});
        }
    };
    tableRows(tables.triangles.get(), tables.numTriangles, kTriangleType, groups.surfaceOfLabel);
    tableRows(groups.segments.data(), tables.numSegments, kLineType, groups.curveOfLabel);
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        const MeshVertexLabel& row = tables.vertexLabels[i];
        // A point entity per row.
        Line(out, tag++, prefixOf(kPointType, row.label, i + 1, false), NodeTags{{&row.node, 1}});
    }
    out.Text("$EndElements\n");
    if (field != nullptr) WriteNodeData(tables, *field, out);
    out.Flush();
}

}  // namespace meshdump
