// The heat source of the blocks: q per unit area in every triangle, shared
// equally by its corners.
#include <cmath>

#include "veltrex/Parallel.h"
#include "veltrex/terms/Terms.h"

namespace veltrex {

namespace {

class BlockSource final : public HeatTerm {
  public:
    explicit BlockSource(const std::vector<double>& source) : source_(source) {}
    const char* Name() const override { return "block source"; }

    long double LargestLoad(const Mesh& mesh, int) const override {
        const long double size = mesh.Size();
        // The largest magnitude found on the threads gives the largest product.
        const double largest =
            ParallelMax(static_cast<std::int64_t>(source_.size()), UsableCores(), 0.0,
                        [&](std::int64_t i) { return std::fabs(source_[i]); });
        return static_cast<long double>(largest) * size * size;
    }

    bool HasTriangleLoad() const override { return true; }
    void AddTriangleLoad(const MeshPoints& points, const TermUnits& units, std::int32_t t,
                         TriangleEntries& entries) const override {
        if (source_[t] == 0) return;
        const auto& tables = points.GetMesh().tables;
        const meshdump::MeshTriangle& triangle = tables.triangles[t];
        const double area =
            std::abs(DoubleArea(tables.nodes[triangle.nodes[0]], tables.nodes[triangle.nodes[1]],
                                tables.nodes[triangle.nodes[2]])) /
            2;
        const double source = units.Source(source_[t]);
        for (double& load : entries.load) load += source * area / 3;
    }

  private:
    const std::vector<double>& source_;  // per triangle
};

}  // namespace

std::unique_ptr<HeatTerm> MakeBlockSource(const HeatProblem& problem) {
    return std::make_unique<BlockSource>(problem.source);
}

}  // namespace veltrex
