/*
 * Parses a model file's bytes into records, then checks how the records link up. Half-edge h
 * belongs to edge h / 2, and h ^ 1 is the other half of the same edge; "next" leads to the
 * following half-edge around the same vertex or node. Stepping next(h ^ 1) therefore walks along a
 * block loop or a face. CheckTopology finds which vertex each half-edge leaves, and CheckBlockMesh
 * needs that result for the same model to rebuild a block's boundary nodes. Rule breaks are
 * collected as text, while a file that is too short throws during parsing.
 */
#include "tests/modelgen/ModelFileCheck.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace modelcheck {

namespace {

// A cursor over little-endian bytes. Reads check the remaining length before touching the data and
// then advance the position. It keeps a reference, so the byte vector must outlive it.
class Reader {
  public:
    Reader(const std::vector<std::uint8_t>& bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}

    std::uint8_t U8() {
        Need(1);
        return bytes_[pos_++];
    }
    std::uint16_t U16() {
        Need(2);
        // Low byte first: bytes 34 12 (hex) give 0x1234.
        std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::uint32_t U32() {
        // The low half is read in its own statement because both reads move the position, and the
        // operands of | have no fixed order.
        std::uint32_t lo = U16();
        return lo | std::uint32_t{U16()} << 16;
    }
    float F32() { return std::bit_cast<float>(U32()); }
    std::string Text(std::size_t n) {
        Need(n);
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    void Skip(std::size_t n) {
        Need(n);
        pos_ += n;
    }
    std::size_t Pos() const { return pos_; }

  private:
    void Need(std::size_t n) const {
        // The second test matters when the position starts beyond the end, as a label table offset
        // taken from the file may: the subtraction then wraps to a huge number and the first test
        // alone would pass.
        if (bytes_.size() - pos_ < n || pos_ > bytes_.size()) {
            throw std::runtime_error("model file ends at byte " + std::to_string(bytes_.size()) +
                                     ", record at " + std::to_string(pos_) + " needs " +
                                     std::to_string(n));
        }
    }
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_;
};

// Keeps reports readable when a rule breaks everywhere.
void Report(std::vector<std::string>& problems, std::string text) {
    if (problems.size() < 20) problems.push_back(std::move(text));
}

// Twice the signed area of triangle o, a, b, positive when it runs counter-clockwise: (0,0),
// (1,0), (0,1) gives 1. The floats are widened before subtracting to keep precision.
double Cross(Point o, Point a, Point b) {
    return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

// Sums the cross products of successive corners, the last one joined to the first. A
// counter-clockwise unit square sums to 2 and returns 1; an empty polygon returns 0 without
// reaching the modulo.
double PolygonArea(const std::vector<Point>& polygon) {
    double twice = 0;
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const Point& a = polygon[k];
        const Point& b = polygon[(k + 1) % polygon.size()];
        twice += double(a.x) * b.y - double(b.x) * a.y;
    }
    return twice / 2;
}

}  // namespace

ParsedModel ParseModel(const std::vector<std::uint8_t>& bytes) {
    ParsedModel model;
    Reader in(bytes, 0);
    model.magic = in.Text(2);
    model.version = in.Text(4);
    in.Skip(6);
    // The counts are read in the order they are declared, since each initializer completes before
    // the next starts. Reordering the names would swap the counts.
    const int numEdges = in.U16(), numVertices = in.U16(), numBlocks = in.U16(),
              numLabels = in.U16();
    model.labelTableOffset = in.U32();
    in.Skip(40);
    for (int e = 0; e < numEdges; ++e) {
        Edge edge{};
        in.Skip(14);
        edge.nodeCount = in.U16();
        edge.label = in.U16();
        edge.next[0] = in.U16();
        edge.next[1] = in.U16();
        model.edges.push_back(std::move(edge));
    }
    for (int v = 0; v < numVertices; ++v) {
        Vertex vertex{};
        in.Skip(2);
        vertex.p.x = in.F32();
        vertex.p.y = in.F32();
        vertex.firstHalfEdge = in.U16();
        in.Skip(4);
        vertex.label = in.U16();
        model.vertices.push_back(vertex);
    }
    for (int b = 0; b < numBlocks; ++b) {
        Block block{};
        block.flags = in.U8();
        in.Skip(1);
        block.interiorCount = in.U16();
        block.meshEdgeCount = in.U16();
        block.boundaryCount = in.U16();
        block.otherBlock = in.U16();
        block.boundaryStart = in.U16();
        block.label = in.U16();
        // Decides below whether mesh data is read for this block. A wrong answer would shift the
        // reads of all later blocks.
        block.meshed = block.meshEdgeCount != 0 && block.label != kNone;
        model.blocks.push_back(std::move(block));
    }
    // Edge points are stored together after all the records, in edge order, so this loop can only
    // run once each edge's nodeCount is known.
    for (Edge& edge : model.edges) {
        for (int j = 0; j < edge.nodeCount; ++j) {
            Point p;
            p.x = in.F32();
            p.y = in.F32();
            edge.points.push_back(p);
        }
    }
    for (Block& block : model.blocks) {
        if (!block.meshed) continue;
        // One entry per mesh half-edge, hence two per mesh edge.
        block.next.resize(2 * std::size_t{block.meshEdgeCount});
        for (std::uint16_t& next : block.next) next = in.U16();
        for (int k = 0; k < block.interiorCount; ++k) {
            InteriorNode node;
            node.p.x = in.F32();
            node.p.y = in.F32();
            node.outgoing = in.U16();
            block.interiors.push_back(node);
        }
    }
    model.meshDataEnd = in.Pos();
    // The label table is found by its offset from the header, not by where the first reader
    // stopped. meshDataEnd is kept so that the two can be compared.
    Reader labels(bytes, model.labelTableOffset);
    for (int k = 0; k < numLabels; ++k) {
        model.labelFlags.push_back(labels.U16());
        std::string field = labels.Text(16);
        // A shorter name ends at its first zero byte; a name filling all 16 bytes has none, and
        // find's npos then keeps the whole field.
        model.labelNames.push_back(field.substr(0, field.find('\0')));
    }
    return model;
}

// Walks each vertex ring and block loop and counts the visits to each half-edge, so a missing one
// shows as 0 and a shared one as 2 or more. The walks also fill in tail and block, where a later
// visit overwrites an earlier one.
TopologyReport CheckTopology(const ParsedModel& model, EdgeShapes shapes) {
    TopologyReport report;
    const std::size_t halves = 2 * model.edges.size();
    report.ringCount.assign(halves, 0);
    report.loopCount.assign(halves, 0);
    report.tail.assign(halves, -1);
    report.block.assign(halves, -1);
    auto next = [&](std::size_t h) { return model.edges[h / 2].next[h % 2]; };

    for (std::size_t v = 0; v < model.vertices.size(); ++v) {
        std::size_t h = model.vertices[v].firstHalfEdge;
        if (h == kNone) {
            Report(report.problems, "vertex " + std::to_string(v) + " has no half-edge");
            continue;
        }
        for (std::size_t steps = 0;; ++steps) {
            // The range test must come before next(h) indexes the edges. The step limit stops a
            // walk that has entered a cycle not containing its start, which would otherwise run
            // forever.
            if (h >= halves || steps > halves) {
                Report(report.problems, "ring of vertex " + std::to_string(v) + " does not close");
                break;
            }
            ++report.ringCount[h];
            report.tail[h] = static_cast<int>(v);
            h = next(h);
            if (h == model.vertices[v].firstHalfEdge) break;
        }
    }
    for (std::size_t h = 0; h < halves; ++h) {
        if (report.ringCount[h] != 1) {
            Report(report.problems, "half-edge " + std::to_string(h) + " is in " +
                                        std::to_string(report.ringCount[h]) + " vertex rings");
        }
    }
    for (std::size_t b = 0; b < model.blocks.size(); ++b) {
        const Block& block = model.blocks[b];
        // Blocks skipped here leave their half-edges uncounted, so a loopCount of 0 is not
        // reported below, only one above 1.
        if (block.boundaryStart == kNone || (block.flags & 8) != 0) continue;
        std::size_t h = block.boundaryStart;
        for (std::size_t steps = 0;; ++steps) {
            if (h >= halves || steps > halves) {
                Report(report.problems, "loop of block " + std::to_string(b) + " does not close");
                break;
            }
            ++report.loopCount[h];
            report.block[h] = static_cast<int>(b);
            // Crosses to the other half, which leaves the far vertex, and takes the next half-edge
            // in that vertex's ring. From h = 4 this reads edge 2's next[1].
            h = next(h ^ 1);
            if (h == block.boundaryStart) break;
        }
    }
    for (std::size_t h = 0; h < halves; ++h) {
        if (report.loopCount[h] > 1) {
            Report(report.problems, "half-edge " + std::to_string(h) + " is on " +
                                        std::to_string(report.loopCount[h]) + " block loops");
        }
    }
    // Edge nodes lie on the edge, in order along half 0; an arc of less than
    // half a turn keeps them in order along its chord.
    const bool curvedEdges = shapes != EdgeShapes::kStraight;
    // Runs only if nothing has been reported so far: then each half-edge is in exactly one ring,
    // so its tail is a real vertex index and not -1.
    for (std::size_t e = 0;
         shapes != EdgeShapes::kAny && e < model.edges.size() && report.problems.empty(); ++e) {
        const Point a = model.vertices[report.tail[2 * e]].p;
        const Point b = model.vertices[report.tail[2 * e + 1]].p;
        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
        double previous = 0;
        for (const Point& p : model.edges[e].points) {
            // Position along the chord, 0 at a and 1 at b: with a = (0,0), b = (4,0) and p =
            // (1,0), it is 4 / 16 = 0.25. The line below gives the distance from the chord.
            const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
            const double off = std::fabs(Cross(a, b, p)) / std::sqrt(dx * dx + dy * dy);
            // A slanted edge's nodes are off its line by their rounding to float.
            const double magnitude = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x),
                                               std::fabs(b.y), std::fabs(p.x), std::fabs(p.y)});
            // The first term scales with the edge's length, the second with its distance from the
            // origin. An edge of length 1 near coordinate 1000 gets about 0.00024, nearly all of
            // it from rounding.
            const double tolerance =
                1e-6 * std::sqrt(dx * dx + dy * dy) + 2 * FLT_EPSILON * magnitude;
            const bool offLine = !curvedEdges && off > tolerance;
            // Written as a negation so that NaN fails too, as when both ends coincide and t is 0 /
            // 0. The strict comparison also rejects a repeated node or one on an end vertex.
            if (!(t > previous && t < 1) || offLine) {
                Report(report.problems,
                       "edge " + std::to_string(e) + " has a node off the edge or out of order");
                break;
            }
            previous = t;
        }
    }
    return report;
}

