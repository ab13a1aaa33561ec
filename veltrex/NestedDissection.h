#pragma once
// A fill-reducing order for the sparse Cholesky factor of a mesh matrix, by
// geometric nested dissection: the nodes are split at the median of the
// longer side of their bounds, the nodes of one half that touch the other
// half form the separator, which is numbered after both halves, and each half
// is split again in the same way.

#include <cstdint>
#include <vector>

namespace veltrex {

struct NodeGraph {
    std::vector<std::int64_t> start;       // per vertex, into neighbours; one more than vertices
    std::vector<std::int32_t> neighbours;  // both directions of every edge; repeats allowed
    std::vector<double> x, y;              // per vertex
};

// All vertices of the graph in elimination order.
std::vector<std::int32_t> NestedDissectionOrder(const NodeGraph& graph);

}  // namespace veltrex
