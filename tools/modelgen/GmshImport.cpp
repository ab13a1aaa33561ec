#include "tools/modelgen/GmshImport.h"

#include <gmsh.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tools/modelgen/KeyIndex.h"
#include "tools/modelgen/PlanarMeshWire.h"

namespace modelgen {

namespace {

// gmsh element types (gmsh's numbering).
constexpr int kLine = 1;
constexpr int kTriangle = 2;
constexpr int kQuadrangle = 3;

// gmsh's library for the time of one read; it holds one model at a time.
// In gmsh's own process the model is not taken down at the end: the process
// ends right after sending the mesh, and freeing a million-node model one
// element at a time took gmsh a third of a second.
class GmshSession {
  public:
    enum class End { kFinalize, kExitSoon };
    explicit GmshSession(End end = End::kFinalize) : end_(end) {
        gmsh::initialize(0, nullptr, false);
        // Errors only, on the child's output: when gmsh aborts, its last error
        // line is all there is to say why.
        gmsh::option::setNumber("General.Terminal", 1);
        gmsh::option::setNumber("General.Verbosity", 1);
    }
    ~GmshSession() {
        if (end_ == End::kFinalize) gmsh::finalize();
    }
    GmshSession(const GmshSession&) = delete;
    GmshSession& operator=(const GmshSession&) = delete;

  private:
    End end_;
};

class Clock {
  public:
    double Lap() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

  private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

std::string LastGmshError() {
    std::string error;
    gmsh::logger::getLastError(error);
    return error;
}

// Runs a gmsh call; its failure becomes a ShapeError with gmsh's own message.
template <typename Call>
void Gmsh(const std::string& what, Call call) {
    std::string message;
    try {
        call();
        return;
    } catch (const ShapeError&) {
        throw;
    } catch (const std::string& e) {
        message = e;
    } catch (const char* e) {
        message = e;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = LastGmshError();
    }
    if (message.empty()) message = "gmsh failed";
    throw ShapeError(what + ": gmsh: " + message);
}

// A gmsh step after which gmsh's log must hold no error either: some faults
// are only logged, and gmsh carries on.
template <typename Call>
void GmshChecked(const std::string& what, Call call) {
    Gmsh(what, call);
    if (const std::string error = LastGmshError(); !error.empty()) {
        throw ShapeError(what + ": gmsh: " + error);
    }
}

void CheckReadable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ShapeError("cannot open " + path + ": " + std::strerror(errno));
}

std::string Entity(int dim, int tag) {
    static const char* const kNames[] = {"point", "curve", "surface", "volume"};
    return std::string(kNames[std::clamp(dim, 0, 3)]) + " " + std::to_string(tag);
}

class GmshReader {
  public:
    explicit GmshReader(std::string source) : source_(std::move(source)) {}

    PlanarMesh Read() {
        CheckDimension();
        ReadNodes();
        ReadLabels();
        ReadSurfaces();
        ReadCurves();
        ReadPoints();
        return std::move(mesh_);
    }

  private:
    [[noreturn]] void Fail(const std::string& text) const {
        throw ShapeError(source_ + ": " + text);
    }

    void CheckDimension() {
        gmsh::vectorpair volumes;
        gmsh::model::getEntities(volumes, 3);
        if (!volumes.empty()) {
            Fail("the model has " + std::to_string(volumes.size()) +
                 " volume(s); modelgen takes plane models (points, curves and surfaces in z = 0)");
        }
    }

