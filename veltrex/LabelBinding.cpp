/*
 * Matches the labels of a problem definition to a mesh's label numbers by name, then turns the
 * definition's values into per-triangle, per-node and per-segment data. The constructor does the
 * matching once and keeps two tables: the definition entry of each label number, and whether each
 * node is on a triangle. The other methods read those tables and take the values from the
 * definition passed to them. That definition must therefore list its labels in the same order as
 * the one bound, because the table holds indices and not names.
 */
#include "veltrex/LabelBinding.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "veltrex/Errors.h"
#include "veltrex/Parallel.h"

namespace veltrex {

namespace {

// Reports name the kinds in this order. A kind's enum value is also its bit in the masks of uses.
constexpr LabelKind kKinds[] = {LabelKind::kBlock, LabelKind::kEdge, LabelKind::kVertex};

// "edges", "blocks and vertices"; or "block", "edge and vertex".
std::string UsedAs(unsigned used, bool plural) {
    std::vector<std::string> kinds;
    for (LabelKind kind : kKinds)
        if (used & (1u << static_cast<unsigned>(kind))) {
            std::string name = KindName(kind);
            if (plural) name = kind == LabelKind::kVertex ? "vertices" : name + "s";
            kinds.push_back(name);
        }
    if (kinds.empty()) return plural ? "nothing" : "unused";
    std::string text;
    // Three kinds give "blocks, edges and vertices": the second gets a comma because 1 + 1 is not
    // 3, the last gets "and".
    for (std::size_t i = 0; i < kinds.size(); ++i)
        text += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
    return text;
}

// "; its labels are "Plate" (block), "Left" (edge), ..." for a report of a
// missing label: the model's label names, each once, with what the mesh
// uses them for, the first kMostNamed of them; and a name that differs only
// in case.
std::string ModelLabels(const std::vector<std::string>& names, const std::vector<unsigned>& usedAs,
                        const std::string& missing) {
    constexpr std::size_t kMostNamed = 12;
    // A plain list searched in order keeps the names as the label table has them; a name that
    // stands there twice gets one entry with both masks joined.
    std::vector<std::pair<std::string, unsigned>> labels;
    for (std::size_t number = 0; number < names.size(); ++number) {
        auto same = std::find_if(labels.begin(), labels.end(),
                                 [&](const auto& label) { return label.first == names[number]; });
        if (same == labels.end())
            labels.emplace_back(names[number], usedAs[number]);
        else
            same->second |= usedAs[number];
    }
    if (labels.empty()) return "; the model has no labels at all";
    // The cast matters: std::tolower is undefined for negative values, which a char above 127 can
    // be.
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::string text;
    for (const auto& label : labels)
        if (lower(label.first) == lower(missing))
            text += " (names are told apart by case: the model has " + Quoted(label.first) + ")";
    text += labels.size() == 1 ? "; its one label is " : "; its labels are ";
    // With 15 different names the first 12 are written out and the text ends in "and 3 more". A
    // label that the mesh never uses shows as "(unused)".
    for (std::size_t i = 0; i < labels.size() && i < kMostNamed; ++i)
        text += (i == 0 ? "" : ", ") + Quoted(labels[i].first) + " (" +
                UsedAs(labels[i].second, false) + ")";
    if (labels.size() > kMostNamed)
        text += " and " + std::to_string(labels.size() - kMostNamed) + " more";
    return text;
}

}  // namespace

// mesh_ is declared before entryOfLabel_ and so is set first; the size of the table is read
// through it, as the parameter has been moved from. Every label number starts at -1, meaning no
// entry in the definition.
LabelBinding::LabelBinding(const ProblemDefinition& definition, std::shared_ptr<const Mesh> shared,
                           const std::string& modelName, int threads)
    : mesh_(std::move(shared)),
      threads_(threads > 0 ? threads : UsableCores()),
      entryOfLabel_(mesh_->labelNames.size(), -1) {
    const Mesh& mesh = *mesh_;
    const auto& tables = mesh.tables;
    onTriangle_.assign(static_cast<std::size_t>(tables.numNodes), 0);
    // Which kinds of mesh item use each label number.
    std::vector<unsigned> usedAs(mesh.labelNames.size(), 0);
    auto bit = [](LabelKind kind) { return 1u << static_cast<unsigned>(kind); };
    // The triangles on the threads: a node's mark is set to the same value
    // by whichever threads meet it, each part marks the block labels it
    // meets, and the marks of the parts are joined.
    std::mutex usedLock;
    ParallelFor(tables.numTriangles, threads_, [&](std::int64_t begin, std::int64_t end) {
        // Each part collects its labels privately and takes the lock once at its end, not once per
        // triangle.
        std::vector<char> blockHere(mesh.labelNames.size(), 0);
        for (std::int64_t t = begin; t < end; ++t) {
            for (std::int32_t node : tables.triangles[t].nodes)
                std::atomic_ref<char>(onTriangle_[node]).store(1, std::memory_order_relaxed);
            blockHere[tables.triangles[t].label] = 1;
        }
        const std::lock_guard<std::mutex> hold(usedLock);
        for (std::size_t label = 0; label < blockHere.size(); ++label)
            if (blockHere[label]) usedAs[label] |= bit(LabelKind::kBlock);
    });
    for (std::int32_t i = 0; i < tables.numSegments; ++i)
        usedAs[tables.segments[i].label] |= bit(LabelKind::kEdge);
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i)
        usedAs[tables.vertexLabels[i].label] |= bit(LabelKind::kVertex);

