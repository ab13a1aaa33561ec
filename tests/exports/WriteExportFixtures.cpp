// export_fixtures DIR: writes the export test models into DIR as NAME.mod.
// export_fixtures --nodes MODEL: prints the model's node coordinates as the
// converter holds them, one node per line, as exact hexadecimal floats.

#include <cstdio>
#include <fstream>
#include <string>

#include "converter/ReadSequence.h"
#include "tests/exports/ExportFixtures.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--nodes") {
        meshdump::MeshTables tables = meshdump::ReadMeshTables(argv[2]);
        for (std::int32_t i = 0; i < tables.numNodes; ++i)
            std::printf("%a %a\n", tables.nodes[i].x, tables.nodes[i].y);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: export_fixtures DIR | export_fixtures --nodes MODEL\n");
        return 2;
    }
    for (const auto& [name, model] : fixture::ExportFixtures()) {
        std::ofstream file(std::string(argv[1]) + "/" + name + ".mod", std::ios::binary);
        file << model.Build();
        if (!file) return 1;
    }
    return 0;
}
