// modelgen --msh over a set of damaged MSH files (tests/modelgen/MshMutants.h):
// counts how each run ended. Every mutant must end with status 0 (a file) or
// 1 (a refusal and no file); a signal, another status, or a refusal that
// left a file is a fault, and the mutant is kept for a look.
//
// Run by bench/modelgen/checks.sh. Usage: modelgen_msh_mutants MODELGEN WORK_FOLDER COUNT
// FILE.msh...

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/common/RunProcess.h"
#include "tests/modelgen/MshMutants.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s MODELGEN WORK_FOLDER COUNT FILE.msh...\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each finding as it comes
    const std::string modelgen = argv[1];
    const fs::path work = argv[2];
    const long count = std::atol(argv[3]);
    fs::create_directories(work / "kept");
    std::map<std::string, long> outcomes;
    long faults = 0, tried = 0;
    for (int f = 4; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string original = bytes.str();
        for (long seed = 1; seed <= count; ++seed) {
            std::string what;
            const std::string mutant = modelcheck::MutateMsh(original, seed, &what);
            const fs::path msh = work / "mutant.msh", model = work / "mutant.mod";
            std::ofstream(msh, std::ios::binary | std::ios::trunc) << mutant;
            fs::remove(model);
            const fixture::ProcessResult run =
                fixture::RunProcess({modelgen, "-q", "--msh", msh.string(), "-o", model.string()});
            ++tried;
            const bool file = fs::exists(model);
            std::string outcome;
            if (run.signal != 0) {
                outcome = "FAULT: signal " + std::to_string(run.signal);
            } else if (run.exitCode == 0 && file) {
                outcome = "accepted";
            } else if (run.exitCode == 1 && !file) {
                outcome = "refused";
                if (const std::size_t it = run.err.find("could not read");
                    it != std::string::npos && run.err.find(": it ", it) != std::string::npos) {
                    // gmsh's own end, kept by its process: "crashed (signal 11)".
                    const std::size_t from = run.err.find(": it ", it) + 5;
                    outcome = "refused, gmsh " +
                              run.err.substr(from, run.err.find_first_of(";\n", from) - from);
                }
            } else {
                outcome = "FAULT: status " + std::to_string(run.exitCode) +
                          (file ? " with a file" : " without a file");
            }
            if (outcome.rfind("FAULT", 0) == 0) {
                ++faults;
                const fs::path kept =
                    work / "kept" /
                    (fs::path(argv[f]).stem().string() + "-" + std::to_string(seed) + ".msh");
                fs::copy_file(msh, kept, fs::copy_options::overwrite_existing);
                std::printf("%s: %s (%s)\n", kept.c_str(), outcome.c_str(), what.c_str());
            }
            if (outcome.rfind("refused, gmsh", 0) == 0) {
                const fs::path kept = work / "kept" /
                                      ("gmsh-" + fs::path(argv[f]).stem().string() + "-" +
                                       std::to_string(seed) + ".msh");
                fs::copy_file(msh, kept, fs::copy_options::overwrite_existing);
                std::printf("%s: %s (%s)\n", kept.c_str(), outcome.c_str(), what.c_str());
            }
            ++outcomes[outcome];
        }
    }
    fs::remove(work / "mutant.msh");
    fs::remove(work / "mutant.mod");
    std::printf("mutants tried: %ld\n", tried);
    for (const auto& [outcome, n] : outcomes) std::printf("  %-50s %ld\n", outcome.c_str(), n);
    // Files left beside the inputs: nothing but what this program wrote.
    long left = 0;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path().filename() != "kept") ++left;
    }
    std::printf("files left in %s: %ld\nfaults: %ld\n", work.c_str(), left, faults);
    return faults == 0 && left == 0 ? 0 : 1;
}
