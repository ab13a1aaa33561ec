// What the benchmarks share: the clock of their phases, the demo plate of the
// program's two tasks at a size of their choosing, its problem file, and the
// peak memory of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/modelgen/ModelGenerator.h"

namespace bench {

using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The demo problem on the plate of DemoPlateShape, written as "plate.mod".
inline constexpr const char* kPlateProblem =
    "model plate.mod\n"
    "block Plate conductivity 1 source 2\n"
    "edge Left temperature 0\n"
    "edge Right convection 5 0\n"
    "edge Top flux -0.5\n"
    "vertex Corner temperature 1\n";

// The plate [0, 2] x [0, 1] with the labels the demo problem names: the
// block "Plate", the sides "Bottom", "Right", "Top" and "Left", and the top
// right corner "Corner", which the window sets.
modelgen::ModelShape DemoPlateShape();

// Writes into folder the demo plate of about targetNodes nodes as
// "Teplo1_1.mod" and the demo problem as "teplo1.pbm"; gives the plate's
// number of nodes, or -1 when a file could not be written. jitter moves the
// grid points at random by up to that share of a cell (modelgen --jitter).
// BENCH_MODEL=FILE takes that model file instead, and gives 0; with it
// BENCH_PROBLEM=FILE takes that problem file instead of the demo problem.
long long WriteDemoPlate(const std::string& folder, std::int64_t targetNodes, double jitter = 0);

// The largest resident memory of this process so far in kilobytes (VmHWM),
// or -1 where the system does not tell it.
long PeakResidentKilobytes();

// The sum of the largest resident memory of this process's descendants that
// are still running (the solver processes), in kilobytes.
long DescendantsPeakKilobytes();

}  // namespace bench
