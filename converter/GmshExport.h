#pragma once
// The mesh as a gmsh MSH file, text form: version 4.1 (entities, node and
// element blocks) or 2.2 (the older form many codes read). Lines end with LF.
// Numbering and groups as in ExportGroups.h; z is 0 throughout.
// With a field, two node data views follow the elements: "Temperature"
// (one value per node) and "Heat flux" (x, y, 0 per node), at time 0, step 0;
// a mesh without nodes gets neither.

#include "converter/MeshTables.h"
#include "converter/NodeField.h"
#include "converter/OutputWriter.h"

namespace meshdump {

// `field`: none, or one value and one flux per node.
void WriteMsh41(const MeshTables& tables, const NodeField* field, OutputWriter& out);
void WriteMsh22(const MeshTables& tables, const NodeField* field, OutputWriter& out);

}  // namespace meshdump
