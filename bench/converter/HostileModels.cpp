// Reads the hostile model files of the fixture builder at full size and
// prints, for each, its size, the time the read sequence took and how it
// ended. With a folder argument it also writes them there, to time Meshdump
// itself on them.
//
// Usage: hostile_models [FOLDER]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "converter/ReadSequence.h"
#include "testsupport/ModelFixture.h"

namespace {

void Measure(const char* name, const std::string& bytes, const char* folder) {
    if (folder != nullptr)
        std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << bytes;
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    try {
        meshdump::MeshTables tables = meshdump::ReadMeshTablesFromMemory(bytes, name);
        outcome = "read: " + std::to_string(tables.numTriangles) + " triangles";
        meshdump::FreeMeshTables(tables);
    } catch (const std::exception& error) {
        outcome = std::string("refused: ") + error.what();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %9zu bytes %10.4f s  %s\n", name, bytes.size(), seconds, outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder = argc > 1 ? argv[1] : nullptr;
    if (folder != nullptr) std::filesystem::create_directories(folder);
    Measure("one_ring_for_all.mod", fixture::OneRingForAll().Build(), folder);
    Measure("one_ring_for_all_blocks.mod",
            fixture::OneRingForAll(32767, 65535, 65535, false).Build(), folder);
    Measure("block_mesh_on_one_ring.mod", fixture::BlockMeshOnOneRing().Build(), folder);
    return 0;
}
