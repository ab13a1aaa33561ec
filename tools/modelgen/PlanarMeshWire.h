#pragma once
// A planar mesh as bytes, to carry it out of the process that ran gmsh. The
// reading side trusts nothing: every count is checked against the bytes that
// are left and every node reference against the nodes, so a damaged message
// is a ShapeError, never a read outside the buffer.

#include <string>
#include <string_view>

#include "tools/modelgen/PlanarMesh.h"

namespace modelgen {

std::string EncodePlanarMesh(const PlanarMesh& mesh);

// Throws ShapeError("... " + what) when the bytes do not hold a whole mesh.
PlanarMesh DecodePlanarMesh(std::string_view bytes, const std::string& what);

}  // namespace modelgen