    void ReadNodes() {
        std::vector<std::size_t> tags;
        std::vector<double> coord, parametric;
        gmsh::model::mesh::getNodes(tags, coord, parametric, -1, -1, false, false);
        if (coord.size() != 3 * tags.size()) Fail("gmsh gave nodes without coordinates");
        mesh_.nodes.reserve(tags.size());
        // gmsh numbers the nodes it writes 1, 2, 3 ...: then a table by tag
        // is the index, a tenth the size of a hash table and as fast to
        // reach; tags spread wider (a file of its own) go to the hash table.
        std::size_t largest = 0;
        for (std::size_t tag : tags) largest = std::max(largest, tag);
        if (largest < 2 * tags.size() + 1024) {
            byTag_.assign(largest + 1, -1);
        } else {
            index_.Reserve(tags.size());
        }
        double extent = 0;
        for (std::size_t k = 0; k < tags.size(); ++k) {
            for (int c = 0; c < 3; ++c) {
                if (!std::isfinite(coord[3 * k + c])) {
                    Fail("node " + std::to_string(tags[k]) + " has the coordinate " + "xyz"[c] +
                         " = " + std::to_string(coord[3 * k + c]) +
                         "; a mesh node needs finite coordinates");
                }
                extent = std::max(extent, std::fabs(coord[3 * k + c]));
            }
        }
        for (std::size_t k = 0; k < tags.size(); ++k) {
            const double z = coord[3 * k + 2];
            if (std::fabs(z) > 1e-9 * std::max(extent, 1.0)) {
                Fail("node " + std::to_string(tags[k]) + " lies at z = " + std::to_string(z) +
                     "; modelgen takes plane meshes in z = 0");
            }
            const int index = static_cast<int>(mesh_.nodes.size());
            const bool fresh = byTag_.empty() ? index_.Emplace(tags[k], index).inserted
                                              : std::exchange(byTag_[tags[k]], index) < 0;
            if (!fresh) {
                Fail("node " + std::to_string(tags[k]) + " is given twice");
            }
            mesh_.nodes.push_back({coord[3 * k], coord[3 * k + 1]});
        }
    }

    // The index of a node tag that entity (dim, entityTag) uses.
    int NodeIndex(std::size_t tag, int dim, int entityTag) const {
        const int* found = nullptr;
        if (byTag_.empty()) {
            found = index_.Find(tag);
        } else if (tag < byTag_.size() && byTag_[tag] >= 0) {
            found = &byTag_[tag];
        }
        if (found == nullptr)
            Fail(Entity(dim, entityTag) + " uses node " + std::to_string(tag) +
                 ", which does not exist");
        return *found;
    }

    // Physical groups: one label per name, surfaces first, then curves, then points.
    void ReadLabels() {
        for (int dim : {2, 1, 0}) {
            gmsh::vectorpair groups;
            gmsh::model::getPhysicalGroups(groups, dim);
            for (const auto& [d, group] : groups) {
                std::string name;
                gmsh::model::getPhysicalName(d, group, name);
                if (name.empty()) name = std::to_string(group);
                auto found = std::find(mesh_.labelNames.begin(), mesh_.labelNames.end(), name);
                if (found == mesh_.labelNames.end()) {
                    if (mesh_.labelNames.size() >= 0xFFFF) {
                        Fail(
                            "more than 65535 physical group names; a model file holds at most "
                            "65535 labels");
                    }
                    mesh_.labelNames.push_back(name);
                    found = mesh_.labelNames.end() - 1;
                }
                const auto label = static_cast<std::uint16_t>(found - mesh_.labelNames.begin());
                std::vector<int> entities;
                gmsh::model::getEntitiesForPhysicalGroup(d, group, entities);
                for (int tag : entities) {
                    const auto [it, fresh] = labelOf_[d].emplace(tag, label);
                    if (!fresh && it->second != label) {
                        Fail(Entity(d, tag) + " is in the physical groups \"" +
                             mesh_.labelNames[it->second] + "\" and \"" + name +
                             "\"; a model item holds one label: keep it in one group");
                    }
                }
            }
        }
    }

    std::uint16_t LabelOf(int dim, int tag) const {
        const auto found = labelOf_[dim].find(tag);
        return found == labelOf_[dim].end() ? kNoLabel : found->second;
    }

