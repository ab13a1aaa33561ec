#pragma once
// Work spread over the cores the process may use, in contiguous ranges so
// that every result is made exactly as one thread would make it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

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

// Runs work(begin, end, shared) on the ranges of [0, count) split into at
// most threads parts of at least smallestPart each; shared tells whether
// the parts run at once, so that counters they have in common need atomic
// updates (CountUp, TakeNext), which one part alone spares.
template <typename Work>
void ParallelParts(std::int64_t count, int threads, Work&& work, std::int64_t smallestPart = 8192) {
    const std::int64_t parts = std::clamp<std::int64_t>(
        count / std::max<std::int64_t>(1, smallestPart), 1, std::max(1, threads));
    if (parts == 1) {
        if (count > 0) work(std::int64_t{0}, count, false);
        return;
    }
    ParallelFor(
        parts, static_cast<int>(parts),
        [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t part = first; part < end; ++part)
                work(count * part / parts, count * (part + 1) / parts, true);
        },
        1);
}

// Adds one to a counter, atomically when other parts update it too.
inline void CountUp(std::int64_t& counter, bool shared) {
    if (shared)
        std::atomic_ref<std::int64_t>(counter).fetch_add(1, std::memory_order_relaxed);
    else
        ++counter;
}

// The cursor's value, moved on by one; atomically when shared.
inline std::int64_t TakeNext(std::int64_t& cursor, bool shared) {
    if (shared)
        return std::atomic_ref<std::int64_t>(cursor).fetch_add(1, std::memory_order_relaxed);
    return cursor++;
}

// The largest of value(i) over [0, count) and start, on the threads: a
// maximum is the same in any order.
template <typename T, typename Value>
T ParallelMax(std::int64_t count, int threads, T start, Value&& value,
              std::int64_t smallestPart = 1 << 15) {
    T largest = start;
    std::mutex lock;
    ParallelFor(
        count, threads,
        [&](std::int64_t begin, std::int64_t end) {
            T here = start;
            for (std::int64_t i = begin; i < end; ++i) here = std::max(here, value(i));
            const std::lock_guard<std::mutex> hold(lock);
            largest = std::max(largest, here);
        },
        smallestPart);
    return largest;
}

// The smallest i in [0, count) for which found(i) holds, or -1: each of at
// most threads parts searches its own range up to its first find, so the
// answer is the one a single pass gives.
template <typename Found>
std::int64_t FirstWhere(std::int64_t count, int threads, Found&& found,
                        std::int64_t smallestPart = 4096) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::mutex lock;
    ParallelFor(
        count, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i)
                if (found(i)) {
                    const std::lock_guard<std::mutex> hold(lock);
                    first = std::min(first, i);
                    return;
                }
        },
        smallestPart);
    return first == std::numeric_limits<std::int64_t>::max() ? -1 : first;
}

}  // namespace veltrex
