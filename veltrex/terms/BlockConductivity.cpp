// The conductivity of the blocks: -div(K grad T) in every triangle, with
// its k, or its matrix K where the block is anisotropic.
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
    BlockConductivity(const std::vector<double>& conductivity,
                      const std::vector<ConductivityTensor>& tensor)
        : conductivity_(conductivity), tensor_(tensor) {}
    const char* Name() const override { return "block conductivity"; }

    void CheckFitsMesh(const MeshPoints& points) const override {
        const auto triangles = static_cast<std::size_t>(points.GetMesh().tables.numTriangles);
        if (conductivity_.size() != triangles || (!tensor_.empty() && tensor_.size() != triangles))
            throw std::invalid_argument("the conductivities do not fit the mesh");
    }

    // The passes over every triangle run on the threads: the first fault,
    // the extremes and whether all fit are the same in any order.
    std::optional<std::string> Check(const MeshPoints& points) const override {
        const auto& tables = points.GetMesh().tables;
        const std::int64_t t = FirstWhere(tables.numTriangles, UsableCores(), [&](std::int64_t i) {
            return !(conductivity_[i] > 0) || !std::isfinite(conductivity_[i]);
        });
        if (t >= 0) return "triangle " + std::to_string(t) + " has no valid conductivity";
        for (std::size_t i = 0; i < tensor_.size(); ++i) {
            const ConductivityTensor& k = tensor_[i];
            // Positive definite and finite: the flux runs down the gradient.
            if (!(k.xx > 0) || !(k.yy > 0) || !std::isfinite(k.xx) || !std::isfinite(k.yy) ||
                !std::isfinite(k.xy) || !(std::abs(k.xy) < std::sqrt(k.xx) * std::sqrt(k.yy)))
                return "triangle " + std::to_string(i) + " has no valid conductivity matrix";
        }
        return std::nullopt;
    }

    void AppendMatrixValues(std::vector<double>& values) const override {
        values.insert(values.end(), conductivity_.begin(), conductivity_.end());
        for (const ConductivityTensor& k : tensor_) values.insert(values.end(), {k.xx, k.xy, k.yy});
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
        for (const ConductivityTensor& k : tensor_) {
            include(std::clamp(std::ilogb(k.xx), -(1 << 20), 1 << 20));
            include(std::clamp(std::ilogb(k.yy), -(1 << 20), 1 << 20));
        }
    }
    bool FitsUnit(int matrixExponent) const override {
        for (const ConductivityTensor& k : tensor_)
            if (!IsNormal(std::ldexp(k.xx, -matrixExponent)) ||
                !IsNormal(std::ldexp(k.yy, -matrixExponent)))
                return false;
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
        double xx, xy = 0, yy;
        if (!tensor_.empty() && !tensor_[t].Isotropic()) {
            const ConductivityTensor& k = tensor_[t];
            xx = units.Coefficient(k.xx), xy = units.Coefficient(k.xy), yy = units.Coefficient(k.yy);
        } else {
            xx = yy = units.Coefficient(conductivity_[t]);
        }
        const double scale = 1 / (2 * std::abs(doubleArea));
        if (points.Order() == 2) {
            AddQuadratic(gx, gy, xx, xy, yy, scale, entries);
            return;
        }
        if (!tensor_.empty() && !tensor_[t].Isotropic()) {
            // grad(phi_i) . K grad(phi_j) * area.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    entries.matrix[i][j] += scale * (gx[i] * (xx * gx[j] + xy * gy[j]) +
                                                     gy[i] * (xy * gx[j] + yy * gy[j]));
            return;
        }
        // k * area * grad(phi_i) . grad(phi_j).
        const double isotropic = units.Coefficient(conductivity_[t]) / (2 * std::abs(doubleArea));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                entries.matrix[i][j] += isotropic * (gx[i] * gx[j] + gy[i] * gy[j]);
    }

  private:
    // Six-node triangle: with L the barycentric coordinates, the corners'
    // functions L_i (2 L_i - 1) and the sides' 4 L_i L_j. The products of
    // their gradients are quadratic, so the rule of the sides' middles
    // (weight area / 3 each) integrates them exactly.
    static void AddQuadratic(const double (&gx)[3], const double (&gy)[3], double xx, double xy,
                             double yy, double scale, TriangleEntries& entries) {
        static constexpr int kSideStart[3] = {0, 1, 2}, kSideEnd[3] = {1, 2, 0};
        for (int q = 0; q < 3; ++q) {
            double lambda[3] = {0, 0, 0};
            lambda[kSideStart[q]] = lambda[kSideEnd[q]] = 0.5;
            double dx[6], dy[6];  // gradients times twice the signed area
            for (int i = 0; i < 3; ++i) {
                dx[i] = (4 * lambda[i] - 1) * gx[i];
                dy[i] = (4 * lambda[i] - 1) * gy[i];
            }
            for (int s = 0; s < 3; ++s) {
                const int i = kSideStart[s], j = kSideEnd[s];
                dx[3 + s] = 4 * (lambda[i] * gx[j] + lambda[j] * gx[i]);
                dy[3 + s] = 4 * (lambda[i] * gy[j] + lambda[j] * gy[i]);
            }
            // (2A)^-2 * area / 3 = scale / 3.
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j)
                    entries.matrix[i][j] += scale / 3 *
                                            (dx[i] * (xx * dx[j] + xy * dy[j]) +
                                             dy[i] * (xy * dx[j] + yy * dy[j]));
        }
    }

    const std::vector<double>& conductivity_;        // per triangle
    const std::vector<ConductivityTensor>& tensor_;  // per triangle, or empty
};

}  // namespace

std::unique_ptr<HeatTerm> MakeBlockConductivity(const HeatProblem& problem) {
    return std::make_unique<BlockConductivity>(problem.conductivity, problem.conductivityTensor);
}

}  // namespace veltrex
