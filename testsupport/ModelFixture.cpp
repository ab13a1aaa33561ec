#include "testsupport/ModelFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace fixture {

int PlanarGraph::Tail(int half) const {
    const auto& e = edges[half / 2];
    return half % 2 == 0 ? e.first : e.second;
}

std::uint16_t PlanarGraph::HalfFrom(int a, int b) const {
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (edges[i].first == a && edges[i].second == b) return static_cast<std::uint16_t>(2 * i);
        if (edges[i].first == b && edges[i].second == a)
            return static_cast<std::uint16_t>(2 * i + 1);
    }
    throw std::logic_error("no such edge in the fixture");
}

void PlanarGraph::Link() {
    const int halves = static_cast<int>(2 * edges.size());
    next.assign(halves, kNone);
    firstOut.assign(points.size(), kNone);
    std::vector<std::vector<int>> out(points.size());
    for (int h = 0; h < halves; ++h) out[Tail(h)].push_back(h);
    for (std::size_t p = 0; p < points.size(); ++p) {
        auto angle = [&](int h) {
            const Point& a = points[Tail(h)];
            const Point& b = points[Tail(h ^ 1)];
            return std::atan2(double(b.y) - a.y, double(b.x) - a.x);
        };
        auto& ring = out[p];
        std::sort(ring.begin(), ring.end(), [&](int a, int b) { return angle(a) > angle(b); });
        for (std::size_t k = 0; k < ring.size(); ++k)
            next[ring[k]] = static_cast<std::uint16_t>(ring[(k + 1) % ring.size()]);
        if (!ring.empty()) firstOut[p] = static_cast<std::uint16_t>(ring[0]);
    }
}

void BlockRecord::SetMesh(const PlanarGraph& mesh, int boundary) {
    meshEdgeCount = static_cast<std::uint16_t>(mesh.edges.size());
    boundaryCount = static_cast<std::uint16_t>(boundary);
    meshNext = mesh.next;
    interiors.clear();
    for (std::size_t p = boundary; p < mesh.points.size(); ++p)
        interiors.push_back({mesh.points[p], mesh.firstOut[p]});
    interiorCount = static_cast<std::uint16_t>(interiors.size());
}

void ModelFile::SetTopology(const PlanarGraph& graph) {
    vertices.clear();
    for (std::size_t p = 0; p < graph.points.size(); ++p)
        vertices.push_back({graph.points[p], graph.firstOut[p], kNone});
    edges.resize(graph.edges.size());
    for (std::size_t e = 0; e < graph.edges.size(); ++e) {
        edges[e].next0 = graph.next[2 * e];
        edges[e].next1 = graph.next[2 * e + 1];
    }
}

namespace {

void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutFloat(std::string& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Put32(out, bits);
}

}  // namespace

