// The phases of the grid task's first click, through the automation objects
// as the window calls them, on the demo plate (structured or with its grid
// points moved at random), each timed inside the click: the first step (read
// and check the model, the rest of the step; the point index is built on a
// thread of its own beside it, and the click waits only for what is left of
// it), the second step (the heat problem, assembly and checks, hand-over to
// the solver program, start of its processes, scatter, hierarchy, solve,
// flux recovery) and the 121 grid points, with the ranks, iterations and true
// residual of the solve and the peaks of this process and of the solver
// processes. The last line, "phases: name=value ...", is for
// bench/veltrex/gridtask.sh.
//
// ORDER 2 solves the plate with six-node triangles ("order 2" in the problem
// file).
//
// Usage: grid_task_phases [NODES [JITTER [ORDER]]]   (VELTREX_RANKS, VELTREX_ITERATIVE_FROM,
//   BENCH_MODEL apply)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "automation/Automation.h"
#include "bench/common/DemoPlate.h"
#include "veltrex/ConductionSolver.h"
#include "veltrex/MultigridSolve.h"
#include "veltrex/Parallel.h"
#include "veltrex/Problem.h"
#include "veltrex/ProblemState.h"
#include "veltrex/StandIn.h"

namespace {

using bench::Clock;
using bench::SecondsSince;

}  // namespace

