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

#include "tools/modelgen/GmshChild.h"
#include "tools/modelgen/PlanarMesh.h"

namespace modelgen {

// Seconds spent in each phase, for the command's --timings.
struct GmshPhases {
    double open = 0;  // reading the file
    double mesh = 0;  // gmsh's 2-D meshing (--geo only)
    double take = 0;  // taking the mesh out of gmsh into the planar mesh
    // Starting gmsh's process, and the mesh's way from it to modelgen (packed,
    // through the pipe, unpacked and checked): the rest of the parent's wait.
    double handOver = 0;
};

// How gmsh runs. It always runs in a child process (GmshChild.h): whatever
// happens inside gmsh ends as a ShapeError naming the file.
struct GmshOptions {
    std::optional<double> size;  // Mesh.MeshSizeMax after the file's own options
    int threads = 1;             // gmsh's meshing threads; more is faster, not reproducible
    ChildLimits limits = DefaultChildLimits();
};

// What gmsh's process takes per node of a 2-D mesh (gmsh's model and the
// copy taken out of it: 1437 to 1485 MB at the peak for the one-surface plate
// of 978,887 nodes), and the most
// nodes a model file holds: at most 32767 edges and 65535 blocks, a block of
// at most 32768 mesh edges. Meshes estimated beyond either are refused
// before gmsh meshes them.
inline constexpr double kGmshBytesPerNode = 1500;
inline constexpr double kMaxModelNodes = 8e7;

// Meshes a geometry file (.geo, or any other that gmsh opens) in 2-D with
// triangles. gmsh's errors come through as ShapeError with gmsh's message; a
// mesh estimated (from the areas and sizes) to exceed the format or the
// memory limit is refused before the surfaces are meshed.
PlanarMesh MeshGmshGeometry(const std::string& path, const GmshOptions& options,
                            GmshPhases* phases = nullptr);

// Reads a mesh file in MSH 4.1 (text or binary, with its entities); other
// versions are refused with how to convert them.
PlanarMesh ReadGmshMesh(const std::string& path, const GmshOptions& options,
                        GmshPhases* phases = nullptr);

// The gmsh version linked in, e.g. "4.8.4".
std::string GmshVersion();

}  // namespace modelgen
