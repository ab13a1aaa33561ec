#pragma once
// The mesh of the model gmsh's library holds now, as mesh sets
// (MeshSets.h): what a model file of it must hold.

#include "tests/modelgen/MeshSets.h"

namespace modelcheck {

// By the model's physical groups: triangles of surface groups, segments of
// curve groups on curves that run along one of those triangles, vertices of
// point groups at a triangle's corner.
MeshSets SetsOfGmshModel();

}  // namespace modelcheck
