// Times the stand-in solver on a generated plate of about a million nodes:
// reading the mesh, building the point index, assembling and solving, solving
// again after a value change, and a million LocalValues queries through the
// automation interface. With "compare" it then solves the same problem once
// directly and once iteratively below the automation objects and gives the
// largest difference.
//
// Usage: veltrex_bench [NODES [QUERIES [compare]]]   (defaults 1000000 and 1000000)
// VELTREX_ITERATIVE_FROM=N solves models of N or more free nodes iteratively;
// BENCH_MODEL=FILE takes that model file, BENCH_BLAS_THREADS=N gives the
// direct factor N OpenBLAS threads.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "automation/Automation.h"
#include "bench/common/DemoPlate.h"
#include "bench/common/PlateProblem.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/CholeskySolve.h"
#include "veltrex/ConductionSolver.h"
#include "veltrex/FluxRecovery.h"
#include "veltrex/LabelBinding.h"
#include "veltrex/Parallel.h"
#include "veltrex/Problem.h"
#include "veltrex/ProblemFile.h"
#include "veltrex/StandIn.h"
#include "veltrex/TriangleLocator.h"

namespace {

using bench::Clock;
using bench::SecondsSince;

// The same problem solved directly and iteratively: times and the largest
// difference, relative to the largest temperature.
void CompareMethods(const std::shared_ptr<const veltrex::Mesh>& mesh) {
    veltrex::HeatProblem problem;
    if (auto reason = bench::MakePlateProblem(mesh, problem)) {
        std::printf("compare: %s\n", reason->c_str());
        return;
    }
    // Index 0 holds the direct answer and index 1 the iterative one. Each is the temperature of
    // the second solve, with the changed loads, because outcome is overwritten before it is moved
    // in here.
    std::vector<double> answers[2];
    for (int iterative = 0; iterative < 2; ++iterative) {
        veltrex::ConductionSolver solver(mesh);
        // The threshold selects the method: 0 asks for the iterative solver at any size, while the
        // largest 64-bit integer is a limit no model reaches, which leaves the direct factor.
        solver.SetIterativeFrom(iterative ? 0 : std::numeric_limits<std::int64_t>::max());
        auto start = Clock::now();
        veltrex::ConductionSolver::Outcome outcome = solver.Solve(problem);
        const double first = SecondsSince(start);
        // Taken before the second Solve, since LastIterations is read again afterwards for the
        // changed loads.
        const int firstIterations = solver.LastIterations();
        // New loads: more heat in the plate.
        veltrex::HeatProblem changed = problem;
        // Only the heat sources are scaled; mesh and conductivities stay as they were. Solving
        // again on the same solver object therefore times a change of loads alone.
        for (double& source : changed.source) source *= 1.5;
        start = Clock::now();
        outcome = solver.Solve(changed);
        const double again = SecondsSince(start);
        if (iterative)
            std::printf("compare, iterative: solve %.3f s (%d iterations), new loads %.3f s (%d)\n",
                        first, firstIterations, again, solver.LastIterations());
        else
            std::printf("compare, direct: solve %.3f s, new loads %.3f s, order %s\n", first, again,
                        solver.DirectOrder().c_str());
        if (!outcome.solved) std::printf("  not solved: %s\n", outcome.reason.c_str());
        answers[iterative] = std::move(outcome.temperature);
    }
    double largest = 0, difference = 0;
    for (std::size_t node = 0; node < answers[0].size(); ++node) {
        // The order of the arguments matters: std::max returns its first one when the comparison
        // is false, so a NaN at a node leaves the running maximum as it was. Swapped, a NaN would
        // replace the maximum found so far.
        largest = std::max(largest, std::abs(answers[0][node]));
        difference = std::max(difference, std::abs(answers[0][node] - answers[1][node]));
    }
    // The relative figure is the absolute one over the largest direct temperature: a difference of
    // 3e-9 with a largest temperature of 60 gives 5.0e-11.
    std::printf("compare: largest difference %.2e of largest temperature %.4g (%.1e relative)\n",
                difference, largest, difference / largest);
}

}  // namespace

