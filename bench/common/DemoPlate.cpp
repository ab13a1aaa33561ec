/*
 * Puts a model file and its matching problem file into a folder for the benchmarks, either
 * generated or copied from files named in the environment, and measures memory through Linux's
 * /proc. The memory functions do not depend on the files.
 */
#include "bench/common/DemoPlate.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace bench {

modelgen::ModelShape DemoPlateShape() {
    modelgen::ModelShape plate;
    plate.x0 = 0, plate.x1 = 2, plate.y0 = 0, plate.y1 = 1;
    plate.blockLabel = "Plate";
    plate.sideLabels = {"Bottom", "Right", "Top", "Left"};
    plate.cornerLabels[modelgen::kTopRight] = "Corner";
    return plate;
}

long long WriteDemoPlate(const std::string& folder, std::int64_t targetNodes, double jitter) {
    try {
        // A variable that is set but empty counts as unset.
        if (const char* model = std::getenv("BENCH_MODEL"); model && *model) {
            // A plate that modelgen wrote (random diagonals, say): its own size.
            std::filesystem::copy_file(model, folder + "/Teplo1_1.mod",
                                       std::filesystem::copy_options::overwrite_existing);
            // BENCH_PROBLEM=FILE: that model's own problem (an example's).
            const char* problem = std::getenv("BENCH_PROBLEM");
            std::filesystem::copy_file(problem && *problem ? problem : DEMO_PROBLEM_FILE,
                                       folder + "/teplo1.pbm",
                                       std::filesystem::copy_options::overwrite_existing);
            // The copied model's nodes are not counted; 0 tells the caller so, while negative
            // values mean failure.
            return 0;
        }
        modelgen::ModelShape base = DemoPlateShape();
        base.jitter = jitter;
        const modelgen::ModelShape shape = modelgen::ShapeForNodeCount(targetNodes, base);
        // The count comes from the shape itself, since it may differ from targetNodes.
        const long long nodes = modelgen::DescribeModel(shape).numNodes;
        modelgen::WriteModelFile(shape, folder + "/Teplo1_1.mod");
        // The demo folder's own problem file, so that both solve the same problem.
        std::filesystem::copy_file(DEMO_PROBLEM_FILE, folder + "/teplo1.pbm",
                                   std::filesystem::copy_options::overwrite_existing);
        return nodes;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the demo plate was not written: %s\n", error.what());
        return -1;
    }
}

long PeakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind from position 0 tests the prefix only. atol then skips the blanks and stops at the
    // unit: "VmHWM:   5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

namespace {

// Gives 0 rather than -1 when there is no such line, so that a process that has just ended leaves
// the sum unchanged.
long HighWaterOf(const std::string& status) {
    std::ifstream file(status);
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

long DescendantsPeakKilobytes() {
    std::map<long, long> parent;
    std::error_code error;
    // If /proc cannot be opened, the loop has no entries and the total is 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // The program name stands in parentheses and may contain blanks and parentheses itself, so
        // the search is for the last ") ". From "42 (a) b) S 7" it leaves "S 7", parent 7.
        const auto end = text.rfind(") ");
        if (end == std::string::npos) continue;
        long ppid = 0;
        char state = 0;
        std::sscanf(text.c_str() + end + 2, "%c %ld", &state, &ppid);
        parent[std::atol(name.c_str())] = ppid;
    }
    const long self = ::getpid();
    long total = 0;
    for (const auto& [pid, ppid] : parent) {
        long up = ppid;
        // Climbs from parent to parent. With self 100, process 200 under it and 300 under 200, the
        // walk for 300 goes 200, 100 and counts it. Entries are read at different moments, so the
        // step limit ends the walk even if they form a loop.
        for (int depth = 0; depth < 16 && up > 1 && up != self; ++depth) {
            auto found = parent.find(up);
            up = found == parent.end() ? 0 : found->second;
        }
        if (up == self) total += HighWaterOf("/proc/" + std::to_string(pid) + "/status");
    }
    return total;
}

}  // namespace bench
