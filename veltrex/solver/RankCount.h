#pragma once
// How many ranks the multigrid solve gets: never more than the slots of the
// hostfile it runs on, and on one machine no more than pay for themselves on
// the cores that are free when the solve starts (docs/solver.md, "Ranks").
// Plain C++: the package decides this before it starts the solver program.

#include <chrono>
#include <cstdint>
#include <string>

namespace veltrex::solver {

// The slots of an Open MPI hostfile: lines "HOST [slots=N] [max_slots=M]",
// "#" to the end of a line a comment. A host without slots= counts as one
// slot (mpiexec would take the cores of that machine, which cannot be known
// here); a host named as this machine (localhost, 127.0.0.1, its host name)
// without slots= counts as localCores.
struct HostSlots {
    std::int64_t slots = 0;
    int hosts = 0;
    std::string error;  // why the file cannot be used, naming it and the line
};
HostSlots ReadHostfile(const std::string& path, int localCores);
HostSlots ParseHostfile(const std::string& text, const std::string& name, int localCores);

// What other work leaves of the cores this process may use, seen between
// Start and Look (at least 50 ms apart, so that the kernel's ticks tell
// something): the idle time of those cores (/proc/stat), and the tasks that
// compete for them (/proc/loadavg: the runnable tasks at both moments and
// the load of the last minute, the machine's share on these cores).
class FreeCoreSampler {
  public:
    struct Times {
        unsigned long long idle = 0, total = 0;
        int cores = 0;    // of the affinity mask found in /proc/stat
        int running = 0;  // runnable tasks of the machine, this one included
        double load = 0;  // the machine's load average of the last minute
    };
    struct Seen {
        int cores = 1;      // this process may use
        int idle = 1;       // of them idle meanwhile (with busyHere)
        double others = 0;  // tasks of other work competing for them
    };
    void Start();
    // busyHere: threads of this process that kept a core busy meanwhile and
    // will not while the ranks run.
    Seen Look(int busyHere = 0);

    static Times Read();
    static Seen Between(const Times& first, const Times& second, int busyHere, int machineCores);
    // Free cores of two readings: the idle share of the time passed, times
    // the cores, plus busyHere, rounded, from 1 to the cores.
    static int FreeBetween(const Times& first, const Times& second, int busyHere);

  private:
    Times first_;
    std::chrono::steady_clock::time_point started_;
};

// The rule: ranks for a system of this many rows on one machine, never
// more than mostRanks nor one for fewer than 20,000 rows: one a core where
// the cores are idle; where other work keeps them busy, the idle ones but at
// least half of all (measured: docs/solver.md); on two cores or fewer, one.
int RanksFor(std::int64_t rows, const FreeCoreSampler::Seen& seen, int mostRanks);

}  // namespace veltrex::solver
