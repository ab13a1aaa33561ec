// From a mesher's points, curves and surface triangles to the model file's
// records (see PlanarMesh.h for the rules).

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "converter/ModelFormat.h"
#include "tools/modelgen/KeyIndex.h"
#include "tools/modelgen/ParallelFor.h"
#include "tools/modelgen/PlanarMesh.h"

namespace modelgen {

namespace {

constexpr int kOutside = -1;  // no meshed surface on that side

// Packs an ordered pair, so Key(1, 2) and Key(2, 1) differ; callers that want an undirected edge
// pass the smaller node first. The casts through uint32 keep a negative b from filling the upper
// half with ones.
std::uint64_t Key(int a, int b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
           static_cast<std::uint32_t>(b);
}

// Builds the model once per object: the tables only grow, so Build must not run a second time.
// Edge e has two half-edges, 2e along its node chain and 2e + 1 against it, which makes h ^ 1 the
// twin and h / 2 the edge. Surfaces are found as cycles of half-edges that keep the surface on
// their left.
class Builder {
  public:
    explicit Builder(const PlanarMesh& in) : in_(in), points_(in.points) {}

    // The order of the steps matters. RoundNodes sizes the by-node tables, TakeCurves looks its
    // end points up in what TakePoints stored, and MapSegments reads sides off triangles that
    // OrientSurfaces has turned counter-clockwise.
    TopologyModel Build(TopologyTimes& times) {
        auto lap = [clock = std::chrono::steady_clock::now()]() mutable {
            const auto now = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(now - clock).count();
            clock = now;
            return seconds;
        };
        RoundNodes();
        TakePoints();
        TakeCurves();
        OrientSurfaces();
        MapSegments();
        times.curves = lap();
        // Join the loops of each meshed surface until each has one. Each
        // join makes one loop of two, so there are at most as many joins as
        // loops at the start; more means joins that part instead (a closed
        // curve inside a surface).
        for (std::size_t joins = 0, most = 0;; ++joins) {
            // A join adds edges and may add vertices, so the rings and cycles are rebuilt from
            // scratch on each pass. A square with one hole starts with four cycles, two on each
            // side of each curve; one bridge leaves three, and the second pass finds nothing to
            // join.
            LinkRings();
            TraceCycles();
            if (joins == 0) most = cycles_.size();
            if (joins > most) {
                Fail(
                    "the loops of a surface cannot be joined into one: a closed curve inside a "
                    "surface parts it; make the region it closes a surface of its own");
            }
            if (!JoinLoops()) break;
        }
        times.loops = lap();
        TopologyModel model = Records();
        times.blocks = lap();
        return model;
    }

  private:
    struct Edge {
        std::vector<int> nodes;  // the whole chain, end vertices included
        std::uint16_t label = kNoLabel;
        std::string name;  // for messages
        // The edge's segments are numbered consecutively from here, in chain order; left_ and
        // segmentEdge_ are indexed by these numbers.
        std::size_t firstSegment = 0;
    };
    // One closed walk of half-edges. The area is signed: positive when the walk runs
    // counter-clockwise round its region, negative when it runs round a hole or round the outside
    // of everything.
    struct Cycle {
        std::vector<int> halves;
        double area = 0;
        int surface = kOutside;
    };

    // --- messages ---------------------------------------------------------
    std::string At(int node) const {
        char text[80];
        std::snprintf(text, sizeof text, "(%.7g, %.7g)", double(p_[node].x), double(p_[node].y));
        return text;
    }
    std::string SurfaceName(int s) const {
        return "surface " + std::to_string(in_.surfaces[s].tag);
    }
    [[noreturn]] void Fail(const std::string& text) const { throw ShapeError(text); }

    // --- half-edges ---------------------------------------------------------
    const Edge& EdgeOf(int h) const { return edges_[h / 2]; }
    // The vertex a half-edge leaves from: the chain's first node for an even h, its last for an
    // odd one. The head of h is the tail of h ^ 1.
    int Tail(int h) const { return h % 2 == 0 ? EdgeOf(h).nodes.front() : EdgeOf(h).nodes.back(); }
    // Node k (0 .. size - 1) along half-edge h.
    int NodeAlong(int h, std::size_t k) const {
        // For a chain 5, 8, 9 the even half-edge gives 5, 8, 9 for k = 0, 1, 2 and the odd one
        // gives 9, 8, 5.
        const std::vector<int>& n = EdgeOf(h).nodes;
        return h % 2 == 0 ? n[k] : n[n.size() - 1 - k];
    }
    // A node is a vertex, or inside one edge, or neither, but not both at once: curves may not
    // pass through points, and SplitCurveAt clears edgeOf_ when it makes a vertex.
    bool IsTopologyNode(int node) const { return vertexOf_[node] >= 0 || edgeOf_[node] >= 0; }

    // Later geometry uses the rounded positions, not the input's doubles, so that areas, angles
    // and zero lengths are judged on the coordinates that go into the model.
    void RoundNodes() {
        p_.resize(in_.nodes.size());
        for (std::size_t k = 0; k < in_.nodes.size(); ++k) {
            const double x = in_.nodes[k].x, y = in_.nodes[k].y;
            // Written as a negated comparison so that NaN is refused too: it compares false with
            // everything.
            if (!(std::fabs(x) <= FLT_MAX) || !(std::fabs(y) <= FLT_MAX)) {
                Fail("a mesh node lies at (" + std::to_string(x) + ", " + std::to_string(y) +
                     "), which single precision floats cannot hold");
            }
            p_[k] = {static_cast<float>(x), static_cast<float>(y)};
        }
        vertexOf_.assign(p_.size(), -1);
        edgeOf_.assign(p_.size(), -1);
        owner_.assign(p_.size(), -1);
    }

    void CheckNode(int node, const std::string& where) const {
        if (node < 0 || static_cast<std::size_t>(node) >= p_.size()) {
            Fail(where + " refers to mesh node " + std::to_string(node) + ", which does not exist");
        }
    }

