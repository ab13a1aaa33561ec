#include "veltrex/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>

#include "converter/ReadSequence.h"
#include "veltrex/Errors.h"
#include "veltrex/Parallel.h"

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

// Two triangles that share a side must lie on opposite sides of it, whatever
// their labels and whichever way round each runs (a block may run either
// way, and blocks of one label may differ); a side shared by three
// triangles folds too. Works on every triangle of the mesh at once: a fold
// of one block back over another is found as well as one inside a block.
void CheckNoFold(const meshdump::MeshTables& tables, const std::vector<std::string>& labelNames,
                 const MeshChecker& check, const std::string& modelName, int workers) {
    const std::int32_t nodes = tables.numNodes, triangles = tables.numTriangles;
    // The triangles at each node, in one pass: atomic counts on the threads
    // cost more than they gain here.
    std::vector<std::int64_t> start(static_cast<std::size_t>(nodes) + 1, 0);
    for (std::int32_t t = 0; t < triangles; ++t)
        for (std::int32_t node : tables.triangles[t].nodes) ++start[node + 1];
    for (std::int32_t node = 0; node < nodes; ++node) start[node + 1] += start[node];
    std::vector<std::int32_t> around(static_cast<std::size_t>(start[nodes]));
    {
        std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
        for (std::int32_t t = 0; t < triangles; ++t)
            for (std::int32_t node : tables.triangles[t].nodes) around[fill[node]++] = t;
    }
    auto positive = [&](std::int32_t t) {
        const auto& n = tables.triangles[t].nodes;
        return DoubleArea(tables.nodes[n[0]], tables.nodes[n[1]], tables.nodes[n[2]]) > 0;
    };
    // The fault of triangle t with the triangles after it, side by side:
    // 0 none, 1 a fold over the side's one other triangle, 2 a side of
    // three. The others are the smallest ones, whatever order they were
    // found in.
    struct SideFault {
        int kind = 0;
        std::int32_t a = -1, b = -1, others[2] = {-1, -1};
    };
    auto faultOf = [&](std::int32_t t) {
        const auto& n = tables.triangles[t].nodes;
        for (int k = 0; k < 3; ++k) {
            SideFault fault;
            fault.a = n[k];
            fault.b = n[(k + 1) % 3];
            int count = 0;
            bool forward = false;
            for (std::int64_t e = start[fault.a]; e < start[fault.a + 1]; ++e) {
                const std::int32_t other = around[e];
                if (other <= t) continue;
                const auto& m = tables.triangles[other].nodes;
                int i = 0;
                while (m[i] != fault.a) ++i;
                const bool ahead = m[(i + 1) % 3] == fault.b;
                if (!ahead && m[(i + 2) % 3] != fault.b) continue;
                ++count;
                if (fault.others[0] < 0 || other < fault.others[0]) {
                    fault.others[1] = fault.others[0];
                    fault.others[0] = other;
                    forward = ahead;
                } else if (fault.others[1] < 0 || other < fault.others[1]) {
                    fault.others[1] = other;
                }
            }
            if (count >= 2) {
                fault.kind = 2;
                return fault;
            }
            // Run the same way along the side, two triangles on opposite
            // sides of it run opposite ways round.
            if (count == 1 && (forward ? positive(t) == positive(fault.others[0])
                                       : positive(t) != positive(fault.others[0]))) {
                fault.kind = 1;
                return fault;
            }
        }
        return SideFault{};
    };
    const std::int64_t first = FirstWhere(triangles, workers, [&](std::int64_t t) {
        return faultOf(static_cast<std::int32_t>(t)).kind != 0;
    });
    if (first < 0) return;
    const auto t = static_cast<std::int32_t>(first);
    const SideFault fault = faultOf(t);
    auto name = [&](std::int32_t triangle) {
        return "triangle " + std::to_string(triangle) + " of block " +
               Quoted(labelNames[tables.triangles[triangle].label]);
    };
    const std::string hint =
        " (triangles are counted from 0 in the order of the triangle table; Meshdump --check " +
        modelName + " lists every fault of the mesh)";
    const std::string side = std::to_string(fault.a) + " to node " + std::to_string(fault.b);
    if (fault.kind == 2)
        check.Reject("the side from node " + side + " is shared by " + name(t) + ", " +
                     name(fault.others[0]) + " and " + name(fault.others[1]) +
                     ": the mesh folds over itself there" + hint);
    check.Reject(name(fault.others[0]) + " folds over " + name(t) +
                 ": both lie on the same side of their common side from node " + side +
                 ", so the mesh folds over itself there" + hint);
}

}  // namespace

