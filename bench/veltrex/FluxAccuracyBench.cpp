// The accuracy of the recovered heat flux on jittered 2 x 1 plates with
// -2.5 div grad T = 0.2 and T = 0 on the rim, against the exact series, at the
// grid task's 121 points: the error at each mesh step h and how much it falls
// when h is halved, beside the flux of the triangle holding each point.
//
// Usage: flux_accuracy_bench [JITTER [SEEDS [random-diagonals]]]
//        (defaults 0.2, 3, and every square cut from its lower left corner)

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "testsupport/SinePlate.h"

int main(int argc, char** argv) {
    using namespace veltrex::testing;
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
    return 0;
}
