#pragma once
// Work spread over the cores the process may use, in contiguous ranges so
// that every result is made exactly as one thread would make it.

#include <cstdint>
#include <functional>

namespace veltrex {

// The cores this process may run on (its affinity mask), at least 1.
int UsableCores();

// Runs work(begin, end) on the ranges of [0, count) split into at most
// threads parts of at least smallestPart each, each on a thread of its own
// (the first on the caller's), and returns when all have ended. An
// exception of a part is raised again here, after all have ended.
void ParallelFor(std::int64_t count, int threads,
                 const std::function<void(std::int64_t begin, std::int64_t end)>& work,
                 std::int64_t smallestPart = 4096);

}  // namespace veltrex
