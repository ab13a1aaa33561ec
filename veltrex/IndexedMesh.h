#pragma once
// A mesh together with its point index.

#include <memory>

#include "veltrex/Mesh.h"
#include "veltrex/TriangleLocator.h"

namespace veltrex {

// The mesh is shared: the problem's label binding and solver hold it too,
// and so do the solutions made on it, which stay valid after the problem
// reads a new mesh. The locator refers to the mesh that this object holds.
class IndexedMesh {
  public:
    explicit IndexedMesh(std::shared_ptr<const Mesh> mesh)
        : mesh_(std::move(mesh)), locator_(*mesh_) {}
    IndexedMesh(const IndexedMesh&) = delete;
    IndexedMesh& operator=(const IndexedMesh&) = delete;

    const Mesh& GetMesh() const { return *mesh_; }
    const std::shared_ptr<const Mesh>& SharedMesh() const { return mesh_; }
    const TriangleLocator& Locator() const { return locator_; }

  private:
    std::shared_ptr<const Mesh> mesh_;
    TriangleLocator locator_;
};

}  // namespace veltrex