Mesh MakeMesh(meshdump::MeshTables tables, const std::string& modelName, int threads) {
    const int workers = threads > 0 ? threads : UsableCores();
    MeshChecker check(tables, modelName);
    check.CheckCounts();
    const meshdump::MeshNode* nodes = tables.nodes.get();
    const meshdump::MeshTriangle* triangles = tables.triangles.get();

    // Each check finds its first fault on the threads, then names it as a
    // pass in order would: the faults reported do not depend on the threads.
    const std::int64_t badNode = FirstWhere(tables.numNodes, workers, [&](std::int64_t i) {
        return !std::isfinite(nodes[i].x) || !std::isfinite(nodes[i].y);
    });
    if (badNode >= 0)
        check.Reject("node " + std::to_string(badNode) + " has no finite coordinates");

    // The labels first: a faulty triangle is named with its block.
    const std::int64_t badIndex = FirstWhere(tables.numTriangles, workers, [&](std::int64_t i) {
        const meshdump::MeshTriangle& t = triangles[i];
        for (std::int32_t node : t.nodes)
            if (node < 0 || node >= tables.numNodes) return true;
        return t.label < 0 || t.label >= tables.numLabelNames;
    });
    if (badIndex >= 0) {
        const auto i = static_cast<std::int32_t>(badIndex);
        for (std::int32_t node : triangles[i].nodes) check.CheckNode(node, "triangle", i);
        check.CheckLabel(triangles[i].label, "triangle", i);
    }
    Mesh mesh;
    mesh.labelNames.reserve(static_cast<std::size_t>(tables.numLabelNames));
    for (std::int32_t i = 0; i < tables.numLabelNames; ++i) {
        const char* text = tables.labelNames[i].text;
        mesh.labelNames.emplace_back(text, strnlen(text, sizeof tables.labelNames[i].text));
    }
    auto rejectTriangle = [&](std::int32_t i, const std::string& fault) {
        check.Reject("triangle " + std::to_string(i) + " of block " +
                     Quoted(mesh.labelNames[triangles[i].label]) + " " + fault);
    };

    const double flatCosine = std::cos(Mesh::kFlatAngleDegrees * std::numbers::pi / 180);

    // What a triangle is found to be: 0 sound, 1 flat, 2 degenerate.
    auto verdict = [&](std::int32_t i) {
        const meshdump::MeshTriangle& t = triangles[i];
        const auto& a = nodes[t.nodes[0]];
        const auto& b = nodes[t.nodes[1]];
        const auto& c = nodes[t.nodes[2]];
        // A triangle flatter than this has no usable gradient.
        const double ab = SquaredLength(a, b), bc = SquaredLength(b, c), ca = SquaredLength(c, a);
        const double longest = std::max({ab, bc, ca});
        if (!(std::abs(DoubleArea(a, b, c)) > 1e-12 * longest)) return 2;
        // The largest angle lies opposite the longest side.
        const double others = ab + bc + ca - longest;
        const double product = longest == ab ? bc * ca : longest == bc ? ab * ca : ab * bc;
        return others - longest < 2 * flatCosine * std::sqrt(product) ? 1 : 0;
    };
    // Each part's first fault, flat triangles and bounds; the bounds and the
    // count are the same in any order.
    struct Part {
        std::int64_t fault = -1;
        std::int64_t flat = 0;
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        bool any = false;
    };
    std::vector<Part> parts;
    std::mutex partsLock;
    ParallelFor(tables.numTriangles, workers, [&](std::int64_t begin, std::int64_t end) {
        Part part;
        for (auto i = static_cast<std::int32_t>(begin); i < end; ++i) {
            const int found = verdict(i);
            if (found >= 2) {
                part.fault = i;
                break;
            }
            part.flat += found;
            for (const std::int32_t n : triangles[i].nodes) {
                const meshdump::MeshNode& node = nodes[n];
                if (!part.any) {
                    part.minX = part.maxX = node.x;
                    part.minY = part.maxY = node.y;
                    part.any = true;
                }
                part.minX = std::min(part.minX, node.x);
                part.maxX = std::max(part.maxX, node.x);
                part.minY = std::min(part.minY, node.y);
                part.maxY = std::max(part.maxY, node.y);
            }
        }
        const std::lock_guard<std::mutex> hold(partsLock);
        parts.push_back(part);
    });
    std::int64_t fault = -1, flat = 0;
    bool first = true;
    for (const Part& part : parts) {
        if (part.fault >= 0 && (fault < 0 || part.fault < fault)) fault = part.fault;
        flat += part.flat;
        if (!part.any) continue;
        if (first) {
            mesh.minX = part.minX, mesh.maxX = part.maxX;
            mesh.minY = part.minY, mesh.maxY = part.maxY;
            first = false;
        }
        mesh.minX = std::min(mesh.minX, part.minX);
        mesh.maxX = std::max(mesh.maxX, part.maxX);
        mesh.minY = std::min(mesh.minY, part.minY);
        mesh.maxY = std::max(mesh.maxY, part.maxY);
    }
    if (fault >= 0) rejectTriangle(static_cast<std::int32_t>(fault), "is degenerate (no area)");
    mesh.flatTriangles = static_cast<std::int32_t>(flat);
    CheckNoFold(tables, mesh.labelNames, check, modelName, workers);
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
