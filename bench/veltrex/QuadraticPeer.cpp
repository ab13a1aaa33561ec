// Six-node triangles against a peer on the same mesh: writes a jittered plate
// in FreeFEM's mesh format and the package's order-2 temperature and flux at
// the 11 x 11 grid of the plate [0, 2] x [0, 1] (conductivity 1.5, source 2,
// T = 0 on the left, convection 5 to 1 on the right and top, the bottom
// insulated). bench/veltrex/quadratic_peer.sh runs it beside FreeFEM's P2.
//
// quadratic_peer COLUMNS MESH_OUT VALUES_OUT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"

using namespace veltrex::testing;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quadratic_peer COLUMNS MESH_OUT VALUES_OUT\n");
        return 2;
    }
    const int columns = std::atoi(argv[1]);
    if (columns < 2 || columns > 4000 || columns % 2 != 0) {
        std::fprintf(stderr, "quadratic_peer: COLUMNS must be even, 2 to 4000\n");
        return 2;
    }
    PlateShape shape{columns, columns / 2};
    shape.jitter = 0.2;
    shape.randomDiagonals = true;
    {
        const meshdump::MeshTables tables = MakePlate(shape);
        std::ofstream mesh(argv[2]);
        mesh.precision(17);
        // FreeFEM's labels: left 1, right 2, bottom 3, top 4.
        auto labelOf = [](int label) {
            return label == kLeft ? 1 : label == kRight ? 2 : label == kBottom ? 3 : 4;
        };
        mesh << tables.numNodes << ' ' << tables.numTriangles << ' ' << tables.numSegments << '\n';
        for (int i = 0; i < tables.numNodes; ++i)
            mesh << tables.nodes[i].x << ' ' << tables.nodes[i].y << " 0\n";
        for (int t = 0; t < tables.numTriangles; ++t)
            mesh << tables.triangles[t].nodes[0] + 1 << ' ' << tables.triangles[t].nodes[1] + 1
                 << ' ' << tables.triangles[t].nodes[2] + 1 << " 1\n";
        for (int s = 0; s < tables.numSegments; ++s)
            mesh << tables.segments[s].nodes[0] + 1 << ' ' << tables.segments[s].nodes[1] + 1 << ' '
                 << labelOf(tables.segments[s].label) << '\n';
    }
    const auto start = std::chrono::steady_clock::now();
    SolvedMesh solved = SolveOnMesh(MakePlate(shape),
                                    "model m\nblock Plate conductivity 1.5 source 2\n"
                                    "edge Left temperature 0\nedge Right convection 5 1\n"
                                    "edge Top convection 5 1\norder 2\n");
    if (!solved.outcome.solved) {
        std::fprintf(stderr, "quadratic_peer: not solved: %s\n", solved.outcome.reason.c_str());
        return 1;
    }
    std::printf("package: order 2 on %d x %d, %zu nodes, solved in %.3f s\n", columns, columns / 2,
                solved.outcome.temperature.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::ofstream values(argv[3]);
    values.precision(17);
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i) {
            const auto v = solved.At(0.2 * i, 0.1 * j);
            values << v.temperature << ' ' << v.fluxX << ' ' << v.fluxY << '\n';
        }
    return 0;
}
