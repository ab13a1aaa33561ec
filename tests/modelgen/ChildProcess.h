#pragma once
// Runs a program as a child process, without a shell, and collects its
// standard output, standard error and exit status.

#include <string>
#include <vector>

namespace modelcheck {

struct ChildResult {
    int exitCode = -1;  // -1 when the child ended by a signal
    std::string out, err;
};

ChildResult RunChild(const std::vector<std::string>& argv);

}  // namespace modelcheck
