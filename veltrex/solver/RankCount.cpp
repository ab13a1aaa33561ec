#include "veltrex/solver/RankCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace veltrex::solver {

namespace {

bool IsThisMachine(const std::string& host) {
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0) return false;
    const std::string own = name;
    // "box" and "box.example.org" are the same machine.
    auto shortName = [](const std::string& text) { return text.substr(0, text.find('.')); };
    return host == own || shortName(host) == shortName(own);
}

}  // namespace

HostSlots ParseHostfile(const std::string& text, const std::string& name, int localCores) {
    HostSlots result;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string host;
        if (!(words >> host)) continue;
        auto bad = [&](const std::string& why) {
            result.error = "the hostfile " + name + " cannot be used: line " +
                           std::to_string(number) + " " + why;
            result.slots = 0;
            return result;
        };
        long slots = -1, most = -1;
        for (std::string word; words >> word;) {
            const auto equals = word.find('=');
            const std::string key = word.substr(0, equals);
            if (equals == std::string::npos ||
                (key != "slots" && key != "max_slots" && key != "max-slots"))
                continue;  // settings of mpiexec's own that do not count slots
            const std::string value = word.substr(equals + 1);
            char* end = nullptr;
            errno = 0;
            const long count = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != 0 || errno != 0 || count < 1 || count > 1'000'000)
                return bad("gives \"" + word + "\", not a count from 1 to 1000000");
            (key == "slots" ? slots : most) = count;
        }
        if (slots < 0) slots = IsThisMachine(host) ? std::max(1, localCores) : 1;
        if (most > 0) slots = std::min(slots, most);
        result.slots += slots;
        ++result.hosts;
    }
    if (result.hosts == 0) result.error = "the hostfile " + name + " names no host";
    return result;
}

HostSlots ReadHostfile(const std::string& path, int localCores) {
    std::ifstream file(path);
    if (!file) {
        HostSlots result;
        result.error = "the hostfile " + path + " cannot be read";
        return result;
    }
    std::ostringstream text;
    // A hostfile is a few lines; more than a megabyte is no hostfile.
    std::vector<char> buffer(1 << 20);
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (file.gcount() == static_cast<std::streamsize>(buffer.size())) {
        HostSlots result;
        result.error = "the hostfile " + path + " is larger than 1 MB";
        return result;
    }
    return ParseHostfile(std::string(buffer.data(), static_cast<std::size_t>(file.gcount())), path,
                         localCores);
}

FreeCoreSampler::Times FreeCoreSampler::Read() {
    Times times;
    cpu_set_t set;
    CPU_ZERO(&set);
    const bool masked = ::sched_getaffinity(0, sizeof set, &set) == 0;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        // "cpuN user nice system idle iowait irq softirq steal ..."
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(line[3])) continue;
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        fields >> cpu;
        if (cpu < 0 || (masked && (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set)))) continue;
        unsigned long long value = 0, total = 0, idle = 0;
        for (int field = 0; field < 8 && fields >> value; ++field) {
            total += value;
            if (field == 3 || field == 4) idle += value;  // idle and waiting for I/O
        }
        times.idle += idle;
        times.total += total;
        ++times.cores;
    }
    std::ifstream average("/proc/loadavg");
    std::string tasks;
    if (average >> times.load >> tasks >> tasks >> tasks)
        times.running = std::atoi(tasks.c_str());  // "RUNNING/ALL"
    return times;
}

int FreeCoreSampler::FreeBetween(const Times& first, const Times& second, int busyHere) {
    const int cores = std::max(1, second.cores);
    if (second.total <= first.total || second.idle < first.idle || first.cores != second.cores)
        return cores;  // nothing told: as if free
    const double idleShare = std::min(1.0, static_cast<double>(second.idle - first.idle) /
                                               static_cast<double>(second.total - first.total));
    const double free = idleShare * cores + std::max(0, busyHere);
    return std::clamp(static_cast<int>(std::floor(free + 0.5)), 1, cores);
}

FreeCoreSampler::Seen FreeCoreSampler::Between(const Times& first, const Times& second,
                                               int busyHere, int machineCores) {
    Seen seen;
    seen.cores = std::max(1, second.cores);
    seen.idle = FreeBetween(first, second, busyHere);
    // Other runnable tasks: those running at the two moments beside this
    // one and its busy threads, but no more than the minute's average (a
    // burst of short tasks), spread evenly over the machine's cores.
    const double running = 0.5 * (first.running + second.running) - 1 - std::max(0, busyHere);
    const double others = std::max(0.0, std::min(running, second.load));
    seen.others = others * seen.cores / std::max(seen.cores, machineCores);
    return seen;
}

void FreeCoreSampler::Start() {
    first_ = Read();
    started_ = std::chrono::steady_clock::now();
}

FreeCoreSampler::Seen FreeCoreSampler::Look(int busyHere) {
    const auto least = started_ + std::chrono::milliseconds(50);
    if (std::chrono::steady_clock::now() < least) std::this_thread::sleep_until(least);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return Between(first_, Read(), busyHere, online > 0 ? static_cast<int>(online) : 1);
}

int RanksFor(std::int64_t rows, const FreeCoreSampler::Seen& seen, int mostRanks) {
    constexpr std::int64_t kLeastRowsPerRank = 20'000;
    const int cores = std::max(1, seen.cores);
    // Idle cores, one rank each; where other work keeps the cores busy, half
    // of them (the count measured fastest or within 1.3 times of it under
    // loads of 28 to 72 on 15 cores, where the fair share of the cores
    // beside the others' tasks gave 3 to 5 and was up to 1.5 times slower).
    int wanted = seen.idle;
    if (seen.others >= 1 && seen.idle < cores) wanted = std::max(seen.idle, (cores + 1) / 2);
    // Two ranks on two cores were slower than one: the parallel hierarchy
    // costs more than the serial one (at 4e6 rows 5.80 s against 4.45 s, and
    // 6.55 s against 4.69 s on a quiet machine) and eats what the solve gains.
    if (cores <= 2) wanted = 1;
    const std::int64_t byRows = std::max<std::int64_t>(1, rows / kLeastRowsPerRank);
    return static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(wanted, byRows), 1,
                                                     std::max(1, mostRanks)));
}

}  // namespace veltrex::solver
