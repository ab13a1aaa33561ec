#pragma once
// The mesh as a gmsh MSH file, text form: version 4.1 (entities, node and
// element blocks) or 2.2 (the older form many codes read). Lines end with LF.
// Numbering and groups as in ExportGroups.h; z is 0 throughout.

#include "converter/MeshTables.h"
#include "converter/OutputWriter.h"

namespace meshdump {

void WriteMsh41(const MeshTables& tables, OutputWriter& out);
void WriteMsh22(const MeshTables& tables, OutputWriter& out);

}  // namespace meshdump
