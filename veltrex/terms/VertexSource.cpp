// A heat source at a vertex: the power P (per unit thickness) goes whole to
// the node's row. The temperature near it grows like P / (2 pi k) ln(1/r),
// so the node's own value depends on the mesh; the heat balance does not.
#include <cmath>

#include "veltrex/terms/Terms.h"

namespace veltrex {

namespace {

class VertexSource final : public HeatTerm {
  public:
    explicit VertexSource(const std::vector<PointSource>& sources) : sources_(sources) {}
    const char* Name() const override { return "vertex source"; }

    void CheckFitsMesh(const MeshPoints& points) const override {
        for (const PointSource& source : sources_) {
            CheckEndsOnTriangles(points, &source.node, 1, "a point source");
            if (!std::isfinite(source.power))
                throw std::invalid_argument("a point source has no finite power");
        }
    }

    long double LargestLoad(const Mesh&, int) const override {
        long double bound = 0;
        for (const PointSource& source : sources_)
            bound = std::max(bound, std::fabs((long double)source.power));
        return bound;
    }

    bool HasBoundary() const override { return !sources_.empty(); }
    void ForEachBoundary(const MeshPoints&, const TermUnits& units,
                         const std::function<void(const BoundaryEntries&)>& visit) const override {
        for (const PointSource& source : sources_) {
            BoundaryEntries entries;
            entries.count = 1;
            entries.points[0] = source.node;
            entries.load[0] = units.Source(source.power);
            visit(entries);
        }
    }

  private:
    const std::vector<PointSource>& sources_;
};

}  // namespace

std::unique_ptr<HeatTerm> MakeVertexSource(const HeatProblem& problem) {
    return std::make_unique<VertexSource>(problem.pointSources);
}

}  // namespace veltrex
