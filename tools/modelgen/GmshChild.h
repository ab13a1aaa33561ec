#pragma once
// gmsh's library runs in a child process of its own: its reader and mesher can
// crash, abort, throw from threads or eat all memory on bad input, and none
// of that may take modelgen down or leave a file behind. The child runs under
// an address-space and a time limit and sends its result back through a
// pipe; the parent checks how the child ended before it takes the result.

#include <cstdint>
#include <functional>
#include <string>

namespace modelgen {

struct ChildLimits {
    std::uint64_t memoryBytes = 0;  // 0: no address-space limit
    double seconds = 0;             // 0: no time limit
    bool progress = false;          // a progress line on standard error
};

// The child's side of the pipe.
class ChildChannel {
  public:
    explicit ChildChannel(int fd) : fd_(fd) {}
    // Shows what the child is doing on the parent's progress line.
    void Phase(const std::string& text);

  private:
    friend class ChildRunner;
    int fd_;
};

// The defaults: three quarters of the machine's memory, one hour.
ChildLimits DefaultChildLimits();

// Runs `work` in a child process and returns what it returned. A ShapeError
// thrown in the child comes back as the same ShapeError; a crash, an abort,
// another exception, running out of memory or past the time limit is a
// ShapeError "gmsh could not DOING: it crashed (signal 11)" and the like,
// with gmsh's last error line where it printed one.
std::string RunInChild(const std::string& doing, const ChildLimits& limits,
                       const std::function<std::string(ChildChannel&)>& work);

}  // namespace modelgen
