/*
 * Finds how many cores may be used and runs a function over contiguous ranges on several threads.
 * ParallelFor gives each part a number, from which its range and its error slot follow, so the
 * parts need no lock between them.
 */
#include "veltrex/Parallel.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace veltrex {

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the number is unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void ParallelFor(std::int64_t count, int threads,
                 const std::function<void(std::int64_t begin, std::int64_t end)>& work,
                 std::int64_t smallestPart) {
    // A count of 10000 with parts of at least 4096 gives 2 parts, 0 to 5000 and 5000 to 10000.
    const std::int64_t parts = std::clamp<std::int64_t>(
        count / std::max<std::int64_t>(1, smallestPart), 1, std::max(1, threads));
    if (parts == 1) {
        if (count > 0) work(0, count);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    auto run = [&](std::int64_t part) {
        try {
            work(count * part / parts, count * (part + 1) / parts);
        } catch (...) {
            // An exception that left a thread's function would end the process.
            errors[static_cast<std::size_t>(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(parts - 1));
    try {
        for (std::int64_t part = 1; part < parts; ++part) helpers.emplace_back(run, part);
    } catch (...) {
        // No thread to be had: the rest on this one.
        for (std::int64_t part = static_cast<std::int64_t>(helpers.size()) + 1; part < parts;
             ++part)
            run(part);
    }
    run(0);
    for (std::thread& helper : helpers) helper.join();
    // When several parts fail, the lowest part's exception is the one raised.
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace veltrex