    void CheckElementTypes(int dim, int tag, int wanted) const {
        std::vector<int> types;
        gmsh::model::mesh::getElementTypes(types, dim, tag);
        for (int type : types) {
            if (type == wanted) continue;
            std::string name;
            int typeDim = 0, order = 0, nodes = 0, primary = 0;
            std::vector<double> local;
            gmsh::model::mesh::getElementProperties(type, name, typeDim, order, nodes, local,
                                                    primary);
            if (type == kQuadrangle || name.rfind("Quadrilateral", 0) == 0) {
                Fail(Entity(dim, tag) + " is meshed with quadrangles (" + name +
                     "); a block holds triangles: leave out Recombine (Mesh.RecombineAll = 0)");
            }
            if (order > 1) {
                Fail(Entity(dim, tag) + " is meshed with elements of order " +
                     std::to_string(order) + " (" + name +
                     "); a model holds first-order triangles: set Mesh.ElementOrder = 1");
            }
            Fail(Entity(dim, tag) + " holds elements of type " + name +
                 "; modelgen takes triangles on surfaces and lines on curves");
        }
    }

    void ReadSurfaces() {
        gmsh::vectorpair surfaces;
        gmsh::model::getEntities(surfaces, 2);
        for (const auto& [dim, tag] : surfaces) {
            const std::uint16_t label = LabelOf(2, tag);
            if (label == kNoLabel) continue;  // a hole: its mesh is not needed
            CheckElementTypes(2, tag, kTriangle);
            PlanarMesh::Surface surface;
            surface.tag = tag;
            surface.label = label;
            std::vector<std::size_t> elements, nodes;
            gmsh::model::mesh::getElementsByType(kTriangle, elements, nodes, tag);
            if (nodes.size() != 3 * elements.size()) Fail(Entity(2, tag) + ": bad triangles");
            if (elements.empty()) {
                Fail(Entity(2, tag) + " is in the physical group \"" + mesh_.labelNames[label] +
                     "\" but has no triangles: mesh it, or leave it out of the group");
            }
            surface.triangles.reserve(elements.size());
            for (std::size_t k = 0; k < elements.size(); ++k) {
                std::array<int, 3> t{};
                for (int c = 0; c < 3; ++c) t[c] = NodeIndex(nodes[3 * k + c], 2, tag);
                surface.triangles.push_back(t);
            }
            CheckLoopsClose(tag);
            // The curves and points a meshed surface needs.
            gmsh::vectorpair boundary, embedded;
            gmsh::model::getBoundary({{2, tag}}, boundary, false, false, false);
            for (const auto& [d, c] : boundary) liveCurves_.insert(std::abs(c));
            gmsh::model::mesh::getEmbedded(2, tag, embedded);
            for (const auto& [d, e] : embedded) {
                if (d == 1) liveCurves_.insert(e);
            }
            mesh_.surfaces.push_back(std::move(surface));
        }
    }

    static std::uint64_t SideKey(int a, int b) {
        return (static_cast<std::uint64_t>(std::min(a, b)) << 32) |
               static_cast<std::uint32_t>(std::max(a, b));
    }

    // The two end points of a curve (one for a closed curve), from the model.
    std::vector<int> EndPoints(int curve) const {
        std::vector<int> up, down;
        gmsh::model::getAdjacencies(1, curve, up, down);
        return down;
    }

    [[noreturn]] void NoEndPoint(int curve) const {
        Fail(Entity(1, curve) +
             " has no end point: a closed curve needs a point on it, and a mesh file must give "
             "each curve's bounding points in its $Entities; an edge runs from point to point");
    }

    // Every point of a surface's bounding curves must end an even number of
    // them, else they do not close into loops.
    void CheckLoopsClose(int surface) const {
        gmsh::vectorpair boundary;
        gmsh::model::getBoundary({{2, surface}}, boundary, false, false, false);
        std::map<int, int> ends;
        for (const auto& [d, c] : boundary) {
            const std::vector<int> points = EndPoints(std::abs(c));
            if (points.empty()) NoEndPoint(std::abs(c));
            if (points.size() == 1) ends[points[0]] += 2;
            for (int p : points) {
                if (points.size() == 2) ++ends[p];
            }
        }
        for (const auto& [point, count] : ends) {
            if (count % 2 != 0) {
                Fail(Entity(2, surface) + ": its bounding curves do not close into loops (point " +
                     std::to_string(point) + " ends only " + std::to_string(count) +
                     " of them); a block's boundary is closed loops of curves");
            }
        }
    }

