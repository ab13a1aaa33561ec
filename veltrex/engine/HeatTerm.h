#pragma once
// One term of the heat problem (the conductivity of the blocks, their
// source, fixed temperatures, a flux or convection on edges, ...) as the
// stages of the engine see it. A term gives its share of every stage: the
// checks before the assembly (its data, the parts of the mesh it holds),
// the pattern (couplings beyond the triangles' sides), the units of the
// scaling (the magnitudes of its coefficients and loads), and its entries of
// the element matrices and loads. A new term is one class behind this
// interface, made in MakeTerms (veltrex/engine/Terms.cpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "veltrex/engine/Unknowns.h"

namespace veltrex {

// The units the scaling chose: a matrix coefficient c enters the matrix as
// c * 2^-matrixExponent, a heat load (per unit thickness) q as
// q * 2^sourceExponent and a temperature T as T * 2^-loadExponent.
struct TermUnits {
    int matrixExponent = 0;
    int loadExponent = 0;
    int sourceExponent = 0;  // -matrixExponent - loadExponent
    double Coefficient(double value) const;
    double Source(double value) const;
    double Temperature(double value) const;
};

// The entries of one triangle, in the order of its points.
struct TriangleEntries {
    double matrix[MeshPoints::kPointsPerTriangle][MeshPoints::kPointsPerTriangle] = {};
    double load[MeshPoints::kPointsPerTriangle] = {};
};

// The entries of an element on the boundary or at a point: a segment
// between two points, or one point alone.
struct BoundaryEntries {
    int count = 2;  // points: 2 for a segment, 1 for a point
    std::int32_t points[2] = {-1, -1};
    bool hasMatrix = false;
    double matrix[2][2] = {};
    double load[2] = {};
};

// The mesh's connected parts, as the solvability check finds them.
using PartOfPoint = std::function<std::int32_t(std::int32_t point)>;

class HeatTerm {
  public:
    virtual ~HeatTerm() = default;
    virtual const char* Name() const = 0;

    // Checks. Throws std::invalid_argument when the term's data does not fit
    // the mesh (a fault of the caller, not of the problem): an index out of
    // range, a list of the wrong length.
    virtual void CheckFitsMesh(const MeshPoints&) const {}
    // Why the term's data cannot be solved (none when it can).
    virtual std::optional<std::string> Check(const MeshPoints&) const { return std::nullopt; }
    // Marks held[part] for the parts whose temperature the term determines.
    virtual void MarkHeld(const MeshPoints&, const PartOfPoint&, std::vector<char>&) const {}

    // Pattern. The pairs of points the term couples beyond the triangles'
    // sides, always in the same order for the same data.
    virtual void ForEachCoupling(const std::function<void(std::int32_t, std::int32_t)>&) const {}
    // The values its matrix entries are made of, to tell when a matrix can
    // be reused.
    virtual void AppendMatrixValues(std::vector<double>&) const {}

    // Scaling. The binary exponents of its matrix coefficients, times the
    // mesh's size where they act along a length.
    virtual void MatrixExponents(const Mesh&, const std::function<void(int)>&) const {}
    // Whether every coefficient stays a normal number in the matrix's unit.
    virtual bool FitsUnit(int /*matrixExponent*/) const { return true; }
    // A bound of the largest load it can give, in the matrix's unit times
    // 2^matrixExponent (temperatures enter times 2^largestExponent).
    virtual long double LargestLoad(const Mesh&, int /*largestExponent*/) const { return 0; }

    // Assembly. Which kinds of entries the term has.
    virtual bool HasTriangleMatrix() const { return false; }
    virtual bool HasTriangleLoad() const { return false; }
    virtual bool HasBoundary() const { return false; }
    // Adds the triangle's entries in the given units.
    virtual void AddTriangleMatrix(const MeshPoints&, const TermUnits&, std::int32_t,
                                   TriangleEntries&) const {}
    virtual void AddTriangleLoad(const MeshPoints&, const TermUnits&, std::int32_t,
                                 TriangleEntries&) const {}
    // Every boundary or point element of the term, in a fixed order.
    virtual void ForEachBoundary(const MeshPoints&, const TermUnits&,
                                 const std::function<void(const BoundaryEntries&)>&) const {}
};

}  // namespace veltrex
