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

// Twice the signed area of each label's triangles, summed in blocks of a
// fixed size and then block by block, so that the sums (and with them the
// sense of a block whose triangles nearly cancel) do not depend on the
// number of threads.
std::vector<double> SignedAreaOfLabels(const meshdump::MeshTables& tables, int threads) {
    const auto labels = static_cast<std::size_t>(tables.numLabelNames);
    constexpr std::int64_t kBlock = 1 << 16;
    // Many labels: one block, whose sums take no more room than the labels.
    const std::int64_t blocks =
        labels <= 256 ? std::max<std::int64_t>(1, (tables.numTriangles + kBlock - 1) / kBlock) : 1;
    const std::int64_t blockSize = blocks == 1 ? tables.numTriangles : kBlock;
    std::vector<double> sums(static_cast<std::size_t>(blocks) * labels, 0.0);
    ParallelFor(
        blocks, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t block = begin; block < end; ++block) {
                double* sum = sums.data() + block * static_cast<std::int64_t>(labels);
                const std::int64_t last =
                    std::min<std::int64_t>(tables.numTriangles, (block + 1) * blockSize);
                for (std::int64_t i = block * blockSize; i < last; ++i) {
                    const auto& t = tables.triangles[i];
                    sum[t.label] += DoubleArea(tables.nodes[t.nodes[0]], tables.nodes[t.nodes[1]],
                                               tables.nodes[t.nodes[2]]);
                }
            }
        },
        1);
    std::vector<double> area(labels, 0.0);
    for (std::int64_t block = 0; block < blocks; ++block)
        for (std::size_t label = 0; label < labels; ++label)
            area[label] += sums[static_cast<std::size_t>(block) * labels + label];
    return area;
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

    // The sense of each block label's triangles: that of their larger area.
    // The converter writes the triangles of a block in one sense, which the
    // file's rings decide, so blocks may differ, but no triangle may differ
    // from its block.
    const std::vector<double> signedArea = SignedAreaOfLabels(tables, workers);
    const double flatCosine = std::cos(Mesh::kFlatAngleDegrees * std::numbers::pi / 180);

    // What a triangle is found to be: 0 sound, 1 flat, 2 degenerate, 3 turned over.
    auto verdict = [&](std::int32_t i) {
        const meshdump::MeshTriangle& t = triangles[i];
        const auto& a = nodes[t.nodes[0]];
        const auto& b = nodes[t.nodes[1]];
        const auto& c = nodes[t.nodes[2]];
        // A triangle flatter than this has no usable gradient.
        const double ab = SquaredLength(a, b), bc = SquaredLength(b, c), ca = SquaredLength(c, a);
        const double longest = std::max({ab, bc, ca});
        const double area = DoubleArea(a, b, c) * (signedArea[t.label] < 0 ? -1 : 1);
        if (!(std::abs(area) > 1e-12 * longest)) return 2;
        if (area < 0) return 3;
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
    if (fault >= 0) {
        const auto i = static_cast<std::int32_t>(fault);
        if (verdict(i) == 2) rejectTriangle(i, "is degenerate (no area)");
        rejectTriangle(i, "is turned over: the mesh folds over itself there");
    }
    mesh.flatTriangles = static_cast<std::int32_t>(flat);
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
