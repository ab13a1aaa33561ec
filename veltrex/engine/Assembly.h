#pragma once
// The assembly: the pattern of the matrix over the unknowns, built once for
// a mesh, its fixed points and the terms' couplings, and the matrix and load
// entries of every term in the units the scaling chose. Fixed points are
// eliminated: their share of each element moves to the load.
//
// The matrix and the load are made unknown by unknown, each one's sums over
// the triangles at its point in ascending order, then the boundary elements
// in the terms' order: the same sums in the same order as one pass over the
// triangles, whatever the number of threads and however the unknowns are
// split into ranges.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrex/engine/HeatTerm.h"
#include "veltrex/engine/LinearSystem.h"

namespace veltrex {

using TermList = std::vector<std::unique_ptr<HeatTerm>>;

// Whether the system's pattern is the one the fixed points and the terms'
// couplings give.
bool SamePattern(const LinearSystem& system, const MeshPoints& points,
                 const std::vector<double>& fixedTemperature, const TermList& terms);

// A new system with the pattern and no values; the reason when the mesh is
// too large for the matrix's indices.
std::optional<std::string> BuildPattern(const MeshPoints& points,
                                        const std::vector<double>& fixedTemperature,
                                        const TermList& terms, int threads,
                                        std::unique_ptr<LinearSystem>& system);

// The terms' matrix entries in 2^-system.matrixExponent (unscaled rows).
void AssembleMatrix(const MeshPoints& points, const TermList& terms, int threads,
                    LinearSystem& system);

// The terms' loads and the eliminated fixed points in the units of the
// system (unscaled rows); fixedTemperature per point, NaN where free.
void AssembleLoad(const MeshPoints& points, const std::vector<double>& fixedTemperature,
                  const TermList& terms, int threads, LinearSystem& system);

}  // namespace veltrex
