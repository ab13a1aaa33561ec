/*
 * Reads the figures afresh at each call and takes the smaller one. A part that cannot be read
 * answers infinity, so it drops out of the minimum instead of passing for no memory at all.
 */
#include "veltrex/AvailableMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace veltrex {

namespace {
constexpr double kUnknown = std::numeric_limits<double>::infinity();
}

double SystemAvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0;
    // Takes a key and its number and skips the unit: "MemAvailable: 2048 kB" gives 2097152 bytes.
    while (meminfo >> key >> kilobytes) {
        if (key == "MemAvailable:") return kilobytes * 1024;
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kUnknown;
}

double AddressSpaceLeftBytes() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
    // The first field of statm: the pages of the whole address space.
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    if (!(statm >> pages)) return kUnknown;
    const double used = pages * static_cast<double>(::sysconf(_SC_PAGESIZE));
    // The limit can be lowered below what is already mapped; the room is then 0, not negative.
    return std::max(0.0, static_cast<double>(limit.rlim_cur) - used);
}

double AvailableBytes() { return std::min(SystemAvailableBytes(), AddressSpaceLeftBytes()); }

}  // namespace veltrex
