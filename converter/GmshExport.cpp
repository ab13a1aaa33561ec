#include "converter/GmshExport.h"

#include <string>

#include "converter/ExportGroups.h"

namespace meshdump {

namespace {

constexpr int kPointType = 15;
constexpr int kLineType = 1;
constexpr int kTriangleType = 2;

void WritePhysicalNames(const ExportGroups& groups, ExportWriter& out) {
    std::size_t named = groups.NamedGroups();
    if (named == 0) return;
    out.Text("$PhysicalNames\n");
    out.Integer(static_cast<std::int64_t>(named));
    out.Char('\n');
    for (const PhysicalGroup& group : groups.groups) {
        if (group.name.empty()) continue;
        out.Integer(group.dimension);
        out.Char(' ');
        out.Integer(group.PhysicalTag());
        out.Text(" \"");
        out.Text(group.name);
        out.Text("\"\n");
    }
    out.Text("$EndPhysicalNames\n");
}

void WriteCoordinates(const MeshNode& node, ExportWriter& out) {
    out.Real(node.x);
    out.Char(' ');
    out.Real(node.y);
    out.Text(" 0\n");
}

void WriteBox(const BoundingBox& box, ExportWriter& out) {
    out.Real(box.min[0]);
    out.Char(' ');
    out.Real(box.min[1]);
    out.Text(" 0 ");
    out.Real(box.max[0]);
    out.Char(' ');
    out.Real(box.max[1]);
    out.Text(" 0");
}

void WriteEntities(const ExportGroups& groups, ExportWriter& out) {
    std::size_t surfaces = groups.surfaces.size() + (groups.nodeSurface != 0 ? 1 : 0);
    out.Text("$Entities\n");
    out.Integer(static_cast<std::int64_t>(groups.points.size()));
    out.Char(' ');
    out.Integer(static_cast<std::int64_t>(groups.curves.size()));
    out.Char(' ');
    out.Integer(static_cast<std::int64_t>(surfaces));
    out.Text(" 0\n");
    for (const ExportEntity& point : groups.points) {
        out.Integer(point.tag);
        out.Char(' ');
        out.Real(point.box.min[0]);
        out.Char(' ');
        out.Real(point.box.min[1]);
        out.Text(" 0 1 ");
        out.Integer(point.label + 1);
        out.Char('\n');
    }
    for (const auto* list : {&groups.curves, &groups.surfaces}) {
        for (const ExportEntity& entity : *list) {
            out.Integer(entity.tag);
            out.Char(' ');
            WriteBox(entity.box, out);
            out.Text(" 1 ");
            out.Integer(entity.label + 1);
            out.Text(" 0\n");
        }
    }
    if (groups.nodeSurface != 0) {
        out.Integer(groups.nodeSurface);
        out.Text(" 0 0 0 0 0 0 0 0\n");
    }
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

template <typename Row, std::size_t Corners>
void WriteElementRuns(const Row* rows, std::int32_t count, int dimension, int type,
                      const std::vector<int>& entityOfLabel, std::int64_t& tag, ExportWriter& out) {
    std::int32_t i = 0;
    while (i < count) {
        std::int32_t end = i + 1;
        while (end < count && rows[end].label == rows[i].label) ++end;
        out.Integer(dimension);
        out.Char(' ');
        out.Integer(entityOfLabel[static_cast<std::size_t>(rows[i].label)]);
        out.Char(' ');
        out.Integer(type);
        out.Char(' ');
        out.Integer(end - i);
        out.Char('\n');
        for (; i < end; ++i) {
            out.Integer(tag++);
            for (std::size_t c = 0; c < Corners; ++c) {
                out.Char(' ');
                out.Integer(std::int64_t{rows[i].nodes[c]} + 1);
            }
            out.Char('\n');
        }
    }
}

std::int64_t ElementCount(const MeshTables& tables) {
    return std::int64_t{tables.numTriangles} + tables.numSegments + tables.numVertexLabels;
}

}  // namespace

void WriteMsh41(const MeshTables& tables, ExportWriter& out) {
    ExportGroups groups = CollectExportGroups(tables);
    out.Text("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n");
    WritePhysicalNames(groups, out);
    WriteEntities(groups, out);

    out.Text("$Nodes\n");
    if (tables.numNodes == 0) {
        out.Text("0 0 0 0\n");
    } else {
        out.Text("1 ");
        out.Integer(tables.numNodes);
        out.Text(" 1 ");
        out.Integer(tables.numNodes);
        out.Text("\n2 ");
        out.Integer(groups.NodeEntityTag());
        out.Text(" 0 ");
        out.Integer(tables.numNodes);
        out.Char('\n');
        for (std::int32_t i = 0; i < tables.numNodes; ++i) {
            out.Integer(std::int64_t{i} + 1);
            out.Char('\n');
        }
        for (std::int32_t i = 0; i < tables.numNodes; ++i) WriteCoordinates(tables.nodes[i], out);
    }
    out.Text("$EndNodes\n");

    std::int64_t elements = ElementCount(tables);
    out.Text("$Elements\n");
    out.Integer(CountRuns(tables.triangles.get(), tables.numTriangles) +
                CountRuns(tables.segments.get(), tables.numSegments) + tables.numVertexLabels);
    out.Char(' ');
    out.Integer(elements);
    out.Char(' ');
    out.Integer(elements == 0 ? 0 : 1);
    out.Char(' ');
    out.Integer(elements);
    out.Char('\n');
    std::int64_t tag = 1;
    WriteElementRuns<MeshTriangle, 3>(tables.triangles.get(), tables.numTriangles, 2, kTriangleType,
                                      groups.surfaceOfLabel, tag, out);
    WriteElementRuns<MeshSegment, 2>(tables.segments.get(), tables.numSegments, 1, kLineType,
                                     groups.curveOfLabel, tag, out);
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        out.Text("0 ");
        out.Integer(groups.points[static_cast<std::size_t>(i)].tag);
        out.Char(' ');
        out.Integer(kPointType);
        out.Text(" 1\n");
        out.Integer(tag++);
        out.Char(' ');
        out.Integer(std::int64_t{tables.vertexLabels[i].node} + 1);
        out.Char('\n');
    }
    out.Text("$EndElements\n");
    out.Flush();
}

void WriteMsh22(const MeshTables& tables, ExportWriter& out) {
    ExportGroups groups = CollectExportGroups(tables);
    out.Text("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n");
    WritePhysicalNames(groups, out);

    out.Text("$Nodes\n");
    out.Integer(tables.numNodes);
    out.Char('\n');
    for (std::int32_t i = 0; i < tables.numNodes; ++i) {
        out.Integer(std::int64_t{i} + 1);
        out.Char(' ');
        WriteCoordinates(tables.nodes[i], out);
    }
    out.Text("$EndNodes\n");

    // "tag type 2 physical elementary node...": the part after the tag is the
    // same for every row of a label, so it is formatted once per run of rows.
    std::string prefix;
    int prefixLabel = -1;
    auto element = [&](std::int64_t tag, int type, int label, int entity, bool sameEntity) {
        if (!sameEntity || label != prefixLabel) {
            prefix = " " + std::to_string(type) + " 2 " + std::to_string(label + 1) + " " +
                     std::to_string(entity);
            prefixLabel = label;
        }
        out.Integer(tag);
        out.Text(prefix);
    };
    out.Text("$Elements\n");
    out.Integer(ElementCount(tables));
    out.Char('\n');
    std::int64_t tag = 1;
    // The rows of the triangle or the segment table, each with its nodes.
    auto tableRows = [&](const auto* rows, std::int32_t count, int type,
                         const std::vector<int>& entityOfLabel) {
        for (std::int32_t i = 0; i < count; ++i) {
            const auto& row = rows[i];
            element(tag++, type, row.label, entityOfLabel[static_cast<std::size_t>(row.label)],
                    i > 0);
            for (std::int32_t node : row.nodes) {
                out.Char(' ');
                out.Integer(std::int64_t{node} + 1);
            }
            out.Char('\n');
        }
    };
    tableRows(tables.triangles.get(), tables.numTriangles, kTriangleType, groups.surfaceOfLabel);
    tableRows(tables.segments.get(), tables.numSegments, kLineType, groups.curveOfLabel);
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        const MeshVertexLabel& row = tables.vertexLabels[i];
        element(tag++, kPointType, row.label, i + 1, false);  // a point entity per row
        out.Char(' ');
        out.Integer(std::int64_t{row.node} + 1);
        out.Char('\n');
    }
    out.Text("$EndElements\n");
    out.Flush();
}

}  // namespace meshdump