    // Runs after the mesh has been gone through, since both reports below need the finished masks
    // in usedAs.
    for (std::size_t entry = 0; entry < definition.labels.size(); ++entry) {
        const LabelPhysics& label = definition.labels[entry];
        auto reject = [&](const std::string& message) {
            Fail(automation::kErrProblemFile,
                 definition.fileName + ", line " + std::to_string(label.line) + ": " + message);
        };
        bool found = false;
        unsigned used = 0;
        // The search goes on after a match: a name may stand in the table under several numbers,
        // and each must lead to this entry. If two entries have the same name, the later one takes
        // the numbers over.
        for (std::size_t number = 0; number < mesh.labelNames.size(); ++number) {
            if (mesh.labelNames[number] != label.name) continue;
            found = true;
            used |= usedAs[number];
            entryOfLabel_[number] = static_cast<int>(entry);
        }
        if (!found)
            reject("the model " + modelName + " has no label " + Quoted(label.name) +
                   ModelLabels(mesh.labelNames, usedAs, label.name));
        const LabelKind kind = KindOf(label.condition);
        // A label in the table that no mesh item uses passes, as there is nothing to contradict.
        // One used for both edges and vertices passes as either kind, because a single shared bit
        // is enough.
        if (used != 0 && (used & bit(kind)) == 0)
            reject("the label " + Quoted(label.name) + " is no " + KindName(kind) +
                   " label in the model " + modelName + ": it labels " + UsedAs(used, true) +
                   " there");
    }
}

// When a reason is returned, the problem may be only partly filled and must not be solved. The
// lists are cleared before they are filled, so the same object can be passed again after values
// change.
std::optional<std::string> LabelBinding::MakeHeatProblem(const ProblemDefinition& definition,
                                                         HeatProblem& problem) const {
    const auto& tables = mesh_->tables;
    problem.order = definition.order;
    auto entryOf = [&](std::int32_t label) -> const LabelPhysics* {
        int entry = entryOfLabel_[label];
        return entry < 0 ? nullptr : &definition.labels[entry];
    };

    // The triangles' values on the threads; the first triangle without
    // block data names its label, as a pass in order would.
    problem.conductivity.resize(static_cast<std::size_t>(tables.numTriangles));
    problem.source.resize(static_cast<std::size_t>(tables.numTriangles));
    // The test also fills the arrays as it goes. Each call writes only the slots of its own
    // triangle, so the threads need no lock.
    const std::int64_t missing = FirstWhere(tables.numTriangles, threads_, [&](std::int64_t t) {
        const LabelPhysics* label = entryOf(tables.triangles[t].label);
        if (!label || label->condition != Condition::kBlock) return true;
        problem.conductivity[t] = label->conductivity;
        problem.source[t] = label->mainValue;
        return false;
    });
    if (missing >= 0)
        return "the block label " + Quoted(mesh_->labelNames[tables.triangles[missing].label]) +
               " has no data in " + definition.fileName;
    problem.conductivityTensor = TriangleTensors(definition);

    // Where labels of fixed temperature meet at a node, a vertex label wins
    // over an edge label, and between labels of the same kind the one given
    // later in the problem file wins.
    problem.fixedTemperature.assign(static_cast<std::size_t>(tables.numNodes), HeatProblem::kFree);
    problem.fixedLabel.assign(static_cast<std::size_t>(tables.numNodes), -1);
    // Starts below every rank, so the first label to reach a node always takes it.
    std::vector<std::int64_t> priority(static_cast<std::size_t>(tables.numNodes), -1);
    auto fix = [&](std::int32_t node, const LabelPhysics& label, std::int32_t number) {
        std::int64_t rank =
            (label.condition == Condition::kVertexTemperature ? std::int64_t{1} << 32 : 0) +
            label.line;
        if (rank > priority[node]) {
            priority[node] = rank;
            problem.fixedTemperature[node] = label.mainValue;
            problem.fixedLabel[node] = number;
        }
    };
    problem.fluxSegments.clear();
    problem.convectionSegments.clear();
    problem.fixedSegments.clear();
    for (std::int32_t s = 0; s < tables.numSegments; ++s) {
        const meshdump::MeshSegment& segment = tables.segments[s];
        const LabelPhysics* label = entryOf(segment.label);
        // A segment whose label the definition leaves out carries no condition and is passed over.
        if (!label) continue;
        const bool onTriangles = onTriangle_[segment.nodes[0]] && onTriangle_[segment.nodes[1]];
        switch (label->condition) {
            case Condition::kEdgeTemperature:
                // The end nodes are fixed even when they are on no triangle; only the segment's
                // entry in the list depends on that.
                fix(segment.nodes[0], *label, segment.label);
                fix(segment.nodes[1], *label, segment.label);
                if (onTriangles)
                    problem.fixedSegments.push_back(
                        {{segment.nodes[0], segment.nodes[1]}, label->mainValue, segment.label});
                break;
            case Condition::kEdgeFlux:
                if (onTriangles)
                    problem.fluxSegments.push_back(
                        {{segment.nodes[0], segment.nodes[1]}, label->mainValue, segment.label});
                break;
            case Condition::kEdgeConvection:
                // Exchange is proportional to the coefficient, so at 0 the segment would add
                // nothing to the system.
                if (onTriangles && label->coefficient > 0)
                    problem.convectionSegments.push_back({{segment.nodes[0], segment.nodes[1]},
                                                          label->coefficient,
                                                          label->mainValue,
                                                          segment.label});
                break;
            // Reached when one name labels both segments and items of another kind: the
            // constructor accepts it for that other kind, and its segments then carry nothing.
            case Condition::kBlock:
            case Condition::kVertexTemperature:
            case Condition::kVertexSource:
                break;
        }
    }
    problem.pointSources.clear();
    // Vertex temperatures go through the same ranking as edge temperatures, while sources at one
    // node are all kept as separate entries.
    for (std::int32_t v = 0; v < tables.numVertexLabels; ++v) {
        const LabelPhysics* label = entryOf(tables.vertexLabels[v].label);
        const std::int32_t node = tables.vertexLabels[v].node;
        if (label && label->condition == Condition::kVertexTemperature)
            fix(node, *label, tables.vertexLabels[v].label);
        if (label && label->condition == Condition::kVertexSource) {
            // A source on no triangle would heat nothing.
            if (!onTriangle_[node])
                return "the vertex label " + Quoted(label->name) + " of a source (" +
                       definition.fileName + ", line " + std::to_string(label->line) +
                       ") is at a node of no meshed block";
            problem.pointSources.push_back({node, label->mainValue, tables.vertexLabels[v].label});
        }
    }
    return std::nullopt;
}

