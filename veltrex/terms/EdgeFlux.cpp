// A given heat flux density into the body through boundary segments, shared
// equally by the segment's ends.
#include <cmath>

#include "veltrex/terms/Terms.h"

namespace veltrex {

namespace {

// A given flux adds to the load alone: it has no matrix values, and it marks no part as held
// because it does not fix the temperature's level.
class EdgeFlux final : public HeatTerm {
  public:
    explicit EdgeFlux(const std::vector<FluxSegment>& segments) : segments_(segments) {}
    const char* Name() const override { return "edge flux"; }

    void CheckFitsMesh(const MeshPoints& points) const override {
        for (const FluxSegment& segment : segments_)
            CheckEndsOnTriangles(points, segment.nodes, 2, "a segment");
    }

    // The magnitude is taken so that heat drawn out, a negative density, counts as much as heat
    // put in.
    long double LargestLoad(const Mesh& mesh, int) const override {
        const long double size = mesh.Size();
        long double bound = 0;
        for (const FluxSegment& segment : segments_)
            bound = std::max(bound, std::fabs((long double)segment.density) * size);
        return bound;
    }

    // True even for an empty list; ForEachBoundary then visits nothing.
    bool HasBoundary() const override { return true; }
    void ForEachBoundary(const MeshPoints& points, const TermUnits& units,
                         const std::function<void(const BoundaryEntries&)>& visit) const override {
        const meshdump::MeshNode* nodes = points.GetMesh().tables.nodes.get();
        for (const FluxSegment& segment : segments_) {
            BoundaryEntries entries;
            entries.points[0] = segment.nodes[0];
            entries.points[1] = segment.nodes[1];
            // Half of density times length goes to each end: a scaled density of 6 over length 4
            // gives 12 and 12, together the 24 that enters through the segment.
            const double perNode =
                units.Source(segment.density) * SegmentLength(nodes, segment.nodes) / 2;
            entries.load[0] = entries.load[1] = perNode;
            visit(entries);
        }
    }

  private:
    // Refers to the problem's own list, so later changes to it show here.
    const std::vector<FluxSegment>& segments_;
};

}  // namespace

std::unique_ptr<HeatTerm> MakeEdgeFlux(const HeatProblem& problem) {
    return std::make_unique<EdgeFlux>(problem.fluxSegments);
}

}  // namespace veltrex
