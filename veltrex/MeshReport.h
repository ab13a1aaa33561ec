#pragma once
// What the first step reports about the mesh it read.

#include <cstdint>
#include <string>
#include <utility>

#include "automation/Automation.h"

namespace veltrex {

// The counts of the mesh and the model file it was read from; a further
// figure of the first step is one more field and getter here, filled where
// Problem::RunFirstStep makes it.
class MeshReport : public automation::SolverMeshReport {
  public:
    struct Counts {
        std::int32_t nodes = 0, triangles = 0, segments = 0;
        std::int32_t flatTriangles = 0;  // with an angle above Mesh::kFlatAngleDegrees
    };
    MeshReport(const Counts& counts, std::string modelFile)
        : counts_(counts), modelFile_(std::move(modelFile)) {}
    std::int32_t Nodes() const override { return counts_.nodes; }
    std::int32_t Triangles() const override { return counts_.triangles; }
    std::int32_t Segments() const override { return counts_.segments; }
    std::int32_t FlatTriangles() const { return counts_.flatTriangles; }
    std::string ModelFile() const override { return modelFile_; }

  private:
    Counts counts_;
    std::string modelFile_;
};

}  // namespace veltrex