    void TakePoints() {
        // A vertex has the index of its point. Two points on one node would leave that node with
        // two vertex numbers, so the second is refused.
        for (std::size_t v = 0; v < points_.size(); ++v) {
            const PlanarMesh::Point& point = points_[v];
            CheckNode(point.node, "point " + std::to_string(point.tag));
            if (vertexOf_[point.node] >= 0) {
                Fail("points " + std::to_string(points_[vertexOf_[point.node]].tag) + " and " +
                     std::to_string(point.tag) + " share one mesh node at " + At(point.node));
            }
            vertexOf_[point.node] = static_cast<int>(v);
        }
    }

    void TakeCurves() {
        // By point: whether some curve starts or ends there.
        std::vector<char> ended(points_.size(), 0);
        for (const PlanarMesh::Curve& curve : in_.curves) {
            Edge edge;
            edge.name = "curve " + std::to_string(curve.tag);
            edge.nodes = curve.nodes;
            edge.label = curve.label;
            if (edge.nodes.size() < 2) Fail(edge.name + " has no mesh segment");
            for (int node : edge.nodes) CheckNode(node, edge.name);
            for (int end : {edge.nodes.front(), edge.nodes.back()}) {
                if (vertexOf_[end] < 0) {
                    Fail(edge.name + " ends at " + At(end) +
                         ", which is no point: a curve must run from point to point");
                }
                ended[vertexOf_[end]] = 1;
            }
            const bool closed = edge.nodes.front() == edge.nodes.back();
            // A closed chain repeats its first node at the end, so the smallest one accepted, a
            // triangle a, b, c, a, has 4 entries. The chain a, b, a has only 2 segments and
            // encloses nothing.
            if (closed && edge.nodes.size() < 4) {
                Fail(edge.name + " is closed but has fewer than 3 mesh segments; refine it");
            }
            const int index = static_cast<int>(edges_.size());
            for (std::size_t k = 1; k + 1 < edge.nodes.size(); ++k) {
                const int node = edge.nodes[k];
                if (vertexOf_[node] >= 0) {
                    Fail(edge.name + " passes through point " +
                         std::to_string(points_[vertexOf_[node]].tag) + " at " + At(node) +
                         "; a point may only end curves: split the curve there");
                }
                if (edgeOf_[node] >= 0) {
                    Fail(edges_[edgeOf_[node]].name +
                         (edgeOf_[node] == index ? " passes twice"
                                                 : " and " + edge.name + " share") +
                         " the mesh node at " + At(node) + "; curves may only meet at points");
                }
                edgeOf_[node] = index;
            }
            // Two nodes that differ in double can round to the same float position. LinkRings
            // takes a half-edge's direction from its first segment, which a segment of no length
            // could not give.
            for (std::size_t k = 0; k + 1 < edge.nodes.size(); ++k) {
                const Point& a = p_[edge.nodes[k]];
                const Point& b = p_[edge.nodes[k + 1]];
                if (a.x == b.x && a.y == b.y) {
                    Fail(edge.name + " has a mesh segment of no length at " + At(edge.nodes[k]) +
                         " in single precision");
                }
            }
            edges_.push_back(std::move(edge));
        }
        // LinkRings reads the front of every vertex's ring, so a point that ends no curve must be
        // stopped here; its ring would be empty.
        for (std::size_t v = 0; v < points_.size(); ++v) {
            if (!ended[v]) {
                Fail("point " + std::to_string(points_[v].tag) + " at " + At(points_[v].node) +
                     " is on no curve; a vertex must end an edge: put the point on a curve or "
                     "leave it out");
            }
        }
    }

    // Twice the signed area, positive for counter-clockwise corners: (0, 0), (1, 0), (0, 1) gives
    // 1. The first operand of each difference is widened to double, so the subtraction is not done
    // in float.
    double Area(int a, int b, int c) const {
        const Point &pa = p_[a], &pb = p_[b], &pc = p_[c];
        return (double(pb.x) - pa.x) * (double(pc.y) - pa.y) -
               (double(pb.y) - pa.y) * (double(pc.x) - pa.x);
    }

    bool Meshed(int s) const { return in_.surfaces[s].label != kNoLabel; }

    // Each surface on a thread of its own; the first fault in surface order.
    void OrientSurfaces() {
        // Sized before the threads start, so each surface writes only its own element and nothing
        // is reallocated under another thread.
        triangles_.resize(in_.surfaces.size());
        std::vector<std::exception_ptr> faults(in_.surfaces.size());
        ParallelFor(in_.surfaces.size(), WorkerThreads(), [&](std::size_t s, int) {
            try {
                OrientSurface(static_cast<int>(s));
            } catch (...) {
                faults[s] = std::current_exception();
            }
        });
        for (const std::exception_ptr& fault : faults) {
            if (fault) std::rethrow_exception(fault);
        }
    }

    // Leaves in triangles_[s] a counter-clockwise copy of the surface's triangles; the input stays
    // as it is. An unlabelled surface keeps an empty list, so it claims no side of a curve later.
    void OrientSurface(int s) {
        if (!Meshed(s)) return;
        std::vector<std::array<int, 3>>& tris = triangles_[s];
        tris = in_.surfaces[s].triangles;
        if (tris.empty()) Fail(SurfaceName(s) + " has no triangles");
        std::size_t positive = 0, negative = 0;
        for (const std::array<int, 3>& t : tris) {
            for (int n : t) {
                // The range test is repeated here so that the surface's name, a string, is built
                // only for a bad node and not for every corner.
                if (n < 0 || static_cast<std::size_t>(n) >= p_.size()) CheckNode(n, SurfaceName(s));
            }
            const double area = Area(t[0], t[1], t[2]);
            if (area > 0) {
                ++positive;
            } else if (area < 0) {
                ++negative;
            } else {
                Fail(SurfaceName(s) + " has a triangle of no area at " + At(t[0]) +
                     " in single precision; coarsen the mesh there");
            }
        }
        // All triangles must turn the same way. Either way is accepted, but a mixture means that
        // the mesh folds over itself.
        if (positive > 0 && negative > 0) {
            Fail(SurfaceName(s) + " has " + std::to_string(negative) + " of its " +
                 std::to_string(tris.size()) + " triangles turned the other way (a folded mesh)");
        }
        if (negative > 0) {
            // Exchanging two corners reverses a triangle: (p, q, r) becomes (p, r, q).
            for (std::array<int, 3>& t : tris) std::swap(t[1], t[2]);
        }
    }

