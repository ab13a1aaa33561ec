#pragma once
// What the first step reports about the mesh it read.

#include <cstdint>

#include "automation/Automation.h"

namespace veltrex {

// The counts of the mesh; a further figure of the first step is one more
// field and getter here, filled where ProblemState::RunFirstStep makes it.
class MeshReport : public automation::Object {
  public:
    struct Counts {
        std::int32_t nodes = 0, triangles = 0, segments = 0;
        std::int32_t flatTriangles = 0;  // with an angle above Mesh::kFlatAngleDegrees
    };
    explicit MeshReport(const Counts& counts) : counts_(counts) {}
    std::int32_t Nodes() const { return counts_.nodes; }
    std::int32_t Triangles() const { return counts_.triangles; }
    std::int32_t Segments() const { return counts_.segments; }
    std::int32_t FlatTriangles() const { return counts_.flatTriangles; }

  private:
    Counts counts_;
};

}  // namespace veltrex
