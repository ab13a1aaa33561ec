// The hard problems at full size, on each path in one run: four layers of
// conductivity 1 / 10^8 / 1 / 10^8 across a 2 x 1 plate (left T = 0, right
// T = 1, exact answer piecewise linear), a 2 x 3-block plate of
// conductivities 476 / 965 / 10^-7 with one side held (exact answer
// constant), and a strip of 900,000 x 1 squares (exact answer linear).
// Each is solved directly and by multigrid on 1, 3 and 4 ranks through the
// automation objects; printed are the verdict, its figures, the largest
// error at a node against the exact answer (over the range) and the phases.
//
// Usage: hard_problems_bench [CASE...]   (layered51k layered821k constant strip; default all)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "automation/Automation.h"
#include "testsupport/LayeredPlate.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/ConductionSolver.h"
#include "veltrex/Problem.h"
#include "veltrex/SolverPolicy.h"
#include "veltrex/StandIn.h"

namespace {

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

modelgen::ModelShape Plate(double width, double height, int blocksX, int blocksY, int cellsX,
                           int cellsY) {
    modelgen::ModelShape shape;
    shape.x1 = width;
    shape.y1 = height;
    shape.blocksX = blocksX;
    shape.blocksY = blocksY;
    shape.cellsX = cellsX;
    shape.cellsY = cellsY;
    shape.blockLabel = "Plate";
    shape.sideLabels[modelgen::kBottom] = "Bottom";
    shape.sideLabels[modelgen::kRight] = "Right";
    shape.sideLabels[modelgen::kTop] = "Top";
    shape.sideLabels[modelgen::kLeft] = "Left";
    return shape;
}

struct Case {
    const char* name;
    modelgen::ModelShape shape;
    const char* problem;
    std::function<double(double, double)> exact;
    double range;
};

Case Layered(const char* name, int cells) {
    modelgen::ModelShape shape = Plate(2, 1, 16, 8, cells, cells);
    for (const char* label : {"L1", "L2", "L3", "L4"})
        for (int i = 0; i < 4; ++i) shape.blockLabelList.push_back(label);
    return {name, shape,
            "block L1 conductivity 1\nblock L2 conductivity 1e8\nblock L3 conductivity 1\n"
            "block L4 conductivity 1e8\nedge Left temperature 0\nedge Right temperature 1\n",
            veltrex::testing::LayeredPlateExact, 1};
}

std::vector<Case> AllCases() {
    std::vector<Case> cases = {Layered("layered51k", 20), Layered("layered821k", 80)};
    // 2 x 3 blocks of material, each of 10 x 10 model blocks (a model block
    // holds at most 32,768 mesh edges): 541,501 nodes.
    modelgen::ModelShape constant = Plate(2, 3, 20, 30, 30, 30);
    // The left column of the poor conductor, held on its left side; the good
    // conductors on the right are held only through it.
    const char* const materials[2] = {"B1", "B2"};
    for (int row = 0; row < 30; ++row)
        for (int column = 0; column < 20; ++column)
            constant.blockLabelList.push_back(column < 10 ? "B3" : materials[(row / 10) % 2]);
    cases.push_back({"constant", constant,
                     "block B1 conductivity 476\nblock B2 conductivity 965\n"
                     "block B3 conductivity 1e-7\nedge Left temperature 7.25\n",
                     [](double, double) { return 7.25; }, 7.25});
    cases.push_back({"strip", Plate(900000, 1, 200, 1, 4500, 1),
                     "block Plate conductivity 3\nedge Left temperature 0\n"
                     "edge Right temperature 1\n",
                     [](double x, double) { return x / 900000; }, 1});
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted(argv + 1, argv + argc);
    const auto folder = std::filesystem::temp_directory_path() /
                        ("hard-problems-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("VELTREX_PROBLEMS", folder.c_str(), 1);
    veltrex::RegisterStandIn();
    for (const Case& c : AllCases()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end())
            continue;
        modelgen::WriteModelFile(c.shape, (folder / "hard.mod").string());
        std::ofstream(folder / "hard.pbm") << "model hard.mod\n" << c.problem;
        for (int ranks : {0, 1, 3, 4}) {
            if (ranks > 0) {
                ::setenv("VELTREX_ITERATIVE_FROM", "1", 1);
                ::setenv("VELTREX_RANKS", std::to_string(ranks).c_str(), 1);
            } else {
                ::setenv("VELTREX_ITERATIVE_FROM", "1000000000", 1);
            }
            auto application = automation::QueryInterface<automation::SolverApplication>(
                automation::CreateObject(automation::kApplicationClass));
            auto problem = automation::QueryInterface<automation::SolverProblem>(
                application->Problems()->Item("hard.pbm"));
            auto start = Clock::now();
            problem->RunFirstStep(0);
            const double first = SecondsSince(start);
            start = Clock::now();
            problem->RunSecondStep();
            const double second = SecondsSince(start);
            const auto& state = std::dynamic_pointer_cast<veltrex::Problem>(problem)->State();
            const veltrex::ConductionSolver& solver = *state.Solver();
            const auto solution = state.Results();
            double error = 0;
            std::int64_t nodes = 0;
            if (solution) {
                const auto& tables = solution->GetIndexedMesh().GetMesh().tables;
                nodes = tables.numNodes;
                for (int node = 0; node < tables.numNodes; ++node) {
                    const double t = solution->Temperature()[node];
                    if (std::isnan(t)) continue;
                    error = std::max(
                        error, std::abs(t - c.exact(tables.nodes[node].x, tables.nodes[node].y)) /
                                   c.range);
                }
            }
            const auto& phases = solver.LastPhases();
            std::printf(
                "%-12s %-10s %8lld nodes  %s  error %.2e  check %s bound %.2e  condition est "
                "%.3g (bound %.3g)  cw backward %.2e  %d refinements  %d iterations%s  first "
                "step %.2f s, second %.2f s (prepare %.2f, solve and verdict %.2f)\n",
                c.name, ranks ? (std::to_string(ranks) + " ranks").c_str() : "direct",
                static_cast<long long>(nodes), solution ? "SOLVED " : "REFUSED", error,
                solver.LastCheck(), solver.LastErrorBound(), solver.LastConditionEstimate(),
                solver.LastConditionBound(), solver.LastComponentwiseBackward(),
                solver.LastRefinements(), solver.LastIterations(),
                solver.LastFallBack() ? ("  FELL BACK: " + solver.LastFallBack().Text()).c_str()
                                      : "",
                first, second, phases.prepare, phases.solve);
            if (!solution) std::printf("    reason: %s\n", state.UnsolvableReason().c_str());
            std::fflush(stdout);
        }
        ::unsetenv("VELTREX_ITERATIVE_FROM");
        ::unsetenv("VELTREX_RANKS");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