int main(int argc, char** argv) {
    using namespace automation;
    const long nodes = argc > 1 ? std::atol(argv[1]) : 1000000;
    const double jitter = argc > 2 ? std::atof(argv[2]) : 0;
    const int order = argc > 3 ? std::atoi(argv[3]) : 1;
    if (order != 1 && order != 2) {
        std::fprintf(stderr, "grid_task_phases: the order is 1 or 2\n");
        return 2;
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("grid-task-phases-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const long long written = bench::WriteDemoPlate(folder.string(), nodes, jitter);
    if (written < 0) return 1;
    if (order == 2) std::ofstream(folder / "teplo1.pbm", std::ios::app) << "order 2\n";
    ::setenv("VELTREX_PROBLEMS", folder.c_str(), 1);

    veltrex::RegisterStandIn();
    auto application = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
    auto problem = QueryInterface<SolverProblem>(application->Problems()->Item("teplo1.pbm"));
    const auto clickStart = Clock::now();
    // The window sets "Corner" to 0.2 before it solves.
    auto items = QueryInterface<SolverModel>(problem->GetModel())->Items();
    items->BeginChange(0);
    items->Item("Corner", "0", "0")->SetValue(0.2);
    items->EndChange(0, 0);
    auto start = Clock::now();
    problem->RunFirstStep(0);
    const double firstStep = SecondsSince(start);
    start = Clock::now();
    problem->RunSecondStep();
    const double secondStep = SecondsSince(start);
    const auto& state = std::dynamic_pointer_cast<veltrex::Problem>(problem)->State();
    if (!problem->Results()) {
        std::printf("not solved: %s\n", state.UnsolvableReason().c_str());
        std::filesystem::remove_all(folder);
        return 1;
    }
    auto results = QueryInterface<SolverResult>(problem->Results());
    start = Clock::now();
    double checksum = 0;
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i) {
            auto values = results->LocalValues(application->MakePoint(0.2 * i, 0.1 * j));
            checksum += values->ScalarValue() + values->VectorValue()->X();
        }
    const double points = SecondsSince(start);
    const double click = SecondsSince(clickStart);

    const veltrex::ProblemState::StepTimes& times = state.LastStepTimes();
    const veltrex::IndexedMesh& indexed = *state.GetIndexedMesh();
    const veltrex::Mesh& mesh = indexed.GetMesh();
    const veltrex::ConductionSolver* solver = state.Solver();
    const veltrex::MultigridSolve* multigrid = solver ? solver->LastMultigrid() : nullptr;
    veltrex::MultigridSolve::Report report;
    if (multigrid) report = multigrid->LastReport();
    const long solverPeak = bench::DescendantsPeakKilobytes();
    const double inSolver = report.handOver + report.start + report.scatter + report.setup +
                            report.solve + report.roughSeconds;
    const double assembly = times.solve - inSolver;

    std::printf(
        "plate: %d nodes, %d triangles, jitter %.2f%s, order %d; package threads: %d cores "
        "usable\n",
        mesh.tables.numNodes, mesh.tables.numTriangles, jitter,
        written == 0 ? " (BENCH_MODEL)" : "", order, veltrex::UsableCores());
    std::printf(
        "solver: %s, ranks %d (1 thread each), iterations %d, true residual %.2e, backward error "
        "%.2e\n",
        multigrid ? "multigrid" : "direct", report.ranks, report.iterations, report.residual,
        report.backwardError);
    std::printf("first click (first step, second step, 121 points): %.3f s\n", click);
    std::printf(
        "  first step %.3f s: read and checks %.3f s, rest %.3f s; point index %.3f s on its own "
        "thread, of which the click waited %.3f s\n",
        firstStep, times.read, times.rest, indexed.IndexSeconds(), indexed.WaitSeconds());
    std::printf(
        "  second step %.3f s: heat problem %.3f s, assembly and checks %.3f s, hand-over %.3f s, "
        "start %.3f s, scatter %.3f s, setup %.3f s, solve %.3f s, flux recovery %.3f s\n",
        secondStep, times.problem, assembly, report.handOver, report.start, report.scatter,
        report.setup, report.solve + report.roughSeconds, times.solution);
    if (solver) {
        const veltrex::ConductionSolver::Phases& in = solver->LastPhases();
        std::printf(
            "  assembly and checks: parts held %.3f s, pattern %.3f s, matrix %.3f s (scaling "
            "%.3f s), condition bound %.3f s, solver choice %.3f s, load %.3f s, temperatures "
            "%.3f s; around the solver program, besides its solves: %.3f s (rough solves of the "
            "probes and corrections: %d, %d iterations, %.3f s, counted in the solve)\n",
            in.solvable, in.pattern, in.assemble - in.scale, in.scale, in.conditionBound, in.choose,
            in.load, in.recover,
            in.prepare + in.solve - report.handOver - report.start - report.scatter - report.setup -
                report.solve - report.roughSeconds,
            report.roughSolves, report.roughIterations, report.roughSeconds);
        std::printf(
            "  solver: prepare %.3f s (factor or hierarchy, and the condition estimate's %d "
            "probes), solve %.3f s (with the verdict's checks); largest positive coupling %.3f\n",
            in.prepare, solver->LastConditionSolves(), in.solve, solver->LargestCoupling());
    }
    if (solver)
        std::printf(
            "  verdict: %s check, error bound %.2e, condition estimate %.2e, %d refinements\n",
            solver->LastCheck(), solver->LastErrorBound(), solver->LastConditionEstimate(),
            solver->LastRefinements());
    if (multigrid)
        std::printf(
            "  hierarchy: %.3f s of the setup, %d levels, coarsest %ld rows, complexity %.2f "
            "(%s)\n",
            report.hierarchy, report.levels, report.coarsestRows, report.complexity,
            report.amg.c_str());
    std::printf("  121 points %.4f s\n", points);
    const double peak = static_cast<double>(bench::PeakResidentKilobytes()) / 1024;
    const double ranksPeak = static_cast<double>(solverPeak) / 1024;
    std::printf(
        "peak: this process %.0f MB, solver processes %.0f MB (sum of ranks; checksum %g)\n", peak,
        ranksPeak, checksum);
    std::printf(
        "phases: order=%d prepare=%.3f probes=%d verify=%.3f refinements=%d nodes=%d solver=%s "
        "ranks=%d "
        "iterations=%d residual=%.2e read=%.3f "
        "index=%.3f index_wait=%.3f rest=%.3f problem=%.3f assembly=%.3f handover=%.3f "
        "start=%.3f scatter=%.3f setup=%.3f solve=%.3f recovery=%.3f points=%.4f click=%.3f "
        "peak_mb=%.0f ranks_peak_mb=%.0f rough=%.3f rough_solves=%d\n",
        order, solver ? solver->LastPhases().prepare : 0,
        solver ? solver->LastConditionSolves() : 0, solver ? solver->LastPhases().solve : 0,
        solver ? solver->LastRefinements() : 0, mesh.tables.numNodes,
        multigrid ? "multigrid" : "direct", report.ranks, report.iterations, report.residual,
        times.read, indexed.IndexSeconds(), indexed.WaitSeconds(), times.rest, times.problem,
        assembly, report.handOver, report.start, report.scatter, report.setup, report.solve,
        times.solution, points, click, peak, ranksPeak, report.roughSeconds, report.roughSolves);
    std::filesystem::remove_all(folder);
    return 0;
}
