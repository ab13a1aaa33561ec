/*
 * Builds an elimination order from vertex coordinates and adjacency by recursive halving. One
 * Dissection object carries the growing order and the vertex marks through all levels of the
 * recursion. Order appends a part's vertices to that list, and Take moves the list out, so it
 * belongs after the outermost Order has returned.
 */
#include "veltrex/NestedDissection.h"

#include <algorithm>
#include <numeric>

namespace veltrex {

namespace {

// Parts this small are numbered as they come: splitting them further gains
// less than it costs.
constexpr std::size_t kSmallestPart = 64;

class Dissection {
  public:
    explicit Dissection(const NodeGraph& graph) : graph_(graph), mark_(graph.x.size(), 0) {
        order_.reserve(graph.x.size());
    }

    // An empty part, as when the whole lower half touches the other one, ends here before part[0]
    // is read.
    void Order(std::vector<std::int32_t> part) {
        if (part.size() <= kSmallestPart) {
            order_.insert(order_.end(), part.begin(), part.end());
            return;
        }
        double x0 = graph_.x[part[0]], x1 = x0, y0 = graph_.y[part[0]], y1 = y0;
        for (std::int32_t v : part) {
            x0 = std::min(x0, graph_.x[v]);
            x1 = std::max(x1, graph_.x[v]);
            y0 = std::min(y0, graph_.y[v]);
            y1 = std::max(y1, graph_.y[v]);
        }
        const std::vector<double>& along = x1 - x0 >= y1 - y0 ? graph_.x : graph_.y;
        auto middle = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
        // Splits by position, not by value: 100 vertices give 50 and 50 even when all coordinates
        // are equal, so the recursion ends.
        std::nth_element(part.begin(), middle, part.end(),
                         [&](std::int32_t a, std::int32_t b) { return along[a] < along[b]; });

        // A fresh number makes the marks of earlier splits stale without clearing them; 0 stays
        // the mark of no split.
        const std::uint32_t upper = ++markCount_;
        for (auto v = middle; v != part.end(); ++v) mark_[*v] = upper;
        std::vector<std::int32_t> lower, separator;
        std::vector<std::int32_t> higher(middle, part.end());
        for (auto v = part.begin(); v != middle; ++v) {
            bool touches = false;
            for (std::int64_t k = graph_.start[*v]; k < graph_.start[*v + 1] && !touches; ++k)
                touches = mark_[graph_.neighbours[k]] == upper;
            (touches ? separator : lower).push_back(*v);
        }
        // Frees this level's copy before the deeper levels allocate theirs.
        part.clear();
        part.shrink_to_fit();
        Order(std::move(lower));
        Order(std::move(higher));
        order_.insert(order_.end(), separator.begin(), separator.end());
    }

    std::vector<std::int32_t> Take() { return std::move(order_); }

  private:
    const NodeGraph& graph_;
    std::vector<std::uint32_t> mark_;  // per vertex: the split that put it in an upper half
    std::uint32_t markCount_ = 0;
    std::vector<std::int32_t> order_;
};

}  // namespace

std::vector<std::int32_t> NestedDissectionOrder(const NodeGraph& graph) {
    std::vector<std::int32_t> all(graph.x.size());
    std::iota(all.begin(), all.end(), std::int32_t{0});
    Dissection dissection(graph);
    dissection.Order(std::move(all));
    return dissection.Take();
}

}  // namespace veltrex
