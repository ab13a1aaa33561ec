#include "testsupport/DiscMesh.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

namespace veltrex::testing {

namespace {

// First node of ring k (ring 0 is the centre).
int RingStart(int k) { return k == 0 ? 0 : 1 + 3 * k * (k - 1); }
int RingSize(int k) { return k == 0 ? 1 : 6 * k; }

}  // namespace

meshdump::MeshTables MakeDisc(const DiscShape& shape) {
    const int rings = shape.rings;
    meshdump::MeshTables tables;
    tables.numNodes = RingStart(rings + 1);
    tables.nodes = std::make_unique<meshdump::MeshNode[]>(tables.numNodes);
    tables.nodes[0] = {shape.centreX, shape.centreY};
    for (int k = 1; k <= rings; ++k)
        for (int i = 0; i < RingSize(k); ++i) {
            const double angle = 2 * std::numbers::pi * i / RingSize(k);
            const double r = shape.radius * k / rings;
            tables.nodes[RingStart(k) + i] = {shape.centreX + r * std::cos(angle),
                                              shape.centreY + r * std::sin(angle)};
        }

    std::vector<meshdump::MeshTriangle> triangles;
    auto add = [&](int a, int b, int c) {
        const auto &p = tables.nodes[a], &q = tables.nodes[b], &s = tables.nodes[c];
        const double area = (q.x - p.x) * (s.y - p.y) - (s.x - p.x) * (q.y - p.y);
        if ((area < 0) != shape.clockwise) std::swap(b, c);
        triangles.push_back({{a, b, c}, kDisc});
    };
    for (int k = 1; k <= rings; ++k) {
        // Walk both rings by angle, taking the next node of whichever ring
        // comes first.
        const int inner = RingSize(k - 1), outer = RingSize(k);
        int i = 0, j = 0;
        while (i < inner || j < outer) {
            const int a = RingStart(k - 1) + i % inner, b = RingStart(k) + j % outer;
            const bool takeOuter = k == 1 || i == inner ||
                                   (j < outer && static_cast<double>(j + 1) / outer <=
                                                     static_cast<double>(i + 1) / inner);
            if (takeOuter) {
                if (k > 1 || j < outer) add(a, b, RingStart(k) + (j + 1) % outer);
                ++j;
                if (k == 1 && j == outer) i = inner;
            } else {
                add(a, b, RingStart(k - 1) + (i + 1) % inner);
                ++i;
            }
        }
    }
    tables.numTriangles = static_cast<std::int32_t>(triangles.size());
    tables.triangles = std::make_unique<meshdump::MeshTriangle[]>(triangles.size());
    std::memcpy(tables.triangles.get(), triangles.data(),
                triangles.size() * sizeof(meshdump::MeshTriangle));

    tables.numSegments = RingSize(rings);
    tables.segments = std::make_unique<meshdump::MeshSegment[]>(tables.numSegments);
    for (int i = 0; i < RingSize(rings); ++i)
        tables.segments[i] = {{RingStart(rings) + i, RingStart(rings) + (i + 1) % RingSize(rings)},
                              kRim};

    tables.numVertexLabels = 1;
    tables.vertexLabels = std::make_unique<meshdump::MeshVertexLabel[]>(1);
    tables.vertexLabels[0] = {0, kCentre};

    tables.numLabelNames = kDiscLabelCount;
    tables.labelNames = std::make_unique<meshdump::LabelName[]>(kDiscLabelCount);
    const char* names[kDiscLabelCount] = {"Disc", "Rim", "Centre"};
    for (int i = 0; i < kDiscLabelCount; ++i) {
        std::memset(tables.labelNames[i].text, 0, sizeof tables.labelNames[i].text);
        std::strncpy(tables.labelNames[i].text, names[i], sizeof tables.labelNames[i].text - 1);
    }
    return tables;
}

}  // namespace veltrex::testing
