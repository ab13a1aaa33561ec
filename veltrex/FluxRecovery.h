#pragma once
// The heat flux recovered from the temperature of linear triangles by
// superconvergent patch recovery: at each node a linear gradient is fitted by
// least squares to the element gradients, sampled at the centroids of the
// triangles around the node, and the fit's value at the node is kept. The
// field interpolated linearly between the nodes is continuous within a block
// and of second order where the element gradient is of first.
//
// Each block label is recovered on its own, over its own triangles only, so a
// node where blocks of different labels meet holds one value per label and
// the jump of the gradient between materials is kept.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "veltrex/Conductivity.h"
#include "veltrex/Mesh.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex {

class RecoveredFlux {
  public:
    RecoveredFlux() = default;

    // temperature: per node (the nodes of every triangle finite);
    // labelConductivity: per label number, > 0 for every triangle's label;
    // fixedTemperature: per node, NaN where the node is free, or empty. Along
    // a boundary edge between two fixed nodes the temperature is known, and
    // the recovered gradient keeps its derivative along that edge.
    // threads: as many for the fits, 0 for every core the process may use;
    // the values do not depend on it. triangleConductivity: per triangle,
    // the conductivity matrix of an anisotropic block (the flux is -K grad
    // T), or empty when every block is isotropic.
    RecoveredFlux(const Mesh& mesh, const std::vector<double>& temperature,
                  const std::vector<double>& labelConductivity,
                  const std::vector<double>& fixedTemperature = {}, int threads = 0,
                  const std::vector<ConductivityTensor>& triangleConductivity = {});

    struct Vector {
        double x = 0, y = 0;
    };

    // The flux -k grad T at the node for the block label; false when no
    // triangle of that label has the node.
    bool AtNode(std::int32_t node, std::int32_t label, Vector* flux) const;

    // The flux interpolated linearly in the triangle, with the nodal values of
    // the triangle's own label.
    Vector InTriangle(const Mesh& mesh, std::int32_t triangle, const Barycentric& where) const;

    // How the nodal values were found, for checks and benchmarks.
    struct Counts {
        std::size_t values = 0;      // (node, label) pairs
        std::size_t ownPatch = 0;    // fitted over the node's own patch
        std::size_t neighbours = 0;  // from the fits of neighbouring nodes
        std::size_t widerPatch = 0;  // fitted over a patch widened by the neighbours'
        std::size_t averaged = 0;    // no fit possible: area-weighted average
        // Of the boundary values, those that fixed edges at the node had a say in.
        std::size_t fixedEdges = 0;
    };
    const Counts& GetCounts() const { return counts_; }
    std::size_t MemoryBytes() const;

  private:
    // One value of a node for one label; most nodes have one, in the entry of
    // their own index (label -1 for a node of no triangle); the values for
    // further labels follow after all nodes, chained by next.
    struct Entry {
        Vector flux;
        std::int32_t label = -1;
        std::int32_t next = -1;
    };
    std::vector<Entry> entries_;
    Counts counts_;
};

}  // namespace veltrex
