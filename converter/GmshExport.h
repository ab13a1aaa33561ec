#pragma once
// The mesh as a gmsh MSH file, text form: version 4.1 (entities, node and
// element blocks) or 2.2 (the older form many codes read). Lines end with LF.
// Numbering and groups as in ExportGroups.h; z is 0 throughout.

#include "converter/ExportWriter.h"
#include "converter/MeshTables.h"

namespace meshdump {

void WriteMsh41(const MeshTables& tables, ExportWriter& out);
void WriteMsh22(const MeshTables& tables, ExportWriter& out);

}  // namespace meshdump
