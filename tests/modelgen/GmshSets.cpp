/*
 * Turns the mesh gmsh holds now into sets keyed by coordinates instead of tags, so that a mesh
 * numbered differently can still be compared with it. Node coordinates are read first, then the
 * physical groups from surfaces down to points. The triangles leave behind their corners and
 * sides, and these decide which curves and points count.
 */
#include "tests/modelgen/GmshSets.h"

#include <gmsh.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace modelcheck {

namespace {

// The smaller tag goes into the high half, so 3, 7 and 7, 3 both give 3 << 32 | 7. Tags must stay
// below 2^32, or the halves would overlap.
std::uint64_t SideKey(std::size_t a, std::size_t b) {
    return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

}  // namespace

MeshSets SetsOfGmshModel() {
    std::vector<std::size_t> tags;
    std::vector<double> coord, parametric;
    gmsh::model::mesh::getNodes(tags, coord, parametric, -1, -1, false, false);
    std::unordered_map<std::size_t, FloatPoint> at;
    for (std::size_t k = 0; k < tags.size(); ++k) {
        // coord holds x, y and z for each tag in turn, so the third node's x is coord[6]; z is
        // dropped.
        at[tags[k]] = {static_cast<float>(coord[3 * k]), static_cast<float>(coord[3 * k + 1])};
    }
    MeshSets sets;
    std::unordered_set<std::uint64_t> sides;
    std::unordered_set<std::size_t> corners;
    auto elements = [](int dim, int entity, int type) {
        std::vector<std::size_t> elementTags, nodeTags;
        gmsh::model::mesh::getElementsByType(type, elementTags, nodeTags, entity);
        (void)dim;
        return nodeTags;
    };
    // Surfaces must come first: with sides still empty, no labelled curve would pass the test
    // below.
    for (int dim : {2, 1, 0}) {
        gmsh::vectorpair groups;
        gmsh::model::getPhysicalGroups(groups, dim);
        for (const auto& [d, group] : groups) {
            std::string name;
            gmsh::model::getPhysicalName(d, group, name);
            sets.names.push_back(name);
            std::vector<int> entities;
            gmsh::model::getEntitiesForPhysicalGroup(d, group, entities);
            for (int entity : entities) {
                if (d == 2) {
                    // Element type 2 is gmsh's three-node triangle; further down, 1 is the
                    // two-node line and 15 the point.
                    const std::vector<std::size_t> n = elements(2, entity, 2);
                    for (std::size_t k = 0; k + 2 < n.size(); k += 3) {
                        std::array<FloatPoint, 3> t = {at[n[k]], at[n[k + 1]], at[n[k + 2]]};
                        std::sort(t.begin(), t.end());
                        sets.triangles.insert({t, name});
                        for (int c = 0; c < 3; ++c) {
                            sets.nodes.insert(at[n[k + c]]);
                            corners.insert(n[k + c]);
                            sides.insert(SideKey(n[k + c], n[k + (c + 1) % 3]));
                        }
                    }
                } else if (d == 1) {
                    const std::vector<std::size_t> n = elements(1, entity, 1);
                    bool active = false;
                    for (std::size_t k = 0; k + 1 < n.size(); k += 2) {
                        // One segment on a triangle's side keeps the whole curve.
                        active = active || sides.count(SideKey(n[k], n[k + 1])) > 0;
                    }
                    for (std::size_t k = 0; active && k + 1 < n.size(); k += 2) {
                        std::array<FloatPoint, 2> s = {at[n[k]], at[n[k + 1]]};
                        std::sort(s.begin(), s.end());
                        sets.segments.insert({s, name});
                    }
                } else {
                    for (std::size_t node : elements(0, entity, 15)) {
                        if (corners.count(node)) sets.vertexLabels.insert({at[node], name});
                    }
                }
            }
        }
    }
    std::sort(sets.names.begin(), sets.names.end());
    // A curve group and a point group may share a name, which counts once.
    sets.names.erase(std::unique(sets.names.begin(), sets.names.end()), sets.names.end());
    // Counts tags, not positions: two nodes at equal coordinates are two rows.
    sets.nodeRows = corners.size();
    return sets;
}

}  // namespace modelcheck