    // The node of a point, or -1 when the mesh holds none.
    int PointNode(int point) const {
        std::vector<std::size_t> tags;
        std::vector<double> coord, parametric;
        gmsh::model::mesh::getNodes(tags, coord, parametric, 0, point, false, false);
        if (tags.size() > 1)
            Fail(Entity(0, point) + " has " + std::to_string(tags.size()) + " nodes");
        return tags.empty() ? -1 : NodeIndex(tags[0], 0, point);
    }

    // The curve's nodes in order, from its first end point to its last; empty
    // when the mesh holds too little of it.
    std::vector<int> CurveChain(int curve, const std::vector<int>& ends) const {
        const int first = PointNode(ends.front()), last = PointNode(ends.back());
        if (first < 0 || last < 0) return {};
        CheckElementTypes(1, curve, kLine);
        std::vector<std::size_t> elements, nodes;
        gmsh::model::mesh::getElementsByType(kLine, elements, nodes, curve);
        std::vector<std::size_t> inside;
        std::vector<double> coord, parametric;
        gmsh::model::mesh::getNodes(inside, coord, parametric, 1, curve, false, false);
        if (elements.empty()) {
            // Only the nodes (a mesh saved without this curve's lines): in the
            // order the file stores them, which gmsh keeps along the curve.
            std::vector<int> chain = {first};
            for (std::size_t tag : inside) chain.push_back(NodeIndex(tag, 1, curve));
            chain.push_back(last);
            if (chain.size() > 3 && first != last) {
                auto distance = [&](int a, int b) {
                    return std::hypot(mesh_.nodes[a].x - mesh_.nodes[b].x,
                                      mesh_.nodes[a].y - mesh_.nodes[b].y);
                };
                if (distance(first, chain[1]) > distance(first, chain[chain.size() - 2])) {
                    std::reverse(chain.begin() + 1, chain.end() - 1);
                }
            }
            return chain;
        }
        // Lines: walk them from the first end, in the direction of the line
        // that starts there.
        std::unordered_map<int, std::vector<std::pair<int, std::size_t>>> at;
        for (std::size_t k = 0; k < elements.size(); ++k) {
            const int a = NodeIndex(nodes[2 * k], 1, curve);
            const int b = NodeIndex(nodes[2 * k + 1], 1, curve);
            at[a].push_back({b, k});
            at[b].push_back({a, k});
        }
        std::vector<char> used(elements.size(), 0);
        std::vector<int> chain = {first};
        int node = first;
        for (;;) {
            const auto found = at.find(node);
            int step = -1;
            if (found != at.end()) {
                for (const auto& [other, k] : found->second) {
                    if (used[k]) continue;
                    // Prefer the line that leaves this node, keeping gmsh's direction.
                    const bool leaves = NodeIndex(nodes[2 * k], 1, curve) == node;
                    if (step < 0 || leaves) step = static_cast<int>(k);
                    if (leaves) break;
                }
            }
            if (step < 0) break;
            used[step] = 1;
            const int a = NodeIndex(nodes[2 * step], 1, curve);
            const int b = NodeIndex(nodes[2 * step + 1], 1, curve);
            node = a == node ? b : a;
            chain.push_back(node);
            if (node == last) break;
        }
        const bool whole = std::all_of(used.begin(), used.end(), [](char u) { return u != 0; });
        if (chain.back() != last || !whole || chain.size() != inside.size() + 2) {
            Fail(Entity(1, curve) + ": its " + std::to_string(elements.size()) +
                 " line elements do not run as one chain from point " +
                 std::to_string(ends.front()) + " to point " + std::to_string(ends.back()) +
                 " through its nodes");
        }
        return chain;
    }

