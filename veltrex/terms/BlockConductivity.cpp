// The conductivity of the blocks: -div(k grad T) in every triangle, with
// its k.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "veltrex/Parallel.h"
#include "veltrex/terms/Terms.h"

namespace veltrex {

namespace {

class BlockConductivity final : public HeatTerm {
  public:
    explicit BlockConductivity(const std::vector<double>& conductivity)
        : conductivity_(conductivity) {}
    const char* Name() const override { return "block conductivity"; }

    // The passes over every triangle run on the threads: the first fault,
    // the extremes and whether all fit are the same in any order.
    std::optional<std::string> Check(const MeshPoints& points) const override {
        const auto& tables = points.GetMesh().tables;
        const std::int64_t t = FirstWhere(tables.numTriangles, UsableCores(), [&](std::int64_t i) {
            return !(conductivity_[i] > 0) || !std::isfinite(conductivity_[i]);
        });
        if (t >= 0) return "triangle " + std::to_string(t) + " has no valid conductivity";
        return std::nullopt;
    }

    void AppendMatrixValues(std::vector<double>& values) const override {
        values.insert(values.end(), conductivity_.begin(), conductivity_.end());
    }

    void MatrixExponents(const Mesh&, const std::function<void(int)>& include) const override {
        if (conductivity_.empty()) return;
        const auto count = static_cast<std::int64_t>(conductivity_.size());
        // ilogb of 0 or NaN is the least int, which cannot be negated: any
        // exponent beyond the range of numbers fails the span all the same.
        auto exponent = [&](std::int64_t i) {
            return std::clamp(std::ilogb(conductivity_[i]), -(1 << 20), 1 << 20);
        };
        const int least = 1 << 20;
        include(-ParallelMax(count, UsableCores(), -least,
                             [&](std::int64_t i) { return -exponent(i); }));
        include(ParallelMax(count, UsableCores(), -least, exponent));
    }
    bool FitsUnit(int matrixExponent) const override {
        return FirstWhere(static_cast<std::int64_t>(conductivity_.size()), UsableCores(),
                          [&](std::int64_t i) {
                              return !IsNormal(std::ldexp(conductivity_[i], -matrixExponent));
                          }) < 0;
    }

    bool HasTriangleMatrix() const override { return true; }
    // k * area * grad(phi_i) . grad(phi_j).
    void AddTriangleMatrix(const MeshPoints& points, const TermUnits& units, std::int32_t t,
                           TriangleEntries& entries) const override {
        const auto& tables = points.GetMesh().tables;
        const meshdump::MeshTriangle& triangle = tables.triangles[t];
        const meshdump::MeshNode& a = tables.nodes[triangle.nodes[0]];
        const meshdump::MeshNode& b = tables.nodes[triangle.nodes[1]];
        const meshdump::MeshNode& c = tables.nodes[triangle.nodes[2]];
        // Gradients of the basis functions times twice the signed area.
        const double gx[3] = {b.y - c.y, c.y - a.y, a.y - b.y};
        const double gy[3] = {c.x - b.x, a.x - c.x, b.x - a.x};
        const double doubleArea = DoubleArea(a, b, c);
        const double scale = units.Coefficient(conductivity_[t]) / (2 * std::abs(doubleArea));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                entries.matrix[i][j] += scale * (gx[i] * gx[j] + gy[i] * gy[j]);
    }

  private:
    const std::vector<double>& conductivity_;  // per triangle
};

}  // namespace

std::unique_ptr<HeatTerm> MakeBlockConductivity(const HeatProblem& problem) {
    return std::make_unique<BlockConductivity>(problem.conductivity);
}

}  // namespace veltrex
