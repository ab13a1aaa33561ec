// Times the stand-in solver on a generated plate of about a million nodes:
// reading the mesh, building the point index, assembling and solving, solving
// again after a value change, and a million LocalValues queries through the
// automation interface.
//
// Usage: veltrex_bench [NODES [QUERIES]]   (defaults 1000000 and 1000000)

#include <unistd.h>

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
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/FluxRecovery.h"
#include "veltrex/Problem.h"
#include "veltrex/StandIn.h"
#include "veltrex/TriangleLocator.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long PeakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace automation;
    const long nodes = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long queries = argc > 2 ? std::atol(argv[2]) : 1000000;

    const auto folder =
        std::filesystem::temp_directory_path() / ("veltrex-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    modelgen::ModelShape base;
    base.x0 = 0;
    base.x1 = 2;
    base.y0 = 0;
    base.y1 = 1;
    base.blockLabel = "Plate";
    base.sideLabels[modelgen::kLeft] = "Left";
    base.sideLabels[modelgen::kRight] = "Right";
    base.sideLabels[modelgen::kTop] = "Top";
    base.cornerLabels[modelgen::kTopRight] = "Corner";
    modelgen::ModelShape shape = modelgen::ShapeForNodeCount(nodes, base);
    modelgen::WriteModelFile(shape, (folder / "plate.mod").string());
    std::ofstream(folder / "bench.pbm") << "model plate.mod\n"
                                           "block Plate conductivity 1 source 2\n"
                                           "edge Left temperature 0\n"
                                           "edge Right convection 5 0\n"
                                           "edge Top flux -0.5\n"
                                           "vertex Corner temperature 1\n";
    ::setenv("VELTREX_PROBLEMS", folder.c_str(), 1);

    // The parts of the first step on their own.
    auto start = Clock::now();
    veltrex::Mesh mesh = veltrex::ReadMesh((folder / "plate.mod").string());
    const double readMesh = SecondsSince(start);
    start = Clock::now();
    veltrex::TriangleLocator locator(mesh);
    const double buildIndex = SecondsSince(start);

    // The flux recovery that ends the second step, on its own: its cost does
    // not depend on the values, so a smooth field stands in for the solution.
    double recovery;
    std::size_t recoveredValues, recoveredBytes;
    {
        std::vector<double> field(static_cast<std::size_t>(mesh.tables.numNodes));
        std::vector<double> fixed(field.size(), std::numeric_limits<double>::quiet_NaN());
        for (std::size_t i = 0; i < field.size(); ++i) {
            field[i] = std::sin(mesh.tables.nodes[i].x) * std::exp(mesh.tables.nodes[i].y);
            if (mesh.tables.nodes[i].x == 0) fixed[i] = 0;
        }
        const std::vector<double> conductivity(static_cast<std::size_t>(mesh.tables.numLabelNames),
                                               1.0);
        start = Clock::now();
        const veltrex::RecoveredFlux flux(mesh, field, conductivity, fixed);
        recovery = SecondsSince(start);
        recoveredValues = flux.GetCounts().values;
        recoveredBytes = flux.MemoryBytes();
    }

    veltrex::RegisterStandIn();
    auto application = QueryInterface<SolverApplication>(CreateObject(kApplicationClass));
    auto problem = QueryInterface<SolverProblem>(application->Problems()->Item("bench.pbm"));

    start = Clock::now();
    auto report = std::dynamic_pointer_cast<veltrex::MeshReport>(problem->RunFirstStep(0));
    const double firstStep = SecondsSince(start);

    start = Clock::now();
    problem->RunSecondStep();
    const double secondStep = SecondsSince(start);
    auto results = QueryInterface<SolverResult>(problem->Results());

    auto items = QueryInterface<SolverModel>(problem->GetModel())->Items();
    items->BeginChange(0);
    items->Item("Corner", "0", "0")->SetValue(0.2);
    items->EndChange(0, 0);
    start = Clock::now();
    problem->RunSecondStep();
    const double resolve = SecondsSince(start);
    results = QueryInterface<SolverResult>(problem->Results());

    // Random points all over the plate, made beforehand so only the queries count.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> alongX(0, 2), alongY(0, 1);
    std::vector<SolverPointRef> points;
    points.reserve(static_cast<std::size_t>(queries));
    for (long i = 0; i < queries; ++i)
        points.push_back(application->MakePoint(alongX(random), alongY(random)));
    double checksum = 0;
    start = Clock::now();
    for (const auto& point : points) {
        auto values = results->LocalValues(point);
        auto flux = values->VectorValue();
        checksum += values->ScalarValue() + flux->X() + flux->Y();
    }
    const double querySeconds = SecondsSince(start);

    std::printf("model: %d nodes, %d triangles, %d segments (%d x %d blocks of %d x %d cells)\n",
                report->Nodes(), report->Triangles(), report->Segments(), shape.blocksX,
                shape.blocksY, shape.cellsX, shape.cellsY);
    std::printf("read mesh through the reader, check it:     %8.3f s\n", readMesh);
    std::printf("build the point index (%d x %d cells):    %8.3f s\n", locator.Columns(),
                locator.Rows(), buildIndex);
    std::printf("first step (read mesh, check, point index): %8.3f s\n", firstStep);
    std::printf("second step (assemble, factor, solve):      %8.3f s\n", secondStep);
    std::printf("second step after SetValue (reused factor): %8.3f s\n", resolve);
    std::printf("flux recovery of the second step:           %8.3f s, %.1f MB for %zu values\n",
                recovery, static_cast<double>(recoveredBytes) / 1e6, recoveredValues);
    std::printf("%ld LocalValues queries:                %8.3f s, %.3f us per query\n", queries,
                querySeconds, querySeconds / static_cast<double>(queries) * 1e6);
    std::printf("peak resident memory: %.0f MB   (checksum %.6g)\n",
                static_cast<double>(PeakResidentKilobytes()) / 1024, checksum);
    std::filesystem::remove_all(folder);
    return 0;
}