// Rebuilds the node list, then checks ranges, rings, the outside face and the triangles in that
// order. Faults that would make later indexing or walks invalid return at once; the others are
// noted and checking goes on.
BlockMeshReport CheckBlockMesh(const ParsedModel& model, const TopologyReport& topology,
                               int blockIndex) {
    BlockMeshReport report;
    const Block& block = model.blocks[blockIndex];
    const std::string name = "block " + std::to_string(blockIndex) + ": ";
    auto problem = [&](const std::string& text) { Report(report.problems, name + text); };
    if (!block.meshed || block.boundaryStart == kNone) {
        problem("not meshed");
        return report;
    }
    // The boundary walk as the converter does it.
    std::vector<Point> nodes;
    const std::size_t halves = 2 * model.edges.size();
    for (std::size_t h = block.boundaryStart, steps = 0;; ++steps) {
        // A topology report with problems may be passed in, so the tail is tested for -1 before it
        // indexes the vertices.
        if (h >= halves || steps > halves || topology.tail[h] < 0) {
            problem("boundary loop does not close");
            return report;
        }
        nodes.push_back(model.vertices[topology.tail[h]].p);
        const std::vector<Point>& points = model.edges[h / 2].points;
        // Edge points are stored along half 0, so half 1 takes them backwards. The far vertex is
        // left out because the next half-edge adds it: an edge with two points contributes three
        // nodes.
        if (h % 2 == 0) {
            nodes.insert(nodes.end(), points.begin(), points.end());
        } else {
            nodes.insert(nodes.end(), points.rbegin(), points.rend());
        }
        h = model.edges[(h ^ 1) / 2].next[(h ^ 1) % 2];
        if (h == block.boundaryStart) break;
    }
    const std::size_t boundary = nodes.size();
    const std::size_t meshEdges = block.meshEdgeCount;
    const std::size_t meshHalves = 2 * meshEdges;
    if (boundary != block.boundaryCount) {
        problem("boundary walk gives " + std::to_string(boundary) + " nodes, the record says " +
                std::to_string(block.boundaryCount));
        return report;
    }
    // 32768 mesh edges have 65536 halves, as many as a 16-bit index can number. The boundary may
    // not exceed the mesh edges because boundary node i uses mesh half-edge 2 * i.
    if (meshEdges > 32768 || boundary > meshEdges) {
        problem("mesh edge count " + std::to_string(meshEdges) + " out of range");
        return report;
    }
    std::vector<std::size_t> outgoing;
    // Boundary nodes store no outgoing half-edge; it follows from the numbering, with mesh edge i
    // starting at boundary node i. Interior nodes carry their own.
    for (std::size_t i = 0; i < boundary; ++i) outgoing.push_back(2 * i);
    for (const InteriorNode& node : block.interiors) {
        nodes.push_back(node.p);
        outgoing.push_back(node.outgoing);
    }
    for (std::uint16_t next : block.next) {
        if (next >= meshHalves) {
            problem("mesh half-edge reference " + std::to_string(next) + " out of range");
            return report;
        }
    }

    // Rings: every mesh half-edge leaves exactly one node.
    std::vector<int> tail(meshHalves, -1);
    for (std::size_t s = 0; s < nodes.size(); ++s) {
        std::size_t h = outgoing[s];
        for (std::size_t steps = 0;; ++steps) {
            if (h >= meshHalves || steps > meshHalves) {
                problem("ring of node " + std::to_string(s) + " does not close");
                return report;
            }
            // tail doubles as the visited mark, so a ring that runs into another ring, or into
            // itself away from its start, stops here.
            if (tail[h] != -1) {
                problem("mesh half-edge " + std::to_string(h) + " is in two rings");
                return report;
            }
            tail[h] = static_cast<int>(s);
            h = block.next[h];
            if (h == outgoing[s]) break;
        }
    }
    for (std::size_t h = 0; h < meshHalves; ++h) {
        if (tail[h] == -1) {
            problem("mesh half-edge " + std::to_string(h) + " is in no ring");
            return report;
        }
    }
    auto head = [&](std::size_t h) { return tail[h ^ 1]; };
    for (std::size_t i = 0; i < boundary; ++i) {
        // The boundary is cyclic: with 5 nodes, mesh edge 4 must end at node 0.
        if (head(2 * i) != static_cast<int>((i + 1) % boundary)) {
            problem("boundary mesh edge " + std::to_string(i) + " does not reach boundary node " +
                    std::to_string((i + 1) % boundary));
        }
    }

    // Faces: the halves 1 of the boundary edges make the outside, every
    // other face is a counter-clockwise triangle.
    std::vector<char> visited(meshHalves, 0);
    auto faceStep = [&](std::size_t h) -> std::size_t { return block.next[h ^ 1]; };
    std::size_t outside = 0;
    // Starts at the half 1 of mesh edge 0 and must stay on odd halves of the first `boundary`
    // edges until it returns. These are marked visited so that the triangle search passes over
    // them.
    for (std::size_t h = 1, steps = 0;; ++steps) {
        if (h % 2 != 1 || h / 2 >= boundary || steps > boundary) {
            problem("outside face is not made of the boundary halves 1");
            return report;
        }
        visited[h] = 1;
        ++outside;
        h = faceStep(h);
        if (h == 1) break;
    }
    if (outside != boundary) problem("outside face has " + std::to_string(outside) + " sides");
    // Every half-edge is in one closed ring by now, so face steps split the halves into separate
    // cycles, and each unvisited half starts a new face. Three steps must lead back to it. A
    // one-sided face would also return, but its corners coincide and the area test reports it.
    for (std::size_t h0 = 0; h0 < meshHalves; ++h0) {
        if (visited[h0]) continue;
        std::size_t corners[3];
        std::size_t h = h0;
        for (int k = 0; k < 3; ++k) {
            visited[h] = 1;
            corners[k] = static_cast<std::size_t>(tail[h]);
            h = faceStep(h);
        }
        if (h != h0) {
            problem("face of mesh half-edge " + std::to_string(h0) + " is not a triangle");
            return report;
        }
        const double area = Cross(nodes[corners[0]], nodes[corners[1]], nodes[corners[2]]) / 2;
        if (!(area > 0)) {
            problem("triangle at mesh half-edge " + std::to_string(h0) + " has area " +
                    std::to_string(area));
        }
        report.area += area;
        ++report.triangles;
    }
    // Each mesh edge has two halves, the outside takes `boundary` of them and each triangle three.
    // A square with one diagonal has 5 edges and 4 boundary nodes: (10 - 4) / 3 = 2. The remainder
    // is tested separately because the division would hide it.
    if ((2 * meshEdges - boundary) % 3 != 0 ||
        static_cast<std::size_t>(report.triangles) != (2 * meshEdges - boundary) / 3) {
        problem(std::to_string(report.triangles) + " triangles, not (2 * " +
                std::to_string(meshEdges) + " - " + std::to_string(boundary) + ") / 3");
    }
    // Boundary nodes come first in the list, so this prefix is the block's outline. Comparing its
    // area with the triangle sum is left to the caller.
    report.boundaryArea = PolygonArea(std::vector<Point>(nodes.begin(), nodes.begin() + boundary));
    return report;
}

}  // namespace modelcheck
