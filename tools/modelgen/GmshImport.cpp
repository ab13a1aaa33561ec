#include "tools/modelgen/GmshImport.h"

#include <gmsh.h>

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

namespace modelgen {

namespace {

// gmsh element types (gmsh's numbering).
constexpr int kPointElement = 15;
constexpr int kLine = 1;
constexpr int kTriangle = 2;
constexpr int kQuadrangle = 3;

// gmsh's library for the time of one read; it holds one model at a time.
class GmshSession {
  public:
    GmshSession() {
        gmsh::initialize(0, nullptr, false);
        gmsh::option::setNumber("General.Terminal", 0);
        gmsh::option::setNumber("General.Verbosity", 1);  // errors only, kept for the message
    }
    ~GmshSession() { gmsh::finalize(); }
    GmshSession(const GmshSession&) = delete;
    GmshSession& operator=(const GmshSession&) = delete;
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
        index_.reserve(tags.size());
        double extent = 0;
        for (double c : coord) extent = std::max(extent, std::fabs(c));
        for (std::size_t k = 0; k < tags.size(); ++k) {
            const double z = coord[3 * k + 2];
            if (std::fabs(z) > 1e-9 * std::max(extent, 1.0)) {
                Fail("node " + std::to_string(tags[k]) + " lies at z = " + std::to_string(z) +
                     "; modelgen takes plane meshes in z = 0");
            }
            if (!index_.emplace(tags[k], static_cast<int>(mesh_.nodes.size())).second) {
                Fail("node " + std::to_string(tags[k]) + " is given twice");
            }
            mesh_.nodes.push_back({coord[3 * k], coord[3 * k + 1]});
        }
    }

    int NodeIndex(std::size_t tag, const std::string& where) const {
        const auto found = index_.find(tag);
        if (found == index_.end())
            Fail(where + " uses node " + std::to_string(tag) + ", which does not exist");
        return found->second;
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
                for (int c = 0; c < 3; ++c) t[c] = NodeIndex(nodes[3 * k + c], Entity(2, tag));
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
        return tags.empty() ? -1 : NodeIndex(tags[0], Entity(0, point));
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
            for (std::size_t tag : inside) chain.push_back(NodeIndex(tag, Entity(1, curve)));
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
            const int a = NodeIndex(nodes[2 * k], Entity(1, curve));
            const int b = NodeIndex(nodes[2 * k + 1], Entity(1, curve));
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
                    const bool leaves = NodeIndex(nodes[2 * k], Entity(1, curve)) == node;
                    if (step < 0 || leaves) step = static_cast<int>(k);
                    if (leaves) break;
                }
            }
            if (step < 0) break;
            used[step] = 1;
            const int a = NodeIndex(nodes[2 * step], Entity(1, curve));
            const int b = NodeIndex(nodes[2 * step + 1], Entity(1, curve));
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
            std::vector<int> up, down;
            gmsh::model::getAdjacencies(0, tag, up, down);
            if (!up.empty()) continue;  // ends curves that touch no meshed surface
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
    std::unordered_map<std::size_t, int> index_;  // node tag -> index
    std::map<int, std::uint16_t> labelOf_[3];     // by dimension: entity tag -> label
    std::set<int> liveCurves_, usedPoints_;
};

PlanarMesh ReadModel(const std::string& path) {
    PlanarMesh mesh;
    Gmsh(path, [&] { mesh = GmshReader(path).Read(); });
    return mesh;
}

}  // namespace

PlanarMesh MeshGmshGeometry(const std::string& path, std::optional<double> size,
                            GmshPhases* phases) {
    GmshPhases ignored;
    GmshPhases& times = phases ? *phases : ignored;
    if (size && !(std::isfinite(*size) && *size > 0)) {
        throw ShapeError("--size needs a mesh size above 0");
    }
    CheckReadable(path);
    GmshSession session;
    Clock clock;
    GmshChecked(path, [&] { gmsh::open(path); });
    times.open = clock.Lap();
    // The file's own choices (algorithm, order, recombination) stay; what
    // the model cannot hold is refused below with what to change.
    GmshChecked(path, [&] {
        if (size) gmsh::option::setNumber("Mesh.MeshSizeMax", *size);
        gmsh::model::mesh::generate(2);
    });
    times.mesh = clock.Lap();
    PlanarMesh mesh = ReadModel(path);
    times.take = clock.Lap();
    return mesh;
}

PlanarMesh ReadGmshMesh(const std::string& path, GmshPhases* phases) {
    GmshPhases ignored;
    GmshPhases& times = phases ? *phases : ignored;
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
    GmshSession session;
    Clock clock;
    GmshChecked(path, [&] { gmsh::open(path); });
    times.open = clock.Lap();
    PlanarMesh mesh = ReadModel(path);
    times.take = clock.Lap();
    return mesh;
}

std::string GmshVersion() {
    GmshSession session;
    std::string version;
    gmsh::option::getString("General.Version", version);
    return version;
}

}  // namespace modelgen
