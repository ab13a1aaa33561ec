#pragma once
// The five tables as text, in the converter's fixed line formats:
//   nodes "%14.5lg%14.5lg", triangles "%5d%5d%5d%8d", segments "%5d%5d%8d",
//   vertex labels "%5d%8d", label names "%s", each line ended by CR LF.

#include <string>

#include "converter/MeshTables.h"
#include "converter/OutputWriter.h"

namespace meshdump {

// Writes the tables and flushes the writer.
void WriteMeshTables(const MeshTables& tables, OutputWriter& out);

// The same text in a string (for tests and tools).
std::string FormatMeshTables(const MeshTables& tables);

}  // namespace meshdump