    void ReadCurves() {
        gmsh::vectorpair curves;
        gmsh::model::getEntities(curves, 1);
        struct Found {
            PlanarMesh::Curve curve;
            std::vector<int> ends;
            bool needed;
        };
        std::vector<Found> found;
        for (const auto& [dim, tag] : curves) {
            const std::vector<int> ends = EndPoints(tag);
            // gmsh gives no point -> curve adjacencies after reading a mesh
            // file, but every curve lists its end points.
            onCurve_.insert(ends.begin(), ends.end());
            const bool needed = liveCurves_.count(tag) > 0;
            if (ends.empty() || ends.size() > 2) {
                if (!needed) continue;
                if (ends.empty()) NoEndPoint(tag);
                Fail(Entity(1, tag) +
                     " has more than two end points; an edge runs from point to "
                     "point");
            }
            std::vector<int> chain = CurveChain(tag, ends);
            if (chain.empty()) {
                if (needed) Fail(Entity(1, tag) + " bounds a meshed surface but has no mesh");
                continue;
            }
            found.push_back({{tag, std::move(chain), LabelOf(1, tag)}, ends, needed});
        }
        // A curve the surfaces do not list (one embedded in a mesh read from a
        // file) is needed when a meshed triangle runs along it; only the
        // triangle sides between nodes of such curves are looked at.
        std::unordered_set<int> candidates;
        for (const Found& f : found) {
            if (!f.needed) candidates.insert(f.curve.nodes.begin(), f.curve.nodes.end());
        }
        std::unordered_set<std::uint64_t> sides;
        for (std::size_t s = 0; !candidates.empty() && s < mesh_.surfaces.size(); ++s) {
            for (const auto& t : mesh_.surfaces[s].triangles) {
                for (int k = 0; k < 3; ++k) {
                    const int a = t[k], b = t[(k + 1) % 3];
                    if (candidates.count(a) && candidates.count(b)) sides.insert(SideKey(a, b));
                }
            }
        }
        for (Found& f : found) {
            bool touches = f.needed;
            for (std::size_t k = 0; k + 1 < f.curve.nodes.size() && !touches; ++k) {
                touches = sides.count(SideKey(f.curve.nodes[k], f.curve.nodes[k + 1])) > 0;
            }
            if (!touches) continue;
            for (int p : f.ends) usedPoints_.insert(p);
            mesh_.curves.push_back(std::move(f.curve));
        }
    }

    void ReadPoints() {
        gmsh::vectorpair points;
        gmsh::model::getEntities(points, 0);
        for (const auto& [dim, tag] : points) {
            const std::uint16_t label = LabelOf(0, tag);
            if (usedPoints_.count(tag)) {
                const int node = PointNode(tag);
                if (node < 0) Fail(Entity(0, tag) + " has no mesh node");
                mesh_.points.push_back({tag, node, label});
                continue;
            }
            if (onCurve_.count(tag)) continue;  // ends curves that touch no meshed surface
            if (label != kNoLabel) {
                Fail(Entity(0, tag) + " (physical group \"" + mesh_.labelNames[label] +
                     "\") is on no curve; a vertex must end an edge: put the point on a curve, "
                     "or leave it out of the group");
            }
            // Unlabelled and on no curve: a construction point, or a node of
            // a surface's mesh that the block holds as its own.
        }
    }

