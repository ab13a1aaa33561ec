#pragma once
// Runs a program as a child process (no shell) and collects what it wrote.

#include <string>
#include <vector>

namespace fixture {

struct ProcessResult {
    int exitCode = -1;  // -1 when it ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// addressSpaceLimit, when not 0, is set as RLIMIT_AS of the child in bytes.
ProcessResult RunProcess(const std::vector<std::string>& argv, unsigned long addressSpaceLimit = 0);

}  // namespace fixture
