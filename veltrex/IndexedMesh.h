#pragma once
// A mesh together with its point index.

#include <atomic>
#include <future>
#include <memory>

#include "veltrex/Mesh.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex {

// The mesh is shared: the problem's label binding and solver hold it too,
// and so do the solutions made on it, which stay valid after the problem
// reads a new mesh. The locator refers to the mesh that this object holds.
//
// The point index is first needed when a solution is evaluated, after the
// problem is solved, so it is built on a thread of its own while the rest of
// the first step and the second step go on; Locator() waits for it.
class IndexedMesh {
  public:
    explicit IndexedMesh(std::shared_ptr<const Mesh> mesh);
    // Waits for the index to be built, when it is still being built.
    ~IndexedMesh();
    IndexedMesh(const IndexedMesh&) = delete;
    IndexedMesh& operator=(const IndexedMesh&) = delete;

    const Mesh& GetMesh() const { return *mesh_; }
    const std::shared_ptr<const Mesh>& SharedMesh() const { return mesh_; }
    // Raises what building the index raised (running out of memory).
    const TriangleLocator& Locator() const;

    // For the benchmarks: the seconds the index took to build, and those
    // that Locator() spent waiting for it.
    double IndexSeconds() const;
    double WaitSeconds() const { return waited_.load(); }

  private:
    struct Built {
        std::unique_ptr<TriangleLocator> locator;
        double seconds = 0;
    };

    std::shared_ptr<const Mesh> mesh_;
    std::shared_future<std::shared_ptr<const Built>> built_;
    mutable std::atomic<double> waited_{0};
};

}  // namespace veltrex
