#pragma once
// Damaged copies of an MSH file, for the checks that modelgen refuses what
// gmsh's reader cannot take, whatever gmsh does with it. The mutants follow
// from the seed alone: the same seed gives the same files everywhere.

#include <cstdint>
#include <string>

namespace modelcheck {

// One mutant of `msh` (text or binary MSH 4.1): a number in a section turned
// into another (-3, 0, -1, 2^31, a huge one, a neighbour), a 64-bit word of a
// binary section zeroed or set huge, bytes flipped, a line dropped or doubled,
// or the file cut short. `what`, when given, says which.
std::string MutateMsh(const std::string& msh, std::uint64_t seed, std::string* what = nullptr);

}  // namespace modelcheck
