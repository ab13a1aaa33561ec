#pragma once
// gmsh geometries and meshes as planar meshes (PlanarMesh.h), through gmsh's
// own library. gmsh is GPL: this file and its library are linked into the
// modelgen command only, never into the converter or the front end.
//
// The mapping:
//   - a point is a vertex with the label of its physical group of points;
//   - a curve is an edge through its mesh nodes in order, with the label of
//     its physical group of curves;
//   - a surface in a physical group of surfaces is a meshed block with that
//     group's label, a surface in none an unmeshed block (a hole); the regions
//     no surface covers (the outside, holes cut into surfaces) are unmeshed
//     blocks too;
//   - a label's name is its physical group's name (a group without a name is
//     named by its number); groups of any dimension with one name share a
//     label.
// Curves and points that touch no meshed surface would be inactive in the
// model and are left out, and so is a point on no curve that nothing needs (a
// circle's centre); a labelled point on no curve is refused. Refused as well,
// each with what to change: three-dimensional models and nodes off the plane
// z = 0, quadrangles and elements of second or higher order, an entity in two
// physical groups of its dimension, a closed curve with no point on it, a
// surface whose bounding curves do not close into loops, and whatever the
// format cannot hold (PlanarMesh.h, TopologyModel.h).

#include <optional>
#include <string>

#include "tools/modelgen/PlanarMesh.h"

namespace modelgen {

// Seconds spent in each phase, for the command's --timings.
struct GmshPhases {
    double open = 0;  // reading the file
    double mesh = 0;  // gmsh's 2-D meshing (--geo only)
    double take = 0;  // taking the mesh out of gmsh into the planar mesh
};

// Meshes a geometry file (.geo, or any other that gmsh opens) in 2-D with
// triangles; `size`, when given, caps the mesh size (Mesh.MeshSizeMax) after
// the file's own options. gmsh's errors come through as ShapeError with
// gmsh's message.
PlanarMesh MeshGmshGeometry(const std::string& path, std::optional<double> size,
                            GmshPhases* phases = nullptr);

// Reads a mesh file in MSH 4.1 (text or binary, with its entities); other
// versions are refused with how to convert them.
PlanarMesh ReadGmshMesh(const std::string& path, GmshPhases* phases = nullptr);

// The gmsh version linked in, e.g. "4.8.4".
std::string GmshVersion();

}  // namespace modelgen
