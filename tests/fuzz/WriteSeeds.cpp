// Writes the fuzzer's seed models into a folder: fixture models of several
// shapes (multi-block, inactive block, edge nodes, labels, one triangle), and
// small files in which many walks start on one ring (vertices and blocks on
// the model's ring, node slots on a block's mesh ring).

#include <filesystem>
#include <fstream>
#include <iostream>

#include "testsupport/ModelFixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_fuzz_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    auto write = [&](const char* name, const fixture::ModelFile& model) {
        std::ofstream(std::filesystem::path(argv[1]) / name, std::ios::binary) << model.Build();
    };
    write("two_blocks.mod", fixture::TwoBlocks());
    write("one_triangle.mod", fixture::OneTriangle());
    fixture::ModelFile inactive = fixture::TwoBlocks();
    inactive.blocks[1].label = fixture::kNone;
    write("inactive_block.mod", inactive);
    fixture::ModelFile padded = fixture::TwoBlocks();
    padded.labelPadding = 7;
    write("padded_labels.mod", padded);
    fixture::ModelFile noLabels = fixture::TwoBlocks();
    noLabels.labels.clear();
    noLabels.labelOffset = 20;
    write("label_table_in_header.mod", noLabels);
    write("empty.mod", fixture::ModelFile{});
    // Under the fuzzer's input size limit.
    write("one_ring_for_all.mod", fixture::OneRingForAll(300, 600, 600));
    write("one_ring_for_all_blocks.mod", fixture::OneRingForAll(300, 600, 600, false));
    write("block_mesh_on_one_ring.mod", fixture::BlockMeshOnOneRing(64, 1000));
    return 0;
}