    // Every curve segment, with the meshed surface on either side of it.
    void MapSegments() {
        // All segments must be entered before any side is marked, because MarkSide passes over a
        // node pair it does not find. A side that no meshed triangle claims stays kOutside.
        for (std::size_t e = 0; e < edges_.size(); ++e) AddSegments(static_cast<int>(e));
        for (std::size_t s = 0; s < triangles_.size(); ++s) {
            for (const std::array<int, 3>& t : triangles_[s]) {
                for (int k = 0; k < 3; ++k) MarkSide(static_cast<int>(s), t[k], t[(k + 1) % 3]);
            }
        }
    }

    // Numbers the segments of edge e after all those there are, and gives each two entries in
    // left_. It serves the input's curves and, later, each joining edge from Bridge.
    void AddSegments(int e) {
        Edge& edge = edges_[e];
        edge.firstSegment = left_.size() / 2;
        for (std::size_t k = 0; k + 1 < edge.nodes.size(); ++k) {
            const int a = edge.nodes[k], b = edge.nodes[k + 1];
            // The smaller node comes first in the key, so a second curve over the same two nodes
            // is caught whichever way it runs.
            const auto [it, fresh] = segment_.emplace(Key(std::min(a, b), std::max(a, b)),
                                                      static_cast<int>(left_.size() / 2));
            if (!fresh) {
                const int other = segmentEdge_[it->second];
                Fail(edges_[other].name +
                     (other == e ? " runs twice" : " and " + edge.name + " run") +
                     " along the mesh segment at " + At(a) + "; curves may only meet at points");
            }
            segmentEdge_.push_back(e);
            left_.push_back(kOutside);  // along the curve
            left_.push_back(kOutside);  // against it
        }
    }

    // Records that surface s lies on the left of the directed side a -> b, which holds because the
    // triangles are counter-clockwise. Sides that are no curve segment are ignored.
    void MarkSide(int s, int a, int b) {
        // Saves the hash lookup for sides with a node inside the surface, since both nodes of a
        // segment are topology nodes.
        if (!IsTopologyNode(a) || !IsTopologyNode(b)) return;
        const auto found = segment_.find(Key(std::min(a, b), std::max(a, b)));
        if (found == segment_.end()) return;
        const Edge& edge = edges_[segmentEdge_[found->second]];
        const std::size_t k = static_cast<std::size_t>(found->second) - edge.firstSegment;
        // For a chain 4, 7, 9 whose firstSegment is 10, the side 9 -> 7 finds segment 11, so k is
        // 1. nodes[1] is 7 and not 9, so the side runs against the curve and goes into left_[23].
        const int side = edge.nodes[k] == a ? 0 : 1;
        int& left = left_[2 * static_cast<std::size_t>(found->second) + side];
        if (left != kOutside) {
            Fail(left == s ? SurfaceName(s) + " has two triangles on one side of " + edge.name +
                                 " at " + At(a) + " (overlapping triangles)"
                           : SurfaceName(left) + " and " + SurfaceName(s) + " overlap along " +
                                 edge.name + " at " + At(a));
        }
        left = s;
    }

    // The surface on the left of segment k along half-edge h.
    int LeftOf(int h, std::size_t k) const {
        const Edge& edge = EdgeOf(h);
        const std::size_t segments = edge.nodes.size() - 1;
        // Against the chain the segments count backwards: on an edge of 3 segments, step 0 of the
        // odd half-edge is segment 2.
        const std::size_t index = h % 2 == 0 ? k : segments - 1 - k;
        return left_[2 * (edge.firstSegment + index) + (h % 2)];
    }

