#pragma once
// Independent pieces of work (the blocks of a model, ranges of nodes) on a
// few threads. Each index is one task that writes only its own results, so
// the outcome is the same on any number of threads; the caller takes the
// results, errors included, in index order.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace modelgen {

// The threads modelgen's own steps use: the machine's, at most 8.
inline int WorkerThreads() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

// Runs task(i, worker) for every i in [0, count), worker in [0, threads): the
// thread's number, for scratch space of its own. The task must not throw.
template <typename Task>
void ParallelFor(std::size_t count, int threads, const Task& task) {
    const auto workers = static_cast<std::size_t>(std::clamp<std::size_t>(
        static_cast<std::size_t>(threads), 1, std::max<std::size_t>(count, 1)));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&](int worker) {
        for (std::size_t i = next++; i < count; i = next++) task(i, worker);
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(workers - 1);
        for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work, static_cast<int>(w));
    } catch (...) {
        // No more threads to be had: those running share the rest.
    }
    work(0);
    for (std::thread& t : pool) t.join();
}

}  // namespace modelgen