// Runs in two passes over the same model file. The first times the mesh reader, the point index
// and the flux recovery on objects of its own; the second goes through the automation objects,
// which do this work again inside their steps. The summary can so show the parts beside the whole
// steps. The timings share the variable start, so each one has to be read off before the next
// begins.
int main(int argc, char** argv) {
    using namespace automation;
    const long nodes = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long queries = argc > 2 ? std::atol(argv[2]) : 1000000;
    // Recognised as the third argument only, so NODES and QUERIES must be given in front of it.
    const bool compare = argc > 3 && std::string(argv[3]) == "compare";

    // The process id in the name keeps benchmarks that run at the same time out of each other's
    // files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("veltrex-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The demo plate; this problem leaves the bottom side unnamed.
    modelgen::ModelShape base = bench::DemoPlateShape();
    base.sideLabels[modelgen::kBottom].reset();
    modelgen::ModelShape shape = modelgen::ShapeForNodeCount(nodes, base);
    // BENCH_MODEL=FILE: that model instead (modelgen's irregular plates, with
    // the labels Plate, Left, Right, Top and Corner).
    if (const char* model = std::getenv("BENCH_MODEL"); model && *model)
        std::filesystem::copy_file(model, folder / "plate.mod");
    else
        modelgen::WriteModelFile(shape, (folder / "plate.mod").string());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the problem is opened by name further down.
    std::ofstream(folder / "bench.pbm") << bench::kPlateProblem;
    ::setenv("VELTREX_PROBLEMS", folder.c_str(), 1);

    // The parts of the first step on their own.
    auto start = Clock::now();
    // Held by a shared pointer because CompareMethods later hands the same mesh to its two
    // solvers, without reading the file again.
    const auto shared =
        std::make_shared<const veltrex::Mesh>(veltrex::ReadMesh((folder / "plate.mod").string()));
    const veltrex::Mesh& mesh = *shared;
    const double readMesh = SecondsSince(start);
    double buildIndexSerial;
    {
        // The index on one thread lives in this block only: its time is taken before its
        // destructor runs, and its memory is released before the second index is built.
        start = Clock::now();
        const veltrex::TriangleLocator serialLocator(mesh, 1);
        buildIndexSerial = SecondsSince(start);
    }
    start = Clock::now();
    // Built without a thread count, in contrast to the 1 above. It stays alive to the end of the
    // run because the summary prints its columns and rows.
    veltrex::TriangleLocator locator(mesh);
    const double buildIndex = SecondsSince(start);

    // The flux recovery that ends the second step, on its own: its cost does
    // not depend on the values, so a smooth field stands in for the solution.
    double recovery, recoverySerial;
    std::size_t recoveredValues, recoveredBytes;
    {
        std::vector<double> field(static_cast<std::size_t>(mesh.tables.numNodes));
        // NaN stands at the nodes without a fixed temperature. The nodes with x exactly 0 get a
        // fixed 0, which agrees with the field there: sin(0) * exp(y) is 0 for any y.
        std::vector<double> fixed(field.size(), std::numeric_limits<double>::quiet_NaN());
        for (std::size_t i = 0; i < field.size(); ++i) {
            field[i] = std::sin(mesh.tables.nodes[i].x) * std::exp(mesh.tables.nodes[i].y);
            if (mesh.tables.nodes[i].x == 0) fixed[i] = 0;
        }
        const std::vector<double> conductivity(static_cast<std::size_t>(mesh.tables.numLabelNames),
                                               1.0);
        start = Clock::now();
        // The same recovery twice, first on one thread and then with the default count. Both
        // results exist together until the block closes, so the peak memory printed at the end can
        // include the two of them.
        const veltrex::RecoveredFlux serialFlux(mesh, field, conductivity, fixed, 1);
        recoverySerial = SecondsSince(start);
        start = Clock::now();
        const veltrex::RecoveredFlux flux(mesh, field, conductivity, fixed);
        recovery = SecondsSince(start);
        // Counts and bytes are copied out here because flux is gone once the block ends, while the
        // summary prints them much later.
        recoveredValues = flux.GetCounts().values;
        recoveredBytes = flux.MemoryBytes();
    }

    // BENCH_BLAS_THREADS=N: the direct factor with N OpenBLAS threads instead
    // of the one the package holds it to (set after the package has set its).
    if (const char* text = std::getenv("BENCH_BLAS_THREADS")) {
        const veltrex::CholeskySolve pinning;
        // The function is looked up by name among the libraries already loaded, so the benchmark
        // needs no OpenBLAS header. If the symbol is not found, nothing is set and the line about
        // the threads is not printed. The cast must match the C signature, one int and no result.
        if (void* set = ::dlsym(RTLD_DEFAULT, "openblas_set_num_threads")) {
            reinterpret_cast<void (*)(int)>(set)(std::atoi(text));
            std::printf("OpenBLAS threads for the factor: %d\n", std::atoi(text));
        }
    }
    // Registration comes first: CreateObject on the next line asks for the application by its
    // class name.
    veltrex::RegisterStandIn();
    auto application = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
    auto problem = QueryInterface<SolverProblem>(application->Problems()->Item("bench.pbm"));

    start = Clock::now();
    auto report = std::dynamic_pointer_cast<veltrex::MeshReport>(problem->RunFirstStep(0));
    const double firstStep = SecondsSince(start);

    start = Clock::now();
    problem->RunSecondStep();
    const double secondStep = SecondsSince(start);
    // state and solver are references taken once and read again after the value change, so the
    // code relies on the problem keeping the same solver object from one RunSecondStep to the
    // next.
    const auto& state = std::dynamic_pointer_cast<veltrex::Problem>(problem)->State();
    if (!state.UnsolvableReason().empty())
        std::printf("not solved: %s\n", state.UnsolvableReason().c_str());
    auto results = QueryInterface<SolverResult>(problem->Results());
    const veltrex::ConductionSolver& solver = *state.Solver();
    const char* method = solver.LastMethod() == veltrex::ConductionSolver::Method::kIterative
                             ? "iterative"
                             : "direct";
    // The fall-back text is a temporary string whose c_str() goes to printf. It lives until the
    // end of the full expression, which is after printf has returned; storing that pointer for
    // later use would leave it dangling.
    std::printf(
        "solved %s%s, %d iterations; residual %.2e, backward error %.2e, local %.2e; "
        "condition >= %.3g; largest positive coupling %.3f; %d flat triangles\n",
        method,
        (solver.LastFallBack() ? " (fell back: " + solver.LastFallBack().Text() + ")"
                               : std::string())
            .c_str(),
        solver.LastIterations(), solver.LastResidual(), solver.LastBackwardError(),
        solver.LastLocalResidual(), solver.LastConditionBound(), solver.LargestCoupling(),
        report->FlatTriangles());
    std::printf(
        "verdict: %s check, error bound %.2e of the largest temperature; condition estimate "
        "%.3g; componentwise backward error %.2e; %d refinement steps\n",
        solver.LastCheck(), solver.LastErrorBound(), solver.LastConditionEstimate(),
        solver.LastComponentwiseBackward(), solver.LastRefinements());
    // Printed before the value change, because the report after SetValue reads LastPhases again
    // for the second run.
    const auto& phases = solver.LastPhases();
    std::printf(
        "second step phases: assemble %.3f s, condition bound %.3f s, prepare %.3f s, "
        "load %.3f s, solve and check %.3f s (%d threads)\n",
        phases.assemble, phases.conditionBound, phases.prepare, phases.load, phases.solve,
        veltrex::UsableCores());

    auto items = QueryInterface<SolverModel>(problem->GetModel())->Items();
    // The new value is set between BeginChange and EndChange, and the clock starts only
    // afterwards, so the time covers the second solve and not the edit.
    items->BeginChange(0);
    items->Item("Corner", "0", "0")->SetValue(0.2);
    items->EndChange(0, 0);
    start = Clock::now();
    problem->RunSecondStep();
    const double resolve = SecondsSince(start);
    std::printf(
        "after SetValue: solved %s%s, %d iterations; residual %.2e, backward error %.2e, local "
        "%.2e; solve and check %.3f s\n",
        solver.LastMethod() == veltrex::ConductionSolver::Method::kIterative ? "iterative"
                                                                             : "direct",
        (solver.LastFallBack() ? " (fell back: " + solver.LastFallBack().Text() + ")"
                               : std::string())
            .c_str(),
        solver.LastIterations(), solver.LastResidual(), solver.LastBackwardError(),
        solver.LastLocalResidual(), solver.LastPhases().solve);
    // Fetched again after the second solve, so the queries below go through the results of the
    // changed model and not through the object obtained before the change.
    results = QueryInterface<SolverResult>(problem->Results());
    const bool reused =
        std::dynamic_pointer_cast<veltrex::Problem>(problem)->State().ReusedFactor();

    // Random points all over the plate, made beforehand so only the queries count.
    std::mt19937_64 random(1);
    // The fixed seed gives repeated runs of one build the same points, so their checksums can be
    // compared. The ranges are the plate's extent, 0 to 2 along x and 0 to 1 along y.
    std::uniform_real_distribution<double> alongX(0, 2), alongY(0, 1);
    std::vector<SolverPointRef> points;
    points.reserve(static_cast<std::size_t>(queries));
    for (long i = 0; i < queries; ++i)
        points.push_back(application->MakePoint(alongX(random), alongY(random)));
    double checksum = 0;
    start = Clock::now();
    // One counted query is the whole chain a client would go through: LocalValues, the vector
    // object, and the reads of the scalar and both flux components. All three numbers enter the
    // checksum, so every answer is used.
    for (const auto& point : points) {
        auto values = results->LocalValues(point);
        auto flux = values->VectorValue();
        checksum += values->ScalarValue() + flux->X() + flux->Y();
    }
    const double querySeconds = SecondsSince(start);

    // shape describes the generated plate only, so for a model file its name is printed in place
    // of the block and cell counts.
    if (std::getenv("BENCH_MODEL"))
        std::printf("model: %d nodes, %d triangles, %d segments (%s)\n", report->Nodes(),
                    report->Triangles(), report->Segments(), std::getenv("BENCH_MODEL"));
    else
        std::printf(
            "model: %d nodes, %d triangles, %d segments (%d x %d blocks of %d x %d cells)\n",
            report->Nodes(), report->Triangles(), report->Segments(), shape.blocksX, shape.blocksY,
            shape.cellsX, shape.cellsY);
    std::printf("read mesh through the reader, check it:     %8.3f s\n", readMesh);
    std::printf("build the point index (%d x %d cells):    %8.3f s, %.3f s on one thread\n",
                locator.Columns(), locator.Rows(), buildIndex, buildIndexSerial);
    std::printf("first step (read mesh, check, point index): %8.3f s\n", firstStep);
    std::printf("second step (assemble, factor, solve):      %8.3f s\n", secondStep);
    std::printf("solver: direct below, iterative from %lld free nodes\n",
                static_cast<long long>(veltrex::ConductionSolver::DefaultIterativeFrom()));
    std::printf("second step after SetValue (%s):    %8.3f s\n",
                reused ? "reused factor" : "new factor", resolve);
    // This figure counts a megabyte as 1e6 bytes, while the peak resident memory below divides
    // kilobytes by 1024; the two differ by about 5 percent for the same amount.
    std::printf(
        "flux recovery of the second step:           %8.3f s, %.3f s on one thread, %.1f MB for "
        "%zu values\n",
        recovery, recoverySerial, static_cast<double>(recoveredBytes) / 1e6, recoveredValues);
    // Seconds per query times 1e6: 2.5 s for 1000000 queries is 2.500 us each.
    std::printf("%ld LocalValues queries:                %8.3f s, %.3f us per query\n", queries,
                querySeconds, querySeconds / static_cast<double>(queries) * 1e6);
    // Read before CompareMethods runs, so the two further solvers made there do not enter the
    // printed peak.
    std::printf("peak resident memory: %.0f MB   (checksum %.6g)\n",
                static_cast<double>(bench::PeakResidentKilobytes()) / 1024, checksum);
    if (compare) CompareMethods(shared);
    std::filesystem::remove_all(folder);
    return 0;
}