std::string ModelFile::Build() const {
    std::string out = magic + version;
    out.resize(12, '\0');  // the unread part of the header
    Put16(out, numEdges.value_or(static_cast<std::uint16_t>(edges.size())));
    Put16(out, numVertices.value_or(static_cast<std::uint16_t>(vertices.size())));
    Put16(out, numBlocks.value_or(static_cast<std::uint16_t>(blocks.size())));
    Put16(out, numLabels.value_or(static_cast<std::uint16_t>(labels.size())));
    const std::size_t offsetAt = out.size();
    Put32(out, 0);
    out.resize(out.size() + 40, '\0');

    for (const EdgeRecord& e : edges) {
        out.append(14, '\x11');
        Put16(out, e.nodeCount);
        Put16(out, e.label);
        Put16(out, e.next0);
        Put16(out, e.next1);
    }
    for (const VertexRecord& v : vertices) {
        out.append(2, '\x22');
        PutFloat(out, v.p.x);
        PutFloat(out, v.p.y);
        Put16(out, v.firstHalfEdge);
        out.append(4, '\x22');
        Put16(out, v.label);
    }
    for (const BlockRecord& b : blocks) {
        out.push_back(static_cast<char>(b.flags));
        out.push_back('\x33');
        Put16(out, b.interiorCount);
        Put16(out, b.meshEdgeCount);
        Put16(out, b.boundaryCount);
        Put16(out, b.otherBlock);
        Put16(out, b.boundaryStart);
        Put16(out, b.label);
    }
    for (const EdgeRecord& e : edges)
        for (const Point& p : e.points) {
            PutFloat(out, p.x);
            PutFloat(out, p.y);
        }
    for (const BlockRecord& b : blocks) {
        bool write = b.writeMesh.value_or(b.meshEdgeCount != 0 && b.label != kNone);
        if (!write) continue;
        for (std::uint16_t r : b.meshNext) Put16(out, r);
        for (const InteriorNode& n : b.interiors) {
            PutFloat(out, n.p.x);
            PutFloat(out, n.p.y);
            Put16(out, n.outgoing);
        }
    }
    out.append(labelPadding, '\x44');
    const std::uint32_t tableAt = labelOffset.value_or(static_cast<std::uint32_t>(out.size()));
    for (const std::string& name : labels) {
        Put16(out, 0);
        std::string field = name.substr(0, 16);
        field.resize(16, '\0');
        out += field;
    }
    std::string offset;
    Put32(offset, tableAt);
    out.replace(offsetAt, 4, offset);
    return out;
}

ModelFile TwoBlocks() {
    PlanarGraph topo;
    topo.points = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}};
    topo.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {1, 4}};
    topo.Link();

    ModelFile model;
    model.SetTopology(topo);
    model.labels = {"Left", "Right", "Bottom", "Hot", "Corner", "ABCDEFGHIJKLMNOP"};
    model.edges[0].label = 2;
    model.edges[1].label = 2;
    model.edges[2].label = 3;
    model.edges[2].nodeCount = 1;
    model.edges[2].points = {{2, 0.5f}};
    model.edges[6].nodeCount = 1;
    model.edges[6].points = {{1, 0.5f}};
    model.vertices[0].label = 4;

    // Left block: boundary 0, 1, (1,0.5), 4, 5 and a centre node fanned out.
    PlanarGraph left;
    left.points = {{0, 0}, {1, 0}, {1, 0.5f}, {1, 1}, {0, 1}, {0.5f, 0.5f}};
    left.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
    left.Link();
    BlockRecord b0;
    b0.label = 0;
    b0.boundaryStart = topo.HalfFrom(0, 1);
    b0.SetMesh(left, 5);

    // Right block: boundary 1, 2, (2,0.5), 3, 4, (1,0.5), no interior node.
    PlanarGraph right;
    right.points = {{1, 0}, {2, 0}, {2, 0.5f}, {2, 1}, {1, 1}, {1, 0.5f}};
    right.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 2}, {2, 5}, {2, 4}};
    right.Link();
    BlockRecord b1;
    b1.label = 1;
    b1.boundaryStart = topo.HalfFrom(1, 2);
    b1.SetMesh(right, 6);

    BlockRecord outside;  // the unmeshed outer face
    outside.boundaryStart = topo.HalfFrom(1, 0);
    model.blocks = {b0, b1, outside};
    return model;
}

const char* const kTwoBlocksOutput =
    "             0             0\r\n"
    "             1             0\r\n"
    "             2             0\r\n"
    "             2             1\r\n"
    "             1             1\r\n"
    "             0             1\r\n"
    "             2           0.5\r\n"
    "             1           0.5\r\n"
    "           0.5           0.5\r\n"
    "    1    8    0       0\r\n"
    "    7    8    1       0\r\n"
    "    4    8    7       0\r\n"
    "    5    8    4       0\r\n"
    "    0    8    5       0\r\n"
    "    2    6    1       1\r\n"
    "    3    4    6       1\r\n"
    "    7    6    4       1\r\n"
    "    1    6    7       1\r\n"
    "    0    1       2\r\n"
    "    1    2       2\r\n"
    "    2    6       3\r\n"
    "    6    3       3\r\n"
    "    0       4\r\n"
    "Left\r\n"
    "Right\r\n"
    "Bottom\r\n"
    "Hot\r\n"
    "Corner\r\n"
    "ABCDEFGHIJKLMNOP\r\n";

