#pragma once
// The launcher of the solver program: `veltrex_solver --launch ...` starts
// mpiexec with the ranks of this program, Open MPI's settings in mpiexec's
// environment only, and private folders for its session files and the
// ranks' shared memory, removed when mpiexec ends whatever ended it.

namespace veltrex::solver {

inline constexpr const char* kUsage =
    "Usage: veltrex_solver --launch [--ranks N] [--hostfile FILE] [--tmpdir DIR] [--shmdir DIR] "
    "SYSTEM\n"
    "       mpiexec -n N veltrex_solver SYSTEM   (commands on rank 0's input: setup, solve, "
    "quit)\n";

// argv[1] is "--launch"; gives the exit status of mpiexec (or 1, 2, 127 for
// failures of its own, told on standard error).
int Launch(int argc, char** argv);

}  // namespace veltrex::solver
