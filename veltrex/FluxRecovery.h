#pragma once
// The heat flux recovered from the temperature of linear triangles by
// superconvergent patch recovery: at each node a linear gradient is fitted by
// least squares to the element gradients, sampled at the centroids of the
// triangles of its two rings, and the fit's value at the node is kept. The
// field interpolated linearly between the nodes is continuous within a block
// and of second order where the element gradient is of first.
//
// A node on the boundary of its block is fitted, where the source is known,
// as a solution of the heat equation to its inner neighbours' values and to
// what the sides near it know (else it takes its neighbours' fits), and then
// meets what its own side knows: the derivative along the side where the
// side's temperatures are fixed, the flux across it on insulated, flux and
// convection sides. All of it is exact for a linear field, so the recovery
// keeps a linear field's flux exactly at every node, whatever the side's
// shape.
//
// Each block label is recovered on its own, over its own triangles only, so a
// node where blocks of different labels meet holds one value per label and
// the jump of the gradient between materials is kept.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/Mesh.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex {

struct RecoveryContext;

// What the problem tells the recovery beyond the temperatures.
struct KnownConditions {
    // Per node, NaN where the node is free, or empty. Along a boundary edge
    // whose two ends are fixed the temperature is known.
    std::vector<double> fixedTemperature;
    // Whether the sides' kinds are known, as the solver takes them: an edge
    // on the mesh's boundary that is not fixed at both ends lets through the
    // heat of its flux and convection segments, and none without them.
    bool kindsKnown = false;
    std::vector<FluxSegment> fluxSegments;
    std::vector<ConvectionSegment> convectionSegments;
    // Per triangle, heat per unit area, or empty (unknown). Where it is
    // known the temperature solves -k lap T = q in each block, and the fits
    // at boundary nodes hold to that.
    std::vector<double> source;
    // Per triangle where a block is anisotropic, its conductivity matrix K,
    // or empty: the flux is then -K grad T. The fits to the heat equation
    // and to the sides' fluxes hold for one k only, so with K they are left
    // out (Of keeps the fixed temperatures alone).
    std::vector<ConductivityTensor> conductivityTensor;

    // The fixed temperatures alone, the kinds of the sides unknown.
    static KnownConditions FixedOnly(const std::vector<double>& fixedTemperature);
    // All the problem tells.
    static KnownConditions Of(const HeatProblem& problem);
};

class RecoveredFlux {
  public:
    // temperature: per node (the nodes of every triangle finite);
    // labelConductivity: per label number, > 0 for every triangle's label;
    // fixedTemperature: per node, NaN where the node is free, or empty (the
    // sides' kinds unknown). threads: as many for the fits, 0 for every core
    // the process may use; the values do not depend on it. The mesh and the
    // temperatures must outlive the object.
    RecoveredFlux(const Mesh& mesh, const std::vector<double>& temperature,
                  const std::vector<double>& labelConductivity,
                  const std::vector<double>& fixedTemperature = {}, int threads = 0);

    // When the values are recovered: all at once here, or each where it is
    // first asked for (the patches of a few points cost far less than the
    // whole mesh); once many have been asked for, all the rest at once. The
    // values are the same bits either way.
    enum class Extent { kEveryNode, kOnDemand };
    RecoveredFlux(const Mesh& mesh, const std::vector<double>& temperature,
                  const std::vector<double>& labelConductivity, KnownConditions sides,
                  Extent extent, int threads = 0);
    ~RecoveredFlux();
    RecoveredFlux(const RecoveredFlux&) = delete;
    RecoveredFlux& operator=(const RecoveredFlux&) = delete;

    struct Vector {
        double x = 0, y = 0;
    };

    // The flux -k grad T at the node for the block label; false when no
    // triangle of that label has the node. Safe to call from several threads.
    bool AtNode(std::int32_t node, std::int32_t label, Vector* flux) const;

    // The flux interpolated linearly in the triangle, with the nodal values of
    // the triangle's own label.
    Vector InTriangle(const Mesh& mesh, std::int32_t triangle, const Barycentric& where) const;

    // How the nodal values recovered so far were found, for checks and
    // benchmarks.
    struct Counts {
        std::size_t values = 0;      // (node, label) pairs
        std::size_t ownPatch = 0;    // fitted over the node's own patch
        std::size_t equation = 0;    // fitted to the heat equation around a boundary node
        std::size_t neighbours = 0;  // from the fits of neighbouring nodes
        std::size_t widerPatch = 0;  // fitted over a patch widened by the neighbours'
        std::size_t averaged = 0;    // no fit possible: area-weighted average
        // Of the boundary values, those that fixed temperatures along the
        // side had a say in, and those that the side's known flux had.
        std::size_t fixedEdges = 0;
        std::size_t sideFlux = 0;
    };
    Counts GetCounts() const;
    // Whether every value has been recovered.
    bool Complete() const { return complete_.load(std::memory_order_acquire); }
    // Recovers every value not yet recovered.
    void RecoverAll() const;
    std::size_t MemoryBytes() const;

  private:
    // Values asked for one by one before the rest are recovered at once: at
    // least this many, or this share of them all.
    static constexpr std::size_t kOnDemandAtLeast = 4096;
    static constexpr std::size_t kOnDemandShare = 64;
    // One value of a node for one label; most nodes have one, in the entry of
    // their own index (label -1 for a node of no triangle); the values for
    // further labels follow after all nodes, chained by next.
    struct Entry {
        Vector flux;
        std::int32_t label = -1;
        std::int32_t next = -1;
    };
    void RecoverRange(std::int64_t begin, std::int64_t end) const;

    std::unique_ptr<RecoveryContext> context_;
    mutable std::vector<Entry> entries_;
    mutable std::vector<char> how_;  // per entry: a Source, pending until recovered
    mutable std::atomic<bool> complete_{false};
    mutable std::mutex onDemand_;
    mutable std::size_t recoveredOnDemand_ = 0;
    int threads_ = 0;
};

}  // namespace veltrex
