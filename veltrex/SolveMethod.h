#pragma once
// How a linear system was solved; a header of its own so that the heat
// solver's users need not see the solvers.

namespace veltrex {

enum class SolveMethod { kNone, kDirect, kIterative };

}  // namespace veltrex
