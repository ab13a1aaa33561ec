#pragma once
// The scaling: units that keep every number of the system far inside the
// range of doubles, all of them powers of two, which change no bit of what
// the direct factor computes.
//  - the matrix's unit: a power of two halfway between the smallest and the
//    largest of the terms' coefficients (ChooseMatrixUnit, before the
//    assembly);
//  - both sides scaled by a power of two per row to a diagonal in [1, 4)
//    (ScaleToUnitDiagonal, after it), or for multigrid the same matrix
//    scaled by one power of two throughout (ScaleForMultigrid);
//  - the load's unit: a power of two of its largest possible term
//    (ChooseLoadUnit before the load's assembly, ScaleLoad after it).

#include <optional>
#include <string>

#include "veltrex/engine/Assembly.h"
#include "veltrex/engine/EngineLimits.h"

namespace veltrex {

// Sets matrixExponent and largestExponent; the reason when the terms'
// coefficients span too much to be held in one matrix.
std::optional<std::string> ChooseMatrixUnit(const Mesh& mesh, const TermList& terms,
                                            LinearSystem& system);

// Scales the assembled matrix to a unit diagonal and measures it (its
// largest coupling, diagonal spread, largest diagonal, norm); the reason
// when a diagonal left the range of numbers.
std::optional<std::string> ScaleToUnitDiagonal(int threads, LinearSystem& system);

void ChooseLoadUnit(const Mesh& mesh, const TermList& terms, LinearSystem& system);
// The assembled load to the scaled rows; the reason when it overflowed.
std::optional<std::string> ScaleLoad(LinearSystem& system);

void ScaleForMultigrid(LinearSystem& system, int threads);
void UndoMultigridScale(LinearSystem& system);

}  // namespace veltrex
