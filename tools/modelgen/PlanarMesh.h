#pragma once
// A triangle mesh of plane regions as a mesher gives it: points, curves
// through mesh nodes, and surfaces of triangles, with label numbers. From it
// BuildTopology works out the model file's topology (vertex rings, block
// loops, the unmeshed blocks around and inside the meshed ones) and each
// meshed block's half-edge mesh, or refuses what the format cannot hold.
//
// Rules the builder follows:
//   - every point is a vertex and must end a curve; every curve is an edge
//     from its first node to its last (both a point's node; a closed curve
//     starts and ends at the same point);
//   - the regions between the curves are found from the curves alone; the
//     triangles on the left of a curve's segments tell which surface a region
//     is. A region with no triangles (outside, or a hole) and the regions of
//     unlabelled surfaces become unmeshed, unlabelled blocks;
//   - a labelled surface is a meshed block. The format traces a block's
//     boundary as one loop, so a surface with holes, or with a curve inside
//     it that touches nothing (a slit), is joined by an unlabelled edge along
//     mesh edges of its own, from the inner loop to another of its loops;
//   - the triangles of a meshed surface must meet the curves node by node
//     (every curve segment on the surface's boundary is a triangle side, and
//     every node of the surface that lies on a curve lies on one of its
//     bounding curves) and must all turn one way (they are stored
//     counter-clockwise; a surface whose triangles all turn clockwise is
//     turned over).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/modelgen/TopologyModel.h"

namespace modelgen {

struct PlanarMesh {
    struct Node {
        double x = 0, y = 0;
    };
    struct Point {
        int tag = 0;   // for messages
        int node = 0;  // index into nodes
        std::uint16_t label = kNoLabel;
    };
    struct Curve {
        int tag = 0;
        std::vector<int> nodes;  // from its first point's node to its last one's, in order
        std::uint16_t label = kNoLabel;
    };
    struct Surface {
        int tag = 0;
        std::uint16_t label = kNoLabel;  // none: an unmeshed block
        std::vector<std::array<int, 3>> triangles;
    };
    std::vector<Node> nodes;
    std::vector<Point> points;
    std::vector<Curve> curves;
    std::vector<Surface> surfaces;
    std::vector<std::string> labelNames;
};

// Seconds of BuildTopology's steps.
struct TopologyTimes {
    double curves = 0;  // points, curves, orientation, the surfaces on the curves' sides
    double loops = 0;   // the vertex rings, the block loops and the edges that join them
    double blocks = 0;  // the block meshes
};

// Throws ShapeError saying what to change.
TopologyModel BuildTopology(const PlanarMesh& mesh, TopologyTimes* times = nullptr);

}  // namespace modelgen
