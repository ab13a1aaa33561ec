// Convection on boundary segments, -k dT/dn = h (T - ambient): the segment's
// mass matrix h * length / 6 * [2 1; 1 2] and the load h * ambient *
// length / 2 at each end.
#include <cmath>

#include "veltrex/terms/Terms.h"

namespace veltrex {

namespace {

// Every method walks the same segment list. CheckFitsMesh has to accept it first, since
// ForEachBoundary indexes the nodes unchecked.
class EdgeConvection final : public HeatTerm {
  public:
    explicit EdgeConvection(const std::vector<ConvectionSegment>& segments) : segments_(segments) {}
    const char* Name() const override { return "edge convection"; }

    void CheckFitsMesh(const MeshPoints& points) const override {
        for (const ConvectionSegment& segment : segments_) {
            CheckEndsOnTriangles(points, segment.nodes, 2, "a segment");
            // Written as a negated comparison so that NaN is refused too; zero, negative and
            // infinite coefficients also throw.
            if (!(segment.coefficient > 0) || !std::isfinite(segment.coefficient))
                throw std::invalid_argument(
                    "a convection segment has no finite coefficient above 0");
        }
    }

    // Convection ties the temperature to the ambient one, so the part it touches has a definite
    // level. Marking the first end's part relies on both ends lying in the same part.
    void MarkHeld(const MeshPoints&, const PartOfPoint& partOf,
                  std::vector<char>& held) const override {
        for (const ConvectionSegment& segment : segments_) held[partOf(segment.nodes[0])] = 1;
    }

    void ForEachCoupling(
        const std::function<void(std::int32_t, std::int32_t)>& visit) const override {
        for (const ConvectionSegment& segment : segments_)
            visit(segment.nodes[0], segment.nodes[1]);
    }
    void AppendMatrixValues(std::vector<double>& values) const override {
        for (const ConvectionSegment& segment : segments_) values.push_back(segment.coefficient);
    }

    // The exponents are added instead of multiplying the numbers, which cannot overflow a double.
    // The sum is the product's exponent or one less: coefficient 3 and size 3 give 1 + 1 = 2,
    // while 9 has exponent 3.
    void MatrixExponents(const Mesh& mesh, const std::function<void(int)>& include) const override {
        const int sizeExponent = std::ilogb(mesh.Size());
        for (const ConvectionSegment& segment : segments_)
            include(std::ilogb(segment.coefficient) + sizeExponent);
    }
    // A coefficient that becomes zero, subnormal or infinite in this unit would lose precision in
    // TermUnits::Coefficient, which does the same scaling.
    bool FitsUnit(int matrixExponent) const override {
        for (const ConvectionSegment& segment : segments_)
            if (!IsNormal(std::ldexp(segment.coefficient, -matrixExponent))) return false;
        return true;
    }
    // The largest single segment counts, not the sum, and in the problem's own units, before any
    // scaling by TermUnits.
    long double LargestLoad(const Mesh& mesh, int) const override {
        const long double size = mesh.Size();
        long double bound = 0;
        for (const ConvectionSegment& segment : segments_)
            bound = std::max(bound, (long double)segment.coefficient * size *
                                        std::fabs((long double)segment.ambient));
        return bound;
    }

    bool HasBoundary() const override { return true; }
    void ForEachBoundary(const MeshPoints& points, const TermUnits& units,
                         const std::function<void(const BoundaryEntries&)>& visit) const override {
        const meshdump::MeshNode* nodes = points.GetMesh().tables.nodes.get();
        for (const ConvectionSegment& segment : segments_) {
            BoundaryEntries entries;
            entries.points[0] = segment.nodes[0];
            entries.points[1] = segment.nodes[1];
            const double length = SegmentLength(nodes, segment.nodes);
            const double coefficient = units.Coefficient(segment.coefficient);
            // With scaled coefficient 3, length 2 and scaled ambient 10, w is 1, the rows are [2
            // 1] and [1 2], and each load is 30. Each row sums to 3, and 3 * 10 = 30, so a body at
            // ambient temperature exchanges no heat.
            const double w = coefficient * length / 6;
            entries.hasMatrix = true;
            entries.matrix[0][0] = entries.matrix[1][1] = 2 * w;
            entries.matrix[0][1] = entries.matrix[1][0] = w;
            // The load carries both scalings, the coefficient's and the temperature's.
            entries.load[0] = entries.load[1] =
                coefficient * units.Temperature(segment.ambient) * length / 2;
            visit(entries);
        }
    }

  private:
    const std::vector<ConvectionSegment>& segments_;
};

}  // namespace

std::unique_ptr<HeatTerm> MakeEdgeConvection(const HeatProblem& problem) {
    return std::make_unique<EdgeConvection>(problem.convectionSegments);
}

}  // namespace veltrex
