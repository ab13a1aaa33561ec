#include "veltrex/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "converter/ReadSequence.h"
#include "veltrex/Errors.h"

namespace veltrex {

using automation::kErrModelFile;

double Mesh::Size() const { return std::max(maxX - minX, maxY - minY); }

namespace {

class MeshChecker {
  public:
    MeshChecker(const meshdump::MeshTables& tables, const std::string& modelName)
        : tables_(tables), modelName_(modelName) {}

    [[noreturn]] void Reject(const std::string& message) const {
        Fail(kErrModelFile, "The mesh of " + modelName_ + " cannot be used: " + message);
    }

    void CheckCounts() const {
        const auto& t = tables_;
        if (t.numNodes < 0 || t.numTriangles < 0 || t.numSegments < 0 || t.numVertexLabels < 0 ||
            t.numLabelNames < 0)
            Reject("a negative count");
        if ((t.numNodes > 0 && !t.nodes) || (t.numTriangles > 0 && !t.triangles) ||
            (t.numSegments > 0 && !t.segments) || (t.numVertexLabels > 0 && !t.vertexLabels) ||
            (t.numLabelNames > 0 && !t.labelNames))
            Reject("a table is missing");
    }

    void CheckNode(std::int32_t node, const char* row, std::int32_t index) const {
        if (node < 0 || node >= tables_.numNodes)
            Reject(std::string(row) + " " + std::to_string(index) + " refers to node " +
                   std::to_string(node) + " of " + std::to_string(tables_.numNodes));
    }

    void CheckLabel(std::int32_t label, const char* row, std::int32_t index) const {
        if (label < 0 || label >= tables_.numLabelNames)
            Reject(std::string(row) + " " + std::to_string(index) + " has label " +
                   std::to_string(label) + " of " + std::to_string(tables_.numLabelNames));
    }

  private:
    const meshdump::MeshTables& tables_;
    const std::string& modelName_;
};

double SquaredLength(const meshdump::MeshNode& a, const meshdump::MeshNode& b) {
    return (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
}

}  // namespace

Mesh MakeMesh(meshdump::MeshTables tables, const std::string& modelName) {
    MeshChecker check(tables, modelName);
    check.CheckCounts();

    for (std::int32_t i = 0; i < tables.numNodes; ++i)
        if (!std::isfinite(tables.nodes[i].x) || !std::isfinite(tables.nodes[i].y))
            check.Reject("node " + std::to_string(i) + " has no finite coordinates");

    // The labels first: a faulty triangle is named with its block.
    for (std::int32_t i = 0; i < tables.numTriangles; ++i) {
        const meshdump::MeshTriangle& t = tables.triangles[i];
        for (std::int32_t node : t.nodes) check.CheckNode(node, "triangle", i);
        check.CheckLabel(t.label, "triangle", i);
    }
    Mesh mesh;
    mesh.labelNames.reserve(static_cast<std::size_t>(tables.numLabelNames));
    for (std::int32_t i = 0; i < tables.numLabelNames; ++i) {
        const char* text = tables.labelNames[i].text;
        mesh.labelNames.emplace_back(text, strnlen(text, sizeof tables.labelNames[i].text));
    }
    auto rejectTriangle = [&](std::int32_t i, const std::string& fault) {
        check.Reject("triangle " + std::to_string(i) + " of block " +
                     Quoted(mesh.labelNames[tables.triangles[i].label]) + " " + fault);
    };

    // The sense of each block label's triangles: that of their larger area.
    // The converter writes the triangles of a block in one sense, which the
    // file's rings decide, so blocks may differ, but no triangle may differ
    // from its block.
    std::vector<double> signedArea(static_cast<std::size_t>(tables.numLabelNames), 0.0);
    for (std::int32_t i = 0; i < tables.numTriangles; ++i) {
        const auto& n = tables.triangles[i].nodes;
        signedArea[tables.triangles[i].label] +=
            DoubleArea(tables.nodes[n[0]], tables.nodes[n[1]], tables.nodes[n[2]]);
    }
    const double flatCosine = std::cos(Mesh::kFlatAngleDegrees * std::numbers::pi / 180);

    bool first = true;
    for (std::int32_t i = 0; i < tables.numTriangles; ++i) {
        const meshdump::MeshTriangle& t = tables.triangles[i];
        const auto& a = tables.nodes[t.nodes[0]];
        const auto& b = tables.nodes[t.nodes[1]];
        const auto& c = tables.nodes[t.nodes[2]];
        // A triangle flatter than this has no usable gradient.
        const double ab = SquaredLength(a, b), bc = SquaredLength(b, c), ca = SquaredLength(c, a);
        const double longest = std::max({ab, bc, ca});
        const double area = DoubleArea(a, b, c) * (signedArea[t.label] < 0 ? -1 : 1);
        if (!(std::abs(area) > 1e-12 * longest)) rejectTriangle(i, "is degenerate (no area)");
        if (area < 0) rejectTriangle(i, "is turned over: the mesh folds over itself there");
        // The largest angle lies opposite the longest side.
        const double others = ab + bc + ca - longest;
        const double product = longest == ab ? bc * ca : longest == bc ? ab * ca : ab * bc;
        if (others - longest < 2 * flatCosine * std::sqrt(product)) ++mesh.flatTriangles;
        for (const auto* node : {&a, &b, &c}) {
            if (first) {
                mesh.minX = mesh.maxX = node->x;
                mesh.minY = mesh.maxY = node->y;
                first = false;
            }
            mesh.minX = std::min(mesh.minX, node->x);
            mesh.maxX = std::max(mesh.maxX, node->x);
            mesh.minY = std::min(mesh.minY, node->y);
            mesh.maxY = std::max(mesh.maxY, node->y);
        }
    }
    for (std::int32_t i = 0; i < tables.numSegments; ++i) {
        const meshdump::MeshSegment& s = tables.segments[i];
        for (std::int32_t node : s.nodes) check.CheckNode(node, "segment", i);
        if (s.nodes[0] == s.nodes[1])
            check.Reject("segment " + std::to_string(i) + " joins a node to itself");
        check.CheckLabel(s.label, "segment", i);
    }
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        check.CheckNode(tables.vertexLabels[i].node, "vertex label", i);
        check.CheckLabel(tables.vertexLabels[i].label, "vertex label", i);
    }
    mesh.tables = std::move(tables);
    return mesh;
}

Mesh ReadMesh(const std::string& path) {
    meshdump::MeshTables tables;
    try {
        tables = meshdump::ReadMeshTables(path.c_str());
    } catch (const meshdump::FileError& error) {
        Fail(kErrModelFile, "The model cannot be read: " + error.Report());
    } catch (const meshdump::FormatError& error) {
        Fail(kErrModelFile, std::string("The model cannot be read: ") + error.what());
    } catch (const meshdump::CorruptModelError& error) {
        Fail(kErrModelFile, "The model file " + path + " is damaged: " + error.what());
    } catch (const std::bad_alloc&) {
        // Memory ran out: the step's guard makes it the internal error, as
        // anywhere else (a model too large for its counts is refused above).
        throw;
    } catch (const std::exception& error) {
        Fail(kErrModelFile, "The model file " + path + " cannot be read: " + error.what());
    }
    return MakeMesh(std::move(tables), path);
}

}  // namespace veltrex