ModelFile OneTriangle() {
    PlanarGraph topo;
    topo.points = {{0, 0}, {1, 0}, {0, 1}};
    topo.edges = {{0, 1}, {1, 2}, {2, 0}};
    topo.Link();
    ModelFile model;
    model.SetTopology(topo);
    model.labels = {"Plate"};
    BlockRecord tri;
    tri.label = 0;
    tri.boundaryStart = topo.HalfFrom(0, 1);
    tri.SetMesh(topo, 3);
    BlockRecord outside;
    outside.boundaryStart = topo.HalfFrom(1, 0);
    model.blocks = {tri, outside};
    return model;
}

ModelFile OneRingForAll(int edges, int vertices, int blocks, bool withVertexRings) {
    const int halves = 2 * edges;
    ModelFile model;
    model.edges.resize(edges);
    for (int e = 0; e < edges; ++e) {
        model.edges[e].next0 = static_cast<std::uint16_t>((2 * e + 1) % halves);
        model.edges[e].next1 = static_cast<std::uint16_t>((2 * e + 2) % halves);
    }
    model.vertices.resize(vertices);
    for (int v = 0; v < vertices; ++v) {
        // On a slanted line far from the origin.
        model.vertices[v].p = {1000.7f + 0.37f * v, -250.3f + 0.11f * v};
        if (withVertexRings)
            model.vertices[v].firstHalfEdge = static_cast<std::uint16_t>(v % halves);
    }
    model.blocks.resize(blocks);
    for (int b = 0; b < blocks; ++b)
        model.blocks[b].boundaryStart = static_cast<std::uint16_t>((2 * b) % halves);
    return model;
}

ModelFile BlockMeshOnOneRing(int k, int interior) {
    const int boundary = 7 * k;
    const int meshEdges = 8 * k;
    const int halves = 2 * meshEdges;
    PlanarGraph topo;
    topo.points = {{1000.7f, -3.2f}, {1012.9f, 1.4f}, {1003.1f, 9.85f}};
    topo.edges = {{0, 1}, {1, 2}, {2, 0}};
    topo.Link();
    ModelFile model;
    model.SetTopology(topo);
    model.labels = {"Ring"};
    // The boundary's 7k slots: the three corners and the edges' nodes.
    const int inner = boundary - 3;
    for (int e = 0; e < 3; ++e) {
        EdgeRecord& edge = model.edges[e];
        edge.nodeCount = static_cast<std::uint16_t>(inner / 3 + (e < inner % 3 ? 1 : 0));
        const Point a = topo.points[topo.edges[e].first];
        const Point b = topo.points[topo.edges[e].second];
        for (int j = 1; j <= edge.nodeCount; ++j) {
            const float s = static_cast<float>(j) / (edge.nodeCount + 1);
            edge.points.push_back({a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)});
        }
    }
    BlockRecord block;
    block.label = 0;
    block.boundaryStart = topo.HalfFrom(0, 1);
    block.boundaryCount = static_cast<std::uint16_t>(boundary);
    block.meshEdgeCount = static_cast<std::uint16_t>(meshEdges);
    for (int h = 0; h < halves; ++h)
        block.meshNext.push_back(static_cast<std::uint16_t>((h + 1) % halves));
    for (int l = 0; l < interior; ++l) {
        const float s = static_cast<float>(l) / interior;
        block.interiors.push_back(
            {{1004.0f + 4.0f * s, 1.0f + 3.0f * s}, static_cast<std::uint16_t>((2 * l) % halves)});
    }
    block.interiorCount = static_cast<std::uint16_t>(interior);
    BlockRecord outside;
    outside.boundaryStart = topo.HalfFrom(1, 0);
    model.blocks = {block, outside};
    return model;
}

}  // namespace fixture