// An empty result tells the caller that the plain conductivities are enough. One anisotropic block
// label in the definition, even one that no triangle uses, gives every triangle a tensor.
std::vector<ConductivityTensor> LabelBinding::TriangleTensors(
    const ProblemDefinition& definition) const {
    const auto& tables = mesh_->tables;
    std::vector<ConductivityTensor> tensors;
    bool anisotropic = false;
    for (const LabelPhysics& label : definition.labels)
        anisotropic =
            anisotropic || (label.condition == Condition::kBlock && label.conductivityY > 0 &&
                            label.conductivityY != label.conductivity);
    if (!anisotropic) return tensors;
    tensors.resize(static_cast<std::size_t>(tables.numTriangles));
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const int entry = entryOfLabel_[tables.triangles[t].label];
        // Such a triangle keeps its default tensor. MakeHeatProblem has already returned with a
        // reason by then, so this concerns direct callers only.
        if (entry < 0 || definition.labels[entry].condition != Condition::kBlock) continue;
        const LabelPhysics& label = definition.labels[entry];
        // A second conductivity that is not above 0 counts as not given, and the negated test
        // sends NaN the same way. So 50 with 0, or 50 with 50, gives the diagonal 50, 50 and the
        // angle is ignored; 50 with 20 is turned by the axis angle.
        tensors[t] = !(label.conductivityY > 0) || label.conductivityY == label.conductivity
                         ? ConductivityTensor{label.conductivity, 0, label.conductivity}
                         : ConductivityTensor::FromAxes(label.conductivity, label.conductivityY,
                                                        label.axisAngle);
    }
    return tensors;
}

std::vector<double> LabelBinding::LabelConductivity(const ProblemDefinition& definition) const {
    // NaN marks the labels without block data, so that they cannot be mistaken for a conductivity
    // of 0. It compares unequal to itself, so callers must test with std::isnan.
    std::vector<double> conductivity(entryOfLabel_.size(),
                                     std::numeric_limits<double>::quiet_NaN());
    for (std::size_t number = 0; number < entryOfLabel_.size(); ++number) {
        int entry = entryOfLabel_[number];
        if (entry >= 0 && definition.labels[entry].condition == Condition::kBlock)
            conductivity[number] = definition.labels[entry].conductivity;
    }
    return conductivity;
}

}  // namespace veltrex
