// Prints the row counts of a model's tables: nodes, triangles, segments.
// The benchmark gives the same counts to the formatting floor programs.

#include <cstdio>

#include "converter/ReadSequence.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mesh_counts MODEL-FILE\n");
        return 2;
    }
    try {
        meshdump::MeshTables tables = meshdump::ReadMeshTables(argv[1]);
        std::printf("%d %d %d\n", tables.numNodes, tables.numTriangles, tables.numSegments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mesh_counts: %s\n", error.what());
        return 1;
    }
    return 0;
}