    // Sorts the half-edges that leave each vertex clockwise and links each to the following one in
    // next_. A closed curve puts both its half-edges into the ring of its one vertex.
    void LinkRings() {
        std::vector<std::vector<std::pair<double, int>>> rings(points_.size());
        for (std::size_t h = 0; h < 2 * edges_.size(); ++h) {
            const int from = NodeAlong(static_cast<int>(h), 0);
            const int to = NodeAlong(static_cast<int>(h), 1);
            // The direction is that of the first mesh segment, not of the line to the edge's far
            // end: a curve may bend on its way.
            const double angle =
                std::atan2(double(p_[to].y) - p_[from].y, double(p_[to].x) - p_[from].x);
            rings[vertexOf_[from]].push_back({angle, static_cast<int>(h)});
        }
        next_.assign(2 * edges_.size(), -1);
        firstHalf_.assign(points_.size(), -1);
        for (std::size_t v = 0; v < rings.size(); ++v) {
            std::vector<std::pair<double, int>>& ring = rings[v];
            // Clockwise: by falling angle.
            std::sort(ring.begin(), ring.end(), [](const auto& a, const auto& b) {
                // Equal angles fall back on the half-edge number. They end up side by side, where
                // the loop below reports them, with the same names on every run.
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const auto& [angle, h] = ring[k];
                // The last half-edge links back to the first. A ring of one links to itself, which
                // is why the test for equal directions needs more than one member.
                const auto& [nextAngle, h2] = ring[(k + 1) % ring.size()];
                if (ring.size() > 1 && angle == nextAngle) {
                    Fail(EdgeOf(h).name + " and " + EdgeOf(h2).name + " leave point " +
                         std::to_string(points_[v].tag) + " in the same direction at " +
                         At(points_[v].node) + "; curves may only meet at points");
                }
                next_[h] = h2;
            }
            // The ring has at least one member, since TakeCurves refuses points on no curve and a
            // vertex made by SplitCurveAt ends two edges.
            firstHalf_[v] = ring.front().second;
        }
    }

    // Follows next_ to gather every half-edge into exactly one cycle, and checks on the way that
    // one and the same surface, or none, lies to the left of all its segments.
    void TraceCycles() {
        cycles_.clear();
        std::vector<char> seen(next_.size(), 0);
        for (std::size_t start = 0; start < next_.size(); ++start) {
            if (seen[start]) continue;
            Cycle cycle;
            int h = static_cast<int>(start);
            // -2 stands for no segment seen yet; -1 would not do, as it is kOutside, a real
            // answer.
            int firstLeft = -2, firstHalf = h;
            std::size_t firstSegment = 0;
            do {
                seen[h] = 1;
                cycle.halves.push_back(h);
                const std::size_t segments = EdgeOf(h).nodes.size() - 1;
                for (std::size_t k = 0; k < segments; ++k) {
                    const int a = NodeAlong(h, k), b = NodeAlong(h, k + 1);
                    // Shoelace term of the segment. A joining edge is walked once each way, so its
                    // terms cancel: an outer loop of area 16 and a hole's loop of -1 become one
                    // loop of 15.
                    cycle.area += double(p_[a].x) * p_[b].y - double(p_[b].x) * p_[a].y;
                    const int left = LeftOf(h, k);
                    if (firstLeft == -2) {
                        firstLeft = left;
                        firstHalf = h;
                        firstSegment = k;
                    } else if (left != firstLeft) {
                        ConformanceFailure(firstLeft, firstHalf, firstSegment, left, h, k);
                    }
                }
                // At the head of h the twin points back, and the next half-edge clockwise from it
                // is the sharpest left turn, which keeps to the region on the left. Going east
                // round a square, the twin points west and the next one clockwise points north.
                h = next_[h ^ 1];
            } while (h != static_cast<int>(start));
            cycle.area /= 2;
            cycle.surface = firstLeft;
            cycles_.push_back(std::move(cycle));
        }
    }

    // Called with two differing left sides of one cycle, so at most one of them is kOutside. If
    // neither is, two surfaces touch without a curve between them; otherwise the message names the
    // segment where the surface is missing.
    [[noreturn]] void ConformanceFailure(int leftA, int halfA, std::size_t segA, int leftB,
                                         int halfB, std::size_t segB) const {
        if (leftA != kOutside && leftB != kOutside) {
            Fail(SurfaceName(leftA) + " and " + SurfaceName(leftB) +
                 " meet where no curve lies between them (near " + At(NodeAlong(halfA, segA)) +
                 " and " + At(NodeAlong(halfB, segB)) +
                 "): every surface must be bounded by curves of its own");
        }
        const int surface = leftA != kOutside ? leftA : leftB;
        const int half = leftA != kOutside ? halfB : halfA;
        const std::size_t seg = leftA != kOutside ? segB : segA;
        Fail(SurfaceName(surface) + " has no triangle along " + EdgeOf(half).name + " at " +
             At(NodeAlong(half, seg)) +
             ": its triangles do not use the curve's nodes there (a non-conforming mesh), or its "
             "bounding curves do not close into loops");
    }

    // Joins one inner loop of every meshed surface that has several; false
    // when every meshed surface has one loop.
    bool JoinLoops() {
        std::vector<std::vector<int>> loops(in_.surfaces.size());
        for (std::size_t c = 0; c < cycles_.size(); ++c) {
            if (cycles_[c].surface != kOutside)
                loops[cycles_[c].surface].push_back(static_cast<int>(c));
        }
        bool joined = false;
        for (std::size_t s = 0; s < loops.size(); ++s) {
            if (!Meshed(static_cast<int>(s))) continue;
            if (loops[s].empty()) {
                Fail(SurfaceName(static_cast<int>(s)) +
                     " lies along none of the curves: its triangles must end on its bounding "
                     "curves, node by node");
            }
            if (loops[s].size() < 2) continue;
            // The outer loop has the largest area; join the first other one.
            const int outer =
                *std::max_element(loops[s].begin(), loops[s].end(),
                                  [&](int a, int b) { return cycles_[a].area < cycles_[b].area; });
            const int inner = loops[s][0] == outer ? loops[s][1] : loops[s][0];
            // The first try uses only vertices as ends, so no curve has to be split. Vertices that
            // lie on both loops are kept out of the targets, which leaves every path at least one
            // mesh edge long.
            std::unordered_set<int> sources, targets;
            for (int h : cycles_[inner].halves) sources.insert(Tail(h));
            for (int c : loops[s]) {
                if (c == inner) continue;
                for (int h : cycles_[c].halves) {
                    if (!sources.count(Tail(h))) targets.insert(Tail(h));
                }
            }
            if (!Bridge(static_cast<int>(s), sources, targets)) {
                // No path of interior nodes between the loops' points (a
                // loop whose only point lies in one triangle): any node of
                // the loops may end the bridge, the curve split there.
                sources.clear();
                targets.clear();
                for (int h : cycles_[inner].halves) AddNodesAlong(h, sources);
                for (int c : loops[s]) {
                    if (c == inner) continue;
                    for (int h : cycles_[c].halves) AddNodesAlong(h, targets);
                }
                // The two sets must stay disjoint here too; a node common to both loops counts as
                // a source.
                for (int n : sources) targets.erase(n);
                if (!Bridge(static_cast<int>(s), sources, targets)) {
                    Fail(SurfaceName(static_cast<int>(s)) + " has a boundary loop (through " +
                         At(Tail(cycles_[inner].halves.front())) +
                         ") that no path of its interior mesh nodes joins to its other loops; a "
                         "block has one boundary loop: add a curve from it to the outer "
                         "boundary, or refine the mesh between the loops");
                }
            }
            joined = true;
        }
        return joined;
    }

    // Built on first use and kept: the triangles do not change after OrientSurfaces. A pair shared
    // by two triangles is listed twice, which does no harm as the search skips nodes it has met.
    const std::unordered_map<int, std::vector<int>>& Neighbours(int s) {
        auto& adjacency = neighbours_[s];
        if (adjacency.empty()) {
            for (const std::array<int, 3>& t : triangles_[s]) {
                for (int k = 0; k < 3; ++k) {
                    adjacency[t[k]].push_back(t[(k + 1) % 3]);
                    adjacency[t[(k + 1) % 3]].push_back(t[k]);
                }
            }
        }
        return adjacency;
    }

    // The nodes along half-edge h but its last (the next one's first).
    void AddNodesAlong(int h, std::unordered_set<int>& nodes) const {
        for (std::size_t k = 0; k + 1 < EdgeOf(h).nodes.size(); ++k) nodes.insert(NodeAlong(h, k));
    }

    // Makes a node inside a curve a vertex: the curve becomes two edges of its
    // label, meeting there.
    void SplitCurveAt(int node) {
        const int e = edgeOf_[node];
        if (e < 0) return;  // a vertex already
        Edge& edge = edges_[e];
        const std::size_t k = static_cast<std::size_t>(
            std::find(edge.nodes.begin() + 1, edge.nodes.end() - 1, node) - edge.nodes.begin());
        Edge second;
        second.nodes.assign(edge.nodes.begin() + static_cast<std::ptrdiff_t>(k), edge.nodes.end());
        second.label = edge.label;
        second.name = edge.name;
        // The segments keep their numbers, so segment_ and left_ stay right as they are; only the
        // owner in segmentEdge_ changes for the second part.
        second.firstSegment = edge.firstSegment + k;
        edge.nodes.resize(k + 1);
        const int index = static_cast<int>(edges_.size());
        for (std::size_t j = 1; j + 1 < second.nodes.size(); ++j) edgeOf_[second.nodes[j]] = index;
        for (std::size_t j = 0; j + 1 < second.nodes.size(); ++j)
            segmentEdge_[second.firstSegment + j] = index;
        // The reference edge points into edges_ and may dangle after this push, so its last use
        // comes before.
        edges_.push_back(std::move(second));
        // The node changes from inside an edge to vertex in both tables together, which
        // IsTopologyNode and a later split rely on.
        edgeOf_[node] = -1;
        vertexOf_[node] = static_cast<int>(points_.size());
        points_.push_back({0, node, kNoLabel});
    }

    // A new unlabelled edge from a source node to a target node through
    // interior nodes of surface s, the fewest mesh edges long; a source or
    // target inside a curve splits the curve there. False when no path joins
    // them.
    bool Bridge(int s, const std::unordered_set<int>& sources,
                const std::unordered_set<int>& targets) {
        // Searches breadth first from all sources at once, so the first target met is at the
        // fewest mesh edges from any of them.
        const auto& adjacency = Neighbours(s);
        // Each met node's predecessor, with -1 for a source. It also serves as the set of visited
        // nodes.
        std::unordered_map<int, int> from;
        std::deque<int> queue;
        for (int v : sources) {
            from[v] = -1;
            queue.push_back(v);
        }
        int reached = -1;
        while (!queue.empty() && reached < 0) {
            const int n = queue.front();
            queue.pop_front();
            const auto found = adjacency.find(n);
            if (found == adjacency.end()) continue;
            for (int m : found->second) {
                if (from.count(m)) continue;
                // A step between two boundary nodes must not be a curve segment.
                if (targets.count(m) &&
                    !(sources.count(n) && segment_.count(Key(std::min(n, m), std::max(n, m))))) {
                    from[m] = n;
                    reached = m;
                    break;
                }
                // The path may not cross or touch a curve on its way, only at its two ends.
                if (IsTopologyNode(m)) continue;
                from[m] = n;
                queue.push_back(m);
            }
        }
        if (reached < 0) return false;
        Edge edge;
        edge.name = "the joining edge of " + SurfaceName(s);
        // Walks back from the target until the -1 of a source; node 0 is a valid node, hence the
        // test n >= 0.
        for (int n = reached; n >= 0; n = from[n]) edge.nodes.push_back(n);
        std::reverse(edge.nodes.begin(), edge.nodes.end());
        // Both splits come before the new edge takes its index, because each may append an edge of
        // its own. If both ends lie on one curve, the first split has already updated edgeOf_, so
        // the second finds the right part.
        SplitCurveAt(edge.nodes.front());
        SplitCurveAt(edge.nodes.back());
        const int index = static_cast<int>(edges_.size());
        // The path's inner nodes must count as topology nodes before the sides are marked, or
        // MarkSide would pass over them. It also stops later bridges from crossing this one.
        for (std::size_t k = 1; k + 1 < edge.nodes.size(); ++k) edgeOf_[edge.nodes[k]] = index;
        edges_.push_back(std::move(edge));
        AddSegments(index);
        // Both sides of the new edge lie in s; take them from its triangles.
        for (const std::array<int, 3>& t : triangles_[s]) {
            for (int k = 0; k < 3; ++k) {
                const int a = t[k], b = t[(k + 1) % 3];
                const auto found = segment_.find(Key(std::min(a, b), std::max(a, b)));
                // Only the new edge's segments may be marked: the surface's other sides were
                // marked before, and MarkSide takes a second mark for an overlap.
                if (found != segment_.end() && segmentEdge_[found->second] == index)
                    MarkSide(s, a, b);
            }
        }
        return true;
    }

    // --- the block meshes --------------------------------------------------
    // The blocks are meshed on several threads, each with scratch tables by
    // node of its own. Which surface a node inside a block belongs to is
    // settled afterwards, block by block in order, so that the first fault
    // found is the one a single thread finds.
    struct Scratch {
        std::vector<int> slotOf;  // by node: its slot in the block being meshed, else -1
        std::vector<int> metIn;   // by node: the last surface whose triangles met it
    };
    // What a thread hands back for one block. Faults are stored by the stage that found them, so
    // that TakeBlock can put the check of node owners, which needs the other blocks, in its proper
    // place between them.
    struct BlockWork {
        TopologyModel::Block block;
        std::exception_ptr early;  // a fault found before the interior nodes
        // The interior nodes in the order the triangles first meet them, up
        // to the first triangle corner on a curve that does not bound the
        // block (that fault is in fault).
        std::vector<int> firstMet;
        std::exception_ptr fault;
        std::exception_ptr late;  // a fault found after them
    };

    // Files an exception as early or late by whether interior nodes were recorded before it. With
    // none recorded the two are equivalent, as TakeBlock then has no owners to check in between.
    void MeshBlock(int s, const Cycle& cycle, Scratch& scratch, BlockWork& work) const {
        try {
            MeshBlockOn(s, cycle, scratch, work);
        } catch (...) {
            (work.firstMet.empty() && !work.fault ? work.early : work.late) =
                std::current_exception();
        }
    }

    // Turns one surface's triangles into a block's half-edge mesh. Corners get local numbers
    // first, boundary slots before interior nodes; then mesh edges are numbered, linked into rings
    // round the nodes, and checked. Whatever does not form one closed disc along the cycle ends in
    // a fault.
    void MeshBlockOn(int s, const Cycle& cycle, Scratch& scratch, BlockWork& work) const {
        const std::string name = SurfaceName(s);
        const std::vector<std::array<int, 3>>& tris = triangles_[s];
        // A directed side belongs to one triangle at most, as all are counter-clockwise; two
        // neighbours hold their common side in opposite directions.
        KeyIndex triangleOf(3 * tris.size());  // directed edge -> triangle
        for (std::size_t t = 0; t < tris.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                if (!triangleOf.Emplace(Key(tris[t][k], tris[t][(k + 1) % 3]), static_cast<int>(t))
                         .inserted) {
                    Fail(name + " has two triangles on one side of the mesh edge at " +
                         At(tris[t][k]) + " (overlapping triangles)");
                }
            }
        }
        // The boundary walk: each half-edge's tail, then its edge's nodes.
        std::vector<int> slots;
        // A node appears once for each time the cycle passes it, so the nodes of a joining edge
        // have more than one slot. A square with a square hole, 4 nodes each, joined by one mesh
        // edge, has 4 + 4 + 2 = 10 slots for 8 nodes.
        for (int h : cycle.halves) {
            for (std::size_t k = 0; k + 1 < EdgeOf(h).nodes.size(); ++k)
                slots.push_back(NodeAlong(h, k));
        }
        const std::size_t boundary = slots.size();
        // The count is stored in 16 bits.
        if (boundary > 0xFFFF) {
            Fail(name + " has " + std::to_string(boundary) +
                 " mesh nodes on its boundary; a block holds at most 65535: split the surface or "
                 "coarsen the mesh");
        }
        // The block's node number for each triangle corner, -1 until it is known.
        std::vector<std::array<int, 3>> local(tris.size(), {-1, -1, -1});
        // Each boundary slot takes the fan of triangles inside its corner, from
        // the outgoing boundary side round to the incoming one.
        for (std::size_t slot = 0; slot < boundary; ++slot) {
            const int g = slots[slot];
            const int ahead = slots[(slot + 1) % boundary];
            const int behind = slots[(slot + boundary - 1) % boundary];
            const int* found = triangleOf.Find(Key(g, ahead));
            // Starts at the triangle on the side g -> ahead and turns counter-clockwise, each
            // triangle's third corner giving the next side out of g, until that corner is the node
            // behind. This decides which slot of a repeated node a corner belongs to. The step
            // count ends a walk that would circle for ever.
            for (std::size_t steps = 0;; ++steps) {
                if (found == nullptr || steps > tris.size()) {
                    Fail(name + "'s triangles leave a gap at " + At(g) +
                         ": they must meet its bounding curves node by node (a non-conforming "
                         "mesh)");
                }
                const int t = *found;
                int k = 0;
                while (tris[t][k] != g) ++k;
                // A corner claimed before means that two slots' fans run into each other.
                if (local[t][k] >= 0) {
                    Fail(name + "'s triangles meet at " + At(g) + " only at a node");
                }
                local[t][k] = static_cast<int>(slot);
                const int third = tris[t][(k + 2) % 3];
                if (third == behind) break;
                found = triangleOf.Find(Key(g, third));
            }
        }
        // Interior nodes, in the mesher's node order.
        std::vector<int> interior;
        for (std::size_t t = 0; t < tris.size() && !work.fault; ++t) {
            for (int k = 0; k < 3; ++k) {
                if (local[t][k] >= 0) continue;
                const int g = tris[t][k];
                // Corners on curves should all have been claimed by the fans. One left over is
                // stored as a fault and not thrown, so that the nodes met before it still reach
                // firstMet.
                if (IsTopologyNode(g)) {
                    const std::string on =
                        vertexOf_[g] >= 0 ? "point " + std::to_string(points_[vertexOf_[g]].tag)
                                          : edges_[edgeOf_[g]].name;
                    work.fault = std::make_exception_ptr(ShapeError(
                        name + " has a triangle corner on " + on + " at " + At(g) +
                        ", which does not bound it there: its triangles must meet the curves node "
                        "by node (a non-conforming mesh)"));
                    break;
                }
                if (scratch.metIn[g] != s) {
                    scratch.metIn[g] = s;
                    interior.push_back(g);
                }
            }
        }
        // Copied before the sort below: TakeBlock checks owners in the order the triangles met the
        // nodes.
        work.firstMet = interior;
        if (work.fault) return;
        std::sort(interior.begin(), interior.end());
        if (interior.size() > 0xFFFF) {
            Fail(name + " has " + std::to_string(interior.size()) +
                 " mesh nodes inside it; a block holds at most 65535: split the surface or "
                 "coarsen the mesh");
        }
        // The interior nodes' slots, through the by-node scratch table
        // (interior holds no node twice), cleared again below.
        for (std::size_t k = 0; k < interior.size(); ++k) {
            // Interior nodes are numbered on from the boundary slots: with 10 slots the first
            // interior node is 10.
            scratch.slotOf[interior[k]] = static_cast<int>(boundary + k);
        }
        for (std::size_t t = 0; t < tris.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                if (local[t][k] < 0) local[t][k] = scratch.slotOf[tris[t][k]];
            }
        }
        // The next block on this thread expects the table to hold only -1.
        for (int g : interior) scratch.slotOf[g] = -1;