    std::string source_;
    PlanarMesh mesh_;
    std::vector<int> byTag_;  // node tag -> index, -1 for none, when the tags are dense
    KeyIndex index_;          // node tag -> index otherwise
    std::map<int, std::uint16_t> labelOf_[3];  // by dimension: entity tag -> label
    std::set<int> liveCurves_, usedPoints_, onCurve_;
};

PlanarMesh ReadModel(const std::string& path) {
    PlanarMesh mesh;
    Gmsh(path, [&] { mesh = GmshReader(path).Read(); });
    return mesh;
}

void CheckNoVolumes(const std::string& path) {
    gmsh::vectorpair volumes;
    gmsh::model::getEntities(volumes, 3);
    if (!volumes.empty()) {
        throw ShapeError(path + ": the model has " + std::to_string(volumes.size()) +
                         " volume(s); modelgen takes plane models (points, curves and surfaces in "
                         "z = 0)");
    }
}

// A point at an infinite or undefined place (1e300 * 1e300) sends gmsh's
// mesher into endless allocation; no model can hold it anyway.
void CheckPointsFinite(const std::string& path) {
    gmsh::vectorpair points;
    gmsh::model::getEntities(points, 0);
    for (const auto& [dim, tag] : points) {
        std::vector<double> xyz;
        gmsh::model::getValue(0, tag, {}, xyz);
        for (std::size_t c = 0; c < xyz.size() && c < 3; ++c) {
            if (!std::isfinite(xyz[c])) {
                throw ShapeError(path + ": " + Entity(0, tag) + " has the coordinate " + "xyz"[c] +
                                 " = " + std::to_string(xyz[c]) +
                                 "; a point needs finite coordinates");
            }
        }
    }
}

// The area a surface's bounding curves enclose, from a few points along each
// (the curves as gmsh parametrizes them, signed as the surface lists them).
double SurfaceArea(int surface) {
    gmsh::vectorpair boundary;
    gmsh::model::getBoundary({{2, surface}}, boundary, false, true, false);
    double twice = 0;
    for (const auto& [d, signedTag] : boundary) {
        const int curve = std::abs(signedTag);
        std::vector<double> low, high;
        gmsh::model::getParametrizationBounds(1, curve, low, high);
        if (low.empty() || high.empty()) continue;
        constexpr int kSamples = 64;
        std::vector<double> t(kSamples + 1), xyz;
        for (int k = 0; k <= kSamples; ++k) t[k] = low[0] + (high[0] - low[0]) * k / kSamples;
        gmsh::model::getValue(1, curve, t, xyz);
        if (xyz.size() != 3 * t.size()) continue;
        double part = 0;
        for (int k = 0; k < kSamples; ++k) {
            part += xyz[3 * k] * xyz[3 * k + 4] - xyz[3 * k + 3] * xyz[3 * k + 1];
        }
        twice += signedTag < 0 ? -part : part;
    }
    return std::fabs(twice) / 2;
}

// Nodes of a mesh of triangles of about size h over the area: an equilateral
// triangle of side h holds sqrt(3)/4 h^2, and there are about twice as many
// triangles as nodes.
double NodesForArea(double area, double h) { return 2 / std::sqrt(3.0) * area / (h * h); }

void RefuseEstimate(const std::string& path, double nodes, const GmshOptions& options,
                    const std::string& from) {
    const double memoryNodes =
        options.limits.memoryBytes > 0
            ? static_cast<double>(options.limits.memoryBytes) / kGmshBytesPerNode
            : HUGE_VAL;
    const double limit = std::min(memoryNodes, kMaxModelNodes);
    if (!(nodes > limit)) return;
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s: the mesh would have about %.3g nodes (%s), more than %s holds "
                  "(about %.3g nodes): coarsen the mesh (--size, the points' sizes)",
                  path.c_str(), nodes, from.c_str(),
                  memoryNodes < kMaxModelNodes ? "the memory limit" : "a model file", limit);
    throw ShapeError(text);
}

// The smallest mesh size kept: below a millionth of the model's extent a
// triangle's corners are a few steps of single precision apart (and a point
// size of 1e-9 would have gmsh fill the memory with the curves' nodes).
double SizeFloor() {
    gmsh::vectorpair points;
    gmsh::model::getEntities(points, 0);
    double extent = 0;
    for (const auto& [dim, tag] : points) {
        std::vector<double> xyz;
        gmsh::model::getValue(0, tag, {}, xyz);
        for (double c : xyz) extent = std::max(extent, std::fabs(c));
    }
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
    gmsh::model::getBoundingBox(-1, -1, xmin, ymin, zmin, xmax, ymax, zmax);
    if (xmax >= xmin && ymax >= ymin && std::isfinite(xmax - xmin) && std::isfinite(ymax - ymin)) {
        extent = std::max(extent, std::hypot(xmax - xmin, ymax - ymin));
    }
    return 1e-6 * extent;
}

// Before meshing: the mesh size cap over the areas; and the size floor.
void EstimateBeforeMeshing(const std::string& path, const GmshOptions& options, double floor) {
    if (floor > 0) {
        double least = 0;
        gmsh::option::getNumber("Mesh.MeshSizeMin", least);
        gmsh::option::setNumber("Mesh.MeshSizeMin", std::max(least, floor));
    }
    double cap = 0;
    gmsh::option::getNumber("Mesh.MeshSizeMax", cap);
    if (!(cap > 0) || !std::isfinite(cap)) return;
    gmsh::vectorpair surfaces;
    gmsh::model::getEntities(surfaces, 2);
    double area = 0;
    for (const auto& [dim, tag] : surfaces) area += SurfaceArea(tag);
    char size[32];
    std::snprintf(size, sizeof size, "%.3g", cap);
    RefuseEstimate(path, NodesForArea(area, cap), options,
                   std::string("from the surfaces' area over the mesh size at most ") + size);
}

// After the curves are meshed: each surface's area over the longest
// segment of its bounding curves (the mesh inside grows from the boundary's).
void EstimateAfterCurves(const std::string& path, const GmshOptions& options, double floor) {
    double cap = HUGE_VAL;
    gmsh::option::getNumber("Mesh.MeshSizeMax", cap);
    gmsh::vectorpair surfaces;
    gmsh::model::getEntities(surfaces, 2);
    double nodes = 0, shortest = HUGE_VAL;
    for (const auto& [dim, tag] : surfaces) {
        gmsh::vectorpair boundary;
        gmsh::model::getBoundary({{2, tag}}, boundary, false, false, false);
        double longest = 0;
        for (const auto& [d, c] : boundary) {
            std::vector<std::size_t> nodeTags;
            std::vector<double> xyz, parametric;
            gmsh::model::mesh::getNodes(nodeTags, xyz, parametric, 1, std::abs(c), true, false);
            std::vector<std::size_t> elements, lineNodes;
            gmsh::model::mesh::getElementsByType(kLine, elements, lineNodes, std::abs(c));
            std::unordered_map<std::size_t, std::size_t> at;
            for (std::size_t k = 0; k < nodeTags.size(); ++k) at[nodeTags[k]] = k;
            for (std::size_t k = 0; k + 1 < lineNodes.size(); k += 2) {
                const auto a = at.find(lineNodes[k]), b = at.find(lineNodes[k + 1]);
                if (a == at.end() || b == at.end()) continue;
                const double dx = xyz[3 * a->second] - xyz[3 * b->second];
                const double dy = xyz[3 * a->second + 1] - xyz[3 * b->second + 1];
                longest = std::max(longest, std::hypot(dx, dy));
                shortest = std::min(shortest, std::hypot(dx, dy));
            }
        }
        const double h = std::min(longest, cap);
        if (h > 0) nodes += NodesForArea(SurfaceArea(tag), h);
    }
    if (floor > 0 && shortest < 1.5 * floor) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "%s: its mesh sizes fall to %.3g or less, below a millionth of the model's "
                      "extent, where single precision no longer keeps a triangle's corners apart: "
                      "coarsen the mesh (the points' sizes, Mesh.MeshSizeMin)",
                      path.c_str(), floor);
        throw ShapeError(text);
    }
    RefuseEstimate(path, nodes, options,
                   "from each surface's area over the longest segment of its curves' mesh");
}

