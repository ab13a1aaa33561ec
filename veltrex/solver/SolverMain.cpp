// veltrex_solver: the package's multigrid solver, in processes of its own.
//
//   veltrex_solver --launch [--ranks N] [--hostfile FILE] [--tmpdir DIR] [--shmdir DIR] SYSTEM
//       starts `mpiexec` with N ranks of this program on SYSTEM (Launcher.h);
//       the package runs this.
//   mpiexec -n N veltrex_solver SYSTEM
//       the ranks themselves (RankServer.h), with the commands and replies of
//       Protocol.h on rank 0's standard input and output.
//
// SYSTEM is the file of SystemFile.h; DistributedSystem.h spreads it over
// the ranks and HypreSolve.h solves it.

#include <cstdio>
#include <string>

#include "veltrex/solver/Launcher.h"
#include "veltrex/solver/RankServer.h"

// In the sanitizer build: MPI keeps what it allocated at its start until
// the process ends, in libraries built without frame pointers; the exact
// unwinder tells those stacks apart so that only MPI's are not reported.
extern "C" {
const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
const char* __lsan_default_options() { return "print_suppressions=0"; }
const char* __lsan_default_suppressions() {
    return "leak:libmpi.so\n"
           "leak:libopen-pal.so\n"
           "leak:libopen-rte.so\n"
           "leak:libpmix.so\n"
           "leak:libhwloc.so\n"
           "leak:libevent\n"
           "leak:/openmpi/lib/openmpi3/mca_\n";
}
}

int main(int argc, char** argv) {
    using veltrex::solver::kUsage;
    if (argc >= 2 && std::string(argv[1]) == "--launch") return veltrex::solver::Launch(argc, argv);
    if (argc != 2 || argv[1][0] == '-') {
        const bool help = argc == 2 && std::string(argv[1]) == "--help";
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    return veltrex::solver::RunRanks(argv[1]);
}
