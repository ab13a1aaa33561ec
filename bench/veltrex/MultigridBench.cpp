// The multigrid solve of the demo problem on a plate, structured or with its
// grid points moved at random, for numbers of ranks and multigrid settings
// side by side, with the direct factor in the same run: iterations, true
// residual, and each phase (assembly in the package, hand-over, start of the
// processes, scatter, hierarchy, solve), the package's and the ranks' peaks.
//
// Usage: multigrid_bench NODES JITTER RANKS[,RANKS...] [SETTINGS...]
//   RANKS: 0 for the package's own count (the cores free, the rows);
//   SETTINGS: VELTREX_AMG strings of the solver program ("coarsen=8,interp=6"),
//   "default" for its own choice, "direct" for the direct factor.
// Each row gives the load average of the last minute when it started, the
// hierarchy's levels and the rows of its coarsest level.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/DemoPlate.h"
#include "bench/common/PlateProblem.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/ConductionSolver.h"
#include "veltrex/LabelBinding.h"
#include "veltrex/Mesh.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/Parallel.h"
#include "veltrex/ProblemFile.h"

namespace {

using bench::Clock;
using bench::SecondsSince;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "Usage: multigrid_bench NODES JITTER RANKS[,RANKS...] [SETTINGS...]\n");
        return 2;
    }
    const long nodes = std::atol(argv[1]);
    const double jitter = std::atof(argv[2]);
    std::vector<int> rankCounts;
    {
        std::stringstream list(argv[3]);
        for (std::string item; std::getline(list, item, ',');)
            rankCounts.push_back(std::stoi(item));
    }
    std::vector<std::string> settings;
    for (int i = 4; i < argc; ++i) settings.push_back(argv[i]);
    if (settings.empty()) settings.push_back("default");

    const auto folder =
        std::filesystem::temp_directory_path() / ("multigrid-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    modelgen::ModelShape base = bench::DemoPlateShape();
    base.sideLabels[modelgen::kBottom].reset();
    base.jitter = jitter;
    const modelgen::ModelShape shape = modelgen::ShapeForNodeCount(nodes, base);
    modelgen::WriteModelFile(shape, (folder / "plate.mod").string());
    auto start = Clock::now();
    auto mesh =
        std::make_shared<const veltrex::Mesh>(veltrex::ReadMesh((folder / "plate.mod").string()));
    const double read = SecondsSince(start);
    std::filesystem::remove_all(folder);

    veltrex::HeatProblem problem;
    if (auto reason = bench::MakePlateProblem(mesh, problem)) {
        std::printf("no problem: %s\n", reason->c_str());
        return 1;
    }
    std::printf("plate: %d nodes, %d triangles, jitter %.2f; read %.3f s; %d usable cores\n",
                mesh->tables.numNodes, mesh->tables.numTriangles, jitter, read,
                veltrex::UsableCores());
    std::printf("%-44s %5s %4s %5s %5s %9s %7s %7s %7s %7s %7s %7s %7s %7s %3s %6s %5s %8s %8s\n",
                "settings", "load", "free", "ranks", "iter", "residual", "total", "assem", "hand",
                "start", "scatter", "setup", "hier", "solve", "lev", "coarse", "cplx", "own MB",
                "ranks MB");
    std::vector<double> reference;
    for (const std::string& setting : settings) {
        for (int ranks : rankCounts) {
            const bool direct = setting == "direct";
            if (direct && ranks != rankCounts.front()) continue;
            // The solver program reads its settings from the environment it
            // inherits: this is a measurement, not the package.
            if (setting == "default" || direct)
                ::unsetenv("VELTREX_AMG");
            else
                ::setenv("VELTREX_AMG", setting.c_str(), 1);
            if (ranks > 0)
                ::setenv("VELTREX_RANKS", std::to_string(ranks).c_str(), 1);
            else
                ::unsetenv("VELTREX_RANKS");
            double load = 0;
            if (FILE* average = std::fopen("/proc/loadavg", "r")) {
                if (std::fscanf(average, "%lf", &load) != 1) load = 0;
                std::fclose(average);
            }
            veltrex::ConductionSolver solver(mesh);
            solver.SetIterativeFrom(direct ? std::numeric_limits<std::int64_t>::max() : 0);
            start = Clock::now();
            const veltrex::ConductionSolver::Outcome outcome = solver.Solve(problem);
            const double total = SecondsSince(start);
            double difference = 0;
            if (outcome.solved) {
                if (reference.empty()) reference = outcome.temperature;
                for (std::size_t i = 0; i < reference.size(); ++i)
                    if (std::isfinite(reference[i]))
                        difference =
                            std::max(difference, std::abs(reference[i] - outcome.temperature[i]));
            }
            const veltrex::MultigridSolve* multigrid = solver.LastMultigrid();
            veltrex::MultigridSolve::Report report;
            if (multigrid) report = multigrid->LastReport();
            const double inSolver =
                report.handOver + report.start + report.scatter + report.setup + report.solve;
            std::printf(
                "%-44s %5.1f %4d %5d %5d %9.2e %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %3d "
                "%6ld %5.2f %8.0f %8.0f%s%s%s\n",
                direct ? "direct (CHOLMOD, this process)" : setting.substr(0, 44).c_str(), load,
                report.freeCores, direct ? 1 : report.ranks, report.iterations, report.residual,
                total, total - inSolver, report.handOver, report.start, report.scatter,
                report.setup, report.hierarchy, report.solve, report.levels, report.coarsestRows,
                report.complexity, static_cast<double>(bench::PeakResidentKilobytes()) / 1024,
                static_cast<double>(report.solverPeakKilobytes) / 1024,
                solver.LastFallBack() ? "  FELL BACK" : "",
                outcome.solved ? "" : ("  NOT SOLVED: " + outcome.reason).c_str(),
                difference > 1e-8 ? ("  differs by " + std::to_string(difference)).c_str() : "");
            std::fflush(stdout);
        }
    }
    return 0;
}