void SetThreads(int threads) {
    gmsh::option::setNumber("General.NumThreads", threads);
    gmsh::option::setNumber("Mesh.MaxNumThreads1D", threads);
    gmsh::option::setNumber("Mesh.MaxNumThreads2D", threads);
}

std::string PhasesAndMesh(const GmshPhases& phases, const PlanarMesh& mesh) {
    std::string bytes(reinterpret_cast<const char*>(&phases), sizeof phases);
    return bytes + EncodePlanarMesh(mesh);
}

PlanarMesh UnpackPhasesAndMesh(const std::string& bytes, GmshPhases* phases,
                               const std::string& what,
                               std::chrono::steady_clock::time_point started) {
    if (bytes.size() < sizeof(GmshPhases))
        throw ShapeError("a damaged mesh came back from " + what);
    GmshPhases times;
    std::memcpy(&times, bytes.data(), sizeof(GmshPhases));
    PlanarMesh mesh = DecodePlanarMesh(std::string_view(bytes).substr(sizeof(GmshPhases)), what);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    times.handOver = std::max(0.0, waited - times.open - times.mesh - times.take);
    if (phases) *phases = times;
    return mesh;
}

}  // namespace

PlanarMesh MeshGmshGeometry(const std::string& path, const GmshOptions& options,
                            GmshPhases* phases) {
    if (options.size && !(std::isfinite(*options.size) && *options.size > 0)) {
        throw ShapeError("--size needs a mesh size above 0");
    }
    CheckReadable(path);
    const std::string doing = "mesh " + path;
    const auto started = std::chrono::steady_clock::now();
    const std::string bytes = RunInChild(doing, options.limits, [&](ChildChannel& channel) {
        GmshPhases times;
        PlanarMesh mesh;
        {
            GmshSession session(GmshSession::End::kExitSoon);
            Clock clock;
            channel.Phase("reading " + path);
            GmshChecked(path, [&] { gmsh::open(path); });
            times.open = clock.Lap();
            // The file's own choices (algorithm, order, recombination) stay;
            // what the model cannot hold is refused below with what to change.
            double floor = 0;
            Gmsh(path, [&] {
                CheckNoVolumes(path);
                CheckPointsFinite(path);
                if (options.size) gmsh::option::setNumber("Mesh.MeshSizeMax", *options.size);
                SetThreads(options.threads);
                floor = SizeFloor();
                EstimateBeforeMeshing(path, options, floor);
            });
            channel.Phase("meshing the curves of " + path);
            GmshChecked(path, [&] { gmsh::model::mesh::generate(1); });
            // Meshing the surfaces on top of the curves' mesh gives another
            // mesh than gmsh's own in one go: start again from nothing.
            Gmsh(path, [&] {
                EstimateAfterCurves(path, options, floor);
                gmsh::model::mesh::clear();
            });
            channel.Phase("meshing " + path);
            GmshChecked(path, [&] { gmsh::model::mesh::generate(2); });
            times.mesh = clock.Lap();
            channel.Phase("taking the mesh of " + path);
            mesh = ReadModel(path);
            times.take = clock.Lap();
        }
        return PhasesAndMesh(times, mesh);
    });
    return UnpackPhasesAndMesh(bytes, phases, "gmsh's process for " + path, started);
}

