#pragma once
// The ranks of the solver program (`mpiexec -n N veltrex_solver SYSTEM`):
// rank 0 reads the commands of Protocol.h from its standard input and
// answers each with one line on its standard output; every rank takes part
// in each command. When rank 0's input closes (the package has ended) the
// ranks end at once, even in the middle of a solve.

#include <string>

namespace veltrex::solver {

// Runs the ranks on the system file until "quit" or the end of the input;
// the exit status.
int RunRanks(const std::string& systemPath);

}  // namespace veltrex::solver
