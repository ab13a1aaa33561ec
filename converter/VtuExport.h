#pragma once
// The mesh as a VTK XML unstructured grid (.vtu) with binary appended data
// (header_type UInt64, the machine's byte order), each array (its byte count
// and its bytes) base64-encoded on its own. Base64 rather than raw bytes:
// meshio 5 reads raw appended data by rewriting the offsets one by one and
// mixes up arrays when a rewritten offset equals a later one.
// - Points: Float32 x, y, 0, exactly the stored single-precision values;
// - Cells: triangles (VTK_TRIANGLE), then segments (VTK_LINE), then labelled
//   vertices (VTK_VERTEX), each in table order; connectivity and offsets Int32
//   with 0-based node numbers (the node table rows);
// - CellData "label": Int32, the label number of each cell as in the tables;
// - PointData, with a field: Float64 "Temperature" (the Scalars) and Float64
//   "Heat flux" with components x, y, 0 (the Vectors);
// - FieldData: one Int32 array per label name, named after it, with one
//   (label number, dimension) tuple for each group that carries the name
//   (the form meshio gives gmsh's physical names).

#include "converter/MeshTables.h"
#include "converter/NodeField.h"
#include "converter/OutputWriter.h"

namespace meshdump {

// `field`: none, or one value and one flux per node.
void WriteVtu(const MeshTables& tables, const NodeField* field, OutputWriter& out);

}  // namespace meshdump