PlanarMesh ReadGmshMesh(const std::string& path, const GmshOptions& options, GmshPhases* phases) {
    CheckReadable(path);
    {
        // The version, from the header; gmsh reads older files too, but
        // those carry no entities to map.
        // Only the first bytes: a file of one long word must not be read whole.
        std::ifstream in(path, std::ios::binary);
        char head[64] = {};
        in.read(head, sizeof head - 1);
        std::istringstream words(std::string(head, static_cast<std::size_t>(in.gcount())));
        std::string first, version;
        words >> first >> version;
        if (first != "$MeshFormat") {
            throw ShapeError(path + " is no MSH file (it does not begin with $MeshFormat)");
        }
        if (version != "4.1") {
            throw ShapeError(path + " is MSH " + version.substr(0, 16) +
                             "; modelgen reads MSH 4.1 with its entities: convert it with "
                             "\"gmsh " +
                             path + " -save -format msh41 -o NEW.msh\"");
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string bytes =
        RunInChild("read " + path, options.limits, [&](ChildChannel& channel) {
            GmshPhases times;
            PlanarMesh mesh;
            {
                GmshSession session(GmshSession::End::kExitSoon);
                Clock clock;
                channel.Phase("reading " + path);
                GmshChecked(path, [&] { gmsh::open(path); });
                times.open = clock.Lap();
                channel.Phase("taking the mesh of " + path);
                mesh = ReadModel(path);
                times.take = clock.Lap();
            }
            return PhasesAndMesh(times, mesh);
        });
    return UnpackPhasesAndMesh(bytes, phases, "gmsh's process for " + path, started);
}

std::string GmshVersion() {
    ChildLimits limits = DefaultChildLimits();
    limits.seconds = 60;
    return RunInChild("start", limits, [](ChildChannel&) {
        GmshSession session;
        std::string version;
        gmsh::option::getString("General.Version", version);
        return version;
    });
}

}  // namespace modelgen
