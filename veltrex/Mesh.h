#pragma once
// The mesh of a model as the solver uses it: the converter's tables, checked
// once so that every index in them can be trusted afterwards.

#include <string>
#include <vector>

#include "converter/MeshTables.h"

namespace veltrex {

struct Mesh {
    meshdump::MeshTables tables;
    std::vector<std::string> labelNames;            // label number -> name
    double minX = 0, minY = 0, maxX = 0, maxY = 0;  // bounds of the triangles' nodes
    // Triangles with an angle above kFlatAngleDegrees: valid, but they slow
    // the iterative solver and their gradients are poor.
    std::int32_t flatTriangles = 0;
    static constexpr double kFlatAngleDegrees = 170;

    // The larger side of the bounds; 0 for a mesh without triangles.
    double Size() const;
};

// Twice the signed area of the triangle a, b, c: positive when it runs
// counter-clockwise.
inline double DoubleArea(const meshdump::MeshNode& a, const meshdump::MeshNode& b,
                         const meshdump::MeshNode& c) {
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Takes over the tables after checking them: node indices and label numbers in
// range, finite coordinates, no triangle without area, and no fold: two
// triangles that share a side lie on opposite sides of it, whatever their
// labels and whichever way round each runs. A fault raises kErrModelFile
// naming modelName, and for a triangle its row of the triangle table and its
// block: the first fault in the tables' order. The checks
// run on that many threads, 0 for every core the process may use; the mesh
// and the fault named are the same whatever the number.
Mesh MakeMesh(meshdump::MeshTables tables, const std::string& modelName, int threads = 0);

// Reads the model file through the converter's reader and makes the mesh.
// Every failure raises kErrModelFile naming the file.
Mesh ReadMesh(const std::string& path);

}  // namespace veltrex
