// Fixed temperatures at points. The points are no unknowns (veltrex/engine/
// Unknowns.h); the assembly moves their share of every element matrix to the
// load. The term holds the parts of the mesh they lie on and bounds the
// loads they make.
#include <cmath>

#include "veltrex/terms/Terms.h"

namespace veltrex {

namespace {

class FixedTemperature final : public HeatTerm {
  public:
    explicit FixedTemperature(const std::vector<double>& fixed) : fixed_(fixed) {}
    const char* Name() const override { return "fixed temperature"; }

    void CheckFitsMesh(const MeshPoints& points) const override {
        if (fixed_.size() != static_cast<std::size_t>(points.Count()))
            throw std::invalid_argument("the fixed temperatures do not fit the mesh");
    }

    void MarkHeld(const MeshPoints& points, const PartOfPoint& partOf,
                  std::vector<char>& held) const override {
        for (std::int32_t point = 0; point < points.Count(); ++point)
            if (points.OnTriangle(point) && !std::isnan(fixed_[point])) held[partOf(point)] = 1;
    }

    long double LargestLoad(const Mesh&, int largestExponent) const override {
        long double bound = 0;
        for (double t : fixed_)
            if (!std::isnan(t))
                bound = std::max(bound, std::ldexp(std::fabs((long double)t), largestExponent));
        return bound;
    }

  private:
    const std::vector<double>& fixed_;  // per point, NaN where free
};

}  // namespace

std::unique_ptr<HeatTerm> MakeFixedTemperature(const HeatProblem& problem) {
    return std::make_unique<FixedTemperature>(problem.fixedTemperature);
}

}  // namespace veltrex
