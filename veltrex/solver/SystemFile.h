#pragma once
// The linear system that the package hands to the solver program: one file
// (in memory, or on disk for a run by hand) of a fixed header and six arrays,
// each starting at a multiple of 8 bytes.
//
//   header          SystemHeader
//   column starts   int64[rows + 1]   the lower triangle of the symmetric matrix
//   rows            int32[entries]    by columns, each column's rows sorted and
//   values          double[entries]   its diagonal first (entries: of the triangle)
//   load            double[rows]
//   solution        double[rows]      the first guess in, the answer out
//   unit scale      double[rows]      D: D A D is the system the package checks
//                                     answers on (its unit-diagonal form); read
//                                     only when the header says it is given,
//                                     else D_i is the power of two that takes
//                                     a_ii D_i^2 into [1, 4)
//
// The package writes the matrix before "setup" and the load and guess before
// "solve": the lower triangle as the package assembles it, so that handing it
// over is a copy. The solver program's ranks each read their band of rows
// of the whole matrix from it (rank 0 for ranks on other machines) and write
// the solution back. The commands and replies that go with
// it are in Protocol.h. Plain types only: no MPI, no hypre.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltrex::solverfile {

inline constexpr char kMagic[8] = {'V', 'X', 'S', 'Y', 'S', 'T', '0', '3'};

struct SystemHeader {
    char magic[8];
    std::int64_t rows;
    std::int64_t entries;
    double tolerance;  // of the true relative residual |b - Ax| / |b|
    std::int64_t maxIterations;
    std::int64_t scaleGiven;  // 1: the unit scale array holds D
    std::int64_t reserved[2];
};
static_assert(sizeof(SystemHeader) == 64);

inline constexpr std::int64_t Align8(std::int64_t bytes) { return (bytes + 7) / 8 * 8; }

struct Layout {
    std::int64_t columnStarts, rows, values, load, solution, scale, size;
};

// Offsets of the arrays; size -1 when the counts are negative or the file
// would not fit in 2^62 bytes.
inline Layout LayoutFor(std::int64_t rows, std::int64_t entries) {
    Layout layout{};
    constexpr std::int64_t kLargest = std::int64_t{1} << 58;
    if (rows < 0 || entries < 0 || rows > kLargest || entries > kLargest) {
        layout.size = -1;
        return layout;
    }
    layout.columnStarts = sizeof(SystemHeader);
    layout.rows = layout.columnStarts + 8 * (rows + 1);
    layout.values = layout.rows + Align8(4 * entries);
    layout.load = layout.values + 8 * entries;
    layout.solution = layout.load + 8 * rows;
    layout.scale = layout.solution + 8 * rows;
    layout.size = layout.scale + 8 * rows;
    return layout;
}

inline bool HasMagic(const SystemHeader& header) {
    return std::memcmp(header.magic, kMagic, sizeof kMagic) == 0;
}

}  // namespace veltrex::solverfile
