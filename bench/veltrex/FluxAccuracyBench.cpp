// The accuracy of the recovered heat flux on jittered 2 x 1 plates with
// -2.5 div grad T = 0.2 and T = 0 on the rim, against the exact series, at the
// grid task's 121 points: the error at each mesh step h and how much it falls
// when h is halved, beside the flux of the triangle holding each point.
//
// Usage: flux_accuracy_bench [JITTER [SEEDS [random-diagonals]]]
//        (defaults 0.2, 3, and every square cut from its lower left corner)
//
// Then the annulus 1 < r < 2 over 1.5 radians in n x 1.5 n cells, T = 1 on
// the inner arc and 0 on the outer (T = 1 - ln r / ln 2): the flux error on
// the fixed arcs and how much it falls per halving, n = 8 to 64.

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "converter/ReadSequence.h"
#include "testsupport/SinePlate.h"
#include "testsupport/SolveHelpers.h"
#include "tools/modelgen/ModelGenerator.h"

int main(int argc, char** argv) {
    using namespace veltrex::testing;
    using veltrex::testing::SolvedMesh;
    const double jitter = argc > 1 ? std::atof(argv[1]) : 0.2;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool randomDiagonals = argc > 3 && std::string(argv[3]) == "random-diagonals";
    const SinePlate exact(2, 1, 2.5, 0.2);

    std::printf("jitter %.2f of h%s; errors relative to the largest value on the grid\n", jitter,
                randomDiagonals ? ", random diagonals" : "");
    std::printf("%6s %5s %8s %12s %12s %8s %12s  %s\n", "h", "seed", "nodes", "temperature", "flux",
                "falls", "element flux", "worst flux at");
    for (int seed = 1; seed <= seeds; ++seed) {
        double previous = 0;
        for (int rows : {25, 50, 100, 200}) {
            PlateShape shape;
            shape.columns = 2 * rows;
            shape.rows = rows;
            shape.jitter = jitter;
            shape.seed = static_cast<unsigned>(seed);
            shape.randomDiagonals = randomDiagonals;
            PlateErrors e;
            try {
                e = MeasurePlate(exact, shape);
            } catch (const std::logic_error& error) {
                std::printf("%6.4f %5d   %s\n", 1.0 / rows, seed, error.what());
                previous = 0;
                continue;
            }
            std::printf("%6.4f %5d %8d %11.3e %11.3f%% %8.2f %11.3f%%  (%.1f, %.1f)\n", 1.0 / rows,
                        seed, e.nodes, e.temperature, 100 * e.flux,
                        previous > 0 ? previous / e.flux : 0.0, 100 * e.elementFlux, e.worstFluxX,
                        e.worstFluxY);
            previous = e.flux;
        }
    }

    std::printf("\nannulus 1 < r < 2, fixed arcs; error relative to the largest flux on them\n");
    std::printf("%4s %8s %12s %8s  %s\n", "n", "nodes", "arc flux", "falls", "worst at");
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("flux-bench-" + std::to_string(::getpid()) + ".mod"))
                                 .string();
    double previous = 0;
    for (int n : {8, 16, 32, 64}) {
        modelgen::ModelShape shape;
        shape.cellsX = n;
        shape.cellsY = n * 3 / 2;
        shape.annulus = modelgen::AnnulusSector{1, 2, 0, 1.5};
        shape.blockLabel = "Ring";
        shape.sideLabels[modelgen::kLeft] = "Inner";
        shape.sideLabels[modelgen::kRight] = "Outer";
        modelgen::WriteModelFile(shape, path);
        SolvedMesh solved = SolveOnMesh(meshdump::ReadMeshTables(path.c_str()),
                                        "model m\nblock Ring conductivity 1\n"
                                        "edge Inner temperature 1\nedge Outer temperature 0\n");
        const auto& tables = solved.mesh->GetMesh().tables;
        double error = 0, largest = 0, worstR = 0, worstAngle = 0;
        for (int i = 0; i < tables.numNodes; ++i) {
            const double x = tables.nodes[i].x, y = tables.nodes[i].y, r = std::hypot(x, y);
            if (std::abs(r - 1) > 1e-6 && std::abs(r - 2) > 1e-6) continue;
            const double size = 1 / (r * std::log(2.0));
            const SolvedMesh::Values v = solved.At(x, y);
            const double e = std::hypot(v.fluxX - size * x / r, v.fluxY - size * y / r);
            if (e > error) {
                error = e;
                worstR = r;
                worstAngle = std::atan2(y, x);
            }
            largest = std::max(largest, size);
        }
        std::printf("%4d %8d %11.4f%% %8.2f  (r %.0f, angle %.3f)\n", n, tables.numNodes,
                    100 * error / largest, previous > 0 ? previous / error : 0.0, worstR,
                    worstAngle);
        previous = error;
    }
    std::filesystem::remove(path);
    return 0;
}