        // Mesh edges: the boundary ones first, half 0 inside; then the others
        // as the triangles meet them.
        KeyIndex half(3 * tris.size() + 2 * boundary);
        std::vector<char> used;
        const std::size_t nodes = boundary + interior.size();
        // Boundary edge i runs from slot i to the next, with half 2i inside and 2i + 1 outside.
        // Keys are made of slots and not mesh nodes, so the two sides of a joining edge become
        // separate mesh edges, as if the surface were cut open there.
        for (std::size_t i = 0; i < boundary; ++i) {
            const int a = static_cast<int>(i), b = static_cast<int>((i + 1) % boundary);
            half.Set(Key(a, b), static_cast<int>(2 * i));
            half.Set(Key(b, a), static_cast<int>(2 * i + 1));
        }
        used.assign(2 * boundary, 0);
        // Finds the half from a to b, or numbers a new pair: used.size() is even, so the two new
        // halves are h and h ^ 1, the same rule as for the model's edges.
        auto halfOf = [&](int a, int b) {
            const KeyIndex::Result found = half.Emplace(Key(a, b), static_cast<int>(used.size()));
            if (found.inserted) {
                half.Set(Key(b, a), static_cast<int>(used.size()) + 1);
                used.push_back(0);
                used.push_back(0);
            }
            return found.value;
        };
        std::vector<std::array<int, 3>> sides(tris.size());
        for (std::size_t t = 0; t < tris.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                const int h = halfOf(local[t][k], local[t][(k + 1) % 3]);
                // Each half takes one triangle. The odd halves of the boundary face outwards, so a
                // triangle there lies outside the loop.
                if (used[h] || (h < static_cast<int>(2 * boundary) && h % 2 == 1)) {
                    Fail(name + "'s triangles overlap at " + At(tris[t][k]));
                }
                used[h] = 1;
                sides[t][k] = h;
            }
        }
        const std::size_t meshEdges = used.size() / 2;
        // This must come before the half numbers are narrowed to 16 bits below: 32768 edges have
        // halves 0 to 65535, which just fit.
        if (meshEdges > static_cast<std::size_t>(kMaxMeshEdgesPerBlock)) {
            Fail(name + " has " + std::to_string(nodes) + " mesh nodes and " +
                 std::to_string(meshEdges) +
                 " mesh edges; a block holds at most 32768 mesh edges (about 10900 nodes): split "
                 "the surface or coarsen the mesh");
        }
        // Each half but the outward ones of the boundary must have its triangle; an unused one
        // borders a hole in the mesh.
        for (std::size_t h = 0; h < used.size(); ++h) {
            if (!used[h] && !(h < 2 * boundary && h % 2 == 1)) {
                Fail(name + "'s triangles leave a gap at " + At(tris[0][0]) +
                     ": they must meet each other and the curves node by node");
            }
        }
        // Rings turn clockwise: within triangle (p, q, r), counter-clockwise,
        // the half-edge after p -> r is p -> q.
        std::vector<std::uint16_t> next(used.size(), 0);
        // Tells a link to half 0 from an entry never written, which next alone cannot do.
        std::vector<char> linked(used.size(), 0);
        auto link = [&](int from, int to) {
            next[from] = static_cast<std::uint16_t>(to);
            linked[from] = 1;
        };
        for (std::size_t t = 0; t < tris.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                // sides[t][k] runs from corner k to corner k + 1; its twin from k + 1 to k.
                const int outgoing = sides[t][k];
                const int previousTwin = sides[t][(k + 2) % 3] ^ 1;  // corner k -> corner k + 2
                link(previousTwin, outgoing);
            }
        }
        // Closes each boundary node's ring across the outside: after the half that leaves slot i
        // comes the outward half of the edge before it. With 4 boundary slots, next[0] is 2 * 3 +
        // 1 = 7.
        for (std::size_t i = 0; i < boundary; ++i) {
            link(static_cast<int>(2 * i),
                 static_cast<int>(2 * ((i + boundary - 1) % boundary) + 1));
        }
        if (std::find(linked.begin(), linked.end(), 0) != linked.end()) {
            Fail(name +
                 "'s triangles do not close around every node: they must meet each other "
                 "and the curves node by node");
        }
        // Every node's ring must be one fan (a node that triangles touch from
        // two sides breaks it).
        std::vector<int> outgoing(nodes, -1), degree(nodes, 0);
        for (std::size_t t = 0; t < tris.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                outgoing[local[t][k]] = sides[t][k];
                ++degree[local[t][k]];
            }
        }
        // Boundary slots are left out, having had their fans walked above. At an interior node the
        // ring must pass as many halves as there are triangles: two separate fans of 3 give a ring
        // of 3 against a degree of 6. The bound on length ends a ring that does not return.
        for (std::size_t n = boundary; n < nodes; ++n) {
            int length = 0;
            int h = outgoing[n];
            do {
                ++length;
                h = next[h];
            } while (h != outgoing[n] && length <= degree[n]);
            if (h != outgoing[n] || length != degree[n]) {
                Fail(name + "'s triangles meet at " + At(interior[n - boundary]) +
                     " only at a node");
            }
        }
        TopologyModel::Block& block = work.block;
        // Slot 0 is the first node of this half-edge, so boundary mesh edge 0 is its first
        // segment. Records has checked the number of edges before any block is meshed.
        block.boundaryStart = static_cast<std::uint16_t>(cycle.halves.front());
        block.label = in_.surfaces[s].label;
        block.boundaryCount = static_cast<std::uint16_t>(boundary);
        block.meshNext = std::move(next);
        for (std::size_t k = 0; k < interior.size(); ++k) {
            block.interior.push_back(
                {p_[interior[k]], static_cast<std::uint16_t>(outgoing[boundary + k])});
        }
    }

    // The meshed blocks' results in order: the first fault as one thread
    // meeting them in this order finds it, else the block.
    TopologyModel::Block TakeBlock(int s, BlockWork& work) {
        if (work.early) std::rethrow_exception(work.early);
        for (int g : work.firstMet) {
            if (owner_[g] >= 0 && owner_[g] != s) {
                Fail(SurfaceName(owner_[g]) + " and " + SurfaceName(s) +
                     " share the mesh node at " + At(g) +
                     ", which is on no curve: surfaces must meet along curves");
            }
            owner_[g] = s;
        }
        if (work.fault) std::rethrow_exception(work.fault);
        if (work.late) std::rethrow_exception(work.late);
        return std::move(work.block);
    }

    // Returns one entry per cycle, by cycle number, so that Records can take them in any order;
    // those of unmeshed regions stay empty. Faults are kept in the entries and not thrown here.
    std::vector<BlockWork> MeshBlocks() const {
        std::vector<int> meshed;
        for (std::size_t c = 0; c < cycles_.size(); ++c) {
            if (cycles_[c].surface != kOutside) meshed.push_back(static_cast<int>(c));
        }
        std::vector<BlockWork> works(cycles_.size());
        const int threads = WorkerThreads();
        std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
        ParallelFor(meshed.size(), threads, [&](std::size_t i, int worker) {
            Scratch& mine = scratch[static_cast<std::size_t>(worker)];
            // Filled by a worker when it gets its first block, so a thread without work costs no
            // tables.
            if (mine.slotOf.empty()) {
                mine.slotOf.assign(p_.size(), -1);
                mine.metIn.assign(p_.size(), -1);
            }
            const Cycle& cycle = cycles_[meshed[i]];
            MeshBlock(cycle.surface, cycle, mine, works[meshed[i]]);
        });
        return works;
    }

    // Needs the rings and cycles as the last pass of Build left them, with one loop for each
    // meshed surface. The limits on edges and names are checked before the blocks are meshed.
    TopologyModel Records() {
        TopologyModel model;
        if (edges_.size() > static_cast<std::size_t>(kMaxEdges)) {
            Fail(std::to_string(edges_.size()) +
                 " edges (curves, and edges that join the loops of surfaces with holes); edge "
                 "references are 16 bits, so a model holds at most " +
                 std::to_string(kMaxEdges) + ": use fewer curves");
        }
        for (const std::string& name : in_.labelNames) {
            if (name.size() > modelformat::kLabelNameBytes) {
                Fail("label name \"" + name + "\" has " + std::to_string(name.size()) +
                     " bytes; a label name holds at most " +
                     std::to_string(modelformat::kLabelNameBytes) +
                     ": shorten the physical group's name");
            }
            if (name.find('\0') != std::string::npos) Fail("a label name holds a zero byte");
        }
        model.labelNames = in_.labelNames;
        for (std::size_t v = 0; v < points_.size(); ++v) {
            // Vertices keep the order of points_, so those made by SplitCurveAt follow the
            // mesher's own.
            model.vertices.push_back(
                {p_[points_[v].node], static_cast<std::uint16_t>(firstHalf_[v]), points_[v].label});
        }
        for (std::size_t e = 0; e < edges_.size(); ++e) {
            TopologyModel::Edge edge;
            // The end nodes are left out, as they are vertices already: a chain of 5 nodes stores
            // 3, one of 2 stores none.
            for (std::size_t k = 1; k + 1 < edges_[e].nodes.size(); ++k) {
                edge.nodes.push_back(p_[edges_[e].nodes[k]]);
            }
            edge.label = edges_[e].label;
            edge.next[0] = static_cast<std::uint16_t>(next_[2 * e]);
            edge.next[1] = static_cast<std::uint16_t>(next_[2 * e + 1]);
            model.edges.push_back(std::move(edge));
        }
        // Meshed blocks first, in surface order; then the unmeshed regions,
        // the outside last.
        std::vector<int> order(cycles_.size());
        std::iota(order.begin(), order.end(), 0);
        // kOutside is -1 and would sort first, so it is replaced by a number above the surface
        // indices. The stable sort keeps the unmeshed regions in the order they were traced.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const int sa = cycles_[a].surface, sb = cycles_[b].surface;
            return (sa == kOutside ? 1 << 30 : sa) < (sb == kOutside ? 1 << 30 : sb);
        });
        int outside = -1;
        // Of the unmeshed cycles, the outside is the one with the smallest signed area. Round a 4
        // by 4 square with an unmeshed 1 by 1 hole, the outside has -16 and the hole, seen from
        // within, +1.
        for (std::size_t c = 0; c < cycles_.size(); ++c) {
            if (cycles_[c].surface == kOutside &&
                (outside < 0 || cycles_[c].area < cycles_[outside].area)) {
                outside = static_cast<int>(c);
            }
        }
        std::vector<BlockWork> works = MeshBlocks();
        for (int c : order) {
            if (c == outside) continue;
            if (cycles_[c].surface != kOutside) {
                model.blocks.push_back(TakeBlock(cycles_[c].surface, works[c]));
            } else {
                // An unmeshed region gets only a boundaryStart; its other members keep their
                // defaults.
                TopologyModel::Block block;
                block.boundaryStart = static_cast<std::uint16_t>(cycles_[c].halves.front());
                model.blocks.push_back(block);
            }
        }
        if (outside >= 0) {
            TopologyModel::Block block;
            block.boundaryStart = static_cast<std::uint16_t>(cycles_[outside].halves.front());
            model.blocks.push_back(block);
        }
        return model;
    }

    using Point = TopologyModel::Point;
    // Held by reference, so the mesh must outlive the builder.
    const PlanarMesh& in_;
    std::vector<PlanarMesh::Point> points_;  // the mesher's, and those that split curves
    std::vector<Point> p_;
    // For an interior node, owner_ is the surface whose block took it; vertexOf_ indexes points_
    // and edgeOf_ indexes edges_. In all three -1 means none.
    std::vector<int> vertexOf_, edgeOf_, owner_;  // by node
    std::vector<Edge> edges_;
    std::vector<std::vector<std::array<int, 3>>> triangles_;  // meshed surfaces, counter-clockwise
    std::unordered_map<std::uint64_t, int> segment_;          // node pair -> segment
    std::vector<int> segmentEdge_;                            // by segment
    // Entry 2 * segment is for the direction of the chain and 2 * segment + 1 for the opposite
    // one.
    std::vector<int> left_;  // by segment and direction: the meshed surface on its left
    // By half-edge: the next one clockwise round its tail; and by vertex: the first of its ring.
    std::vector<int> next_, firstHalf_;
    std::vector<Cycle> cycles_;
    std::unordered_map<int, std::unordered_map<int, std::vector<int>>> neighbours_;
};

}  // namespace

// times may be null; the measurements then go into a local that is dropped. Faults in the mesh
// leave as a ShapeError.
TopologyModel BuildTopology(const PlanarMesh& mesh, TopologyTimes* times) {
    TopologyTimes ignored;
    return Builder(mesh).Build(times ? *times : ignored);
}

}  // namespace modelgen
