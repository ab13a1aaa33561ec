#include "bench/common/DemoPlate.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

namespace bench {

modelgen::ModelShape DemoPlateShape() {
    modelgen::ModelShape plate;
    plate.x0 = 0, plate.x1 = 2, plate.y0 = 0, plate.y1 = 1;
    plate.blockLabel = "Plate";
    plate.sideLabels = {"Bottom", "Right", "Top", "Left"};
    plate.cornerLabels[modelgen::kTopRight] = "Corner";
    return plate;
}

long long WriteDemoPlate(const std::string& folder, std::int64_t targetNodes) {
    try {
        const modelgen::ModelShape shape =
            modelgen::ShapeForNodeCount(targetNodes, DemoPlateShape());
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
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace bench
