// Random geometries through modelgen --geo and --msh against gmsh's own mesh
// (tests/modelgen/RandomCheck.h): counts tried / exact / justly refused /
// wrongly refused / wrong / crashed over a range of seeds, and prints every
// geometry that is neither exact nor justly refused.
//
// Run by bench/modelgen/checks.sh. Usage: modelgen_random_geometries MODELGEN WORK_FOLDER
// FIRST_SEED COUNT
//        modelgen_random_geometries --write FOLDER FIRST_SEED COUNT
// The second form only writes the geometries, as SEED.geo (SEED-fine.geo for
// the fine meshes), for bench/modelgen/same-output.sh.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/modelgen/RandomCheck.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODELGEN WORK_FOLDER FIRST_SEED COUNT\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each finding as it comes
    const std::filesystem::path work = argv[2];
    std::filesystem::create_directories(work);
    const unsigned long long first = std::strtoull(argv[3], nullptr, 10);
    const unsigned long long count = std::strtoull(argv[4], nullptr, 10);
    if (std::string(argv[1]) == "--write") {
        for (unsigned long long seed = first; seed < first + count; ++seed) {
            const modelcheck::RandomGeometry geometry = modelcheck::MakeRandomGeometry(seed);
            const bool fine = geometry.what.find(", fine") != std::string::npos;
            std::ofstream(work / (std::to_string(seed) + (fine ? "-fine" : "") + ".geo"),
                          std::ios::binary)
                << geometry.geo;
        }
        return 0;
    }
    std::map<modelcheck::Verdict, long> counts;
    long fine = 0, faults = 0;
    for (unsigned long long seed = first; seed < first + count; ++seed) {
        const modelcheck::RandomGeometry geometry = modelcheck::MakeRandomGeometry(seed);
        const modelcheck::CheckResult result =
            modelcheck::CheckRandomGeometry(geometry, argv[1], work);
        ++counts[result.verdict];
        fine += geometry.what.find(", fine") != std::string::npos;
        faults += !geometry.refusal.empty();
        if (result.verdict != modelcheck::Verdict::kExact &&
            result.verdict != modelcheck::Verdict::kJustlyRefused) {
            std::printf("seed %llu (%s): %s: %s\n", seed, geometry.what.c_str(),
                        modelcheck::VerdictName(result.verdict), result.detail.c_str());
        }
    }
    std::printf("tried %llu (%ld fine, %ld with a fault)", count, fine, faults);
    for (auto verdict : {modelcheck::Verdict::kExact, modelcheck::Verdict::kJustlyRefused,
                         modelcheck::Verdict::kWronglyRefused, modelcheck::Verdict::kWrong,
                         modelcheck::Verdict::kCrashed}) {
        std::printf(", %s %ld", modelcheck::VerdictName(verdict), counts[verdict]);
    }
    std::printf("\ntotals %llu %ld %ld %ld %ld %ld\n", count, counts[modelcheck::Verdict::kExact],
                counts[modelcheck::Verdict::kJustlyRefused],
                counts[modelcheck::Verdict::kWronglyRefused], counts[modelcheck::Verdict::kWrong],
                counts[modelcheck::Verdict::kCrashed]);
    return counts[modelcheck::Verdict::kWronglyRefused] + counts[modelcheck::Verdict::kWrong] +
                       counts[modelcheck::Verdict::kCrashed] ==
                   0
               ? 0
               : 1;
}
