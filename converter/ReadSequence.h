#pragma once
// The whole read of a model file: open, read the model, run the table stages,
// close. Errors are thrown (FileError, FormatError, CorruptModelError,
// std::bad_alloc); the file and the model are released on every path.

#include <string>
#include <string_view>

#include "converter/FileErrors.h"
#include "converter/InputFile.h"
#include "converter/MeshTables.h"

namespace meshdump {

// A null path is a missing argument and is reported as a bad path.
MeshTables ReadMeshTables(const char* path);
// The same sequence on a file that is already open.
MeshTables ReadMeshTables(InputFile& file);
// The same on bytes in memory, named by path in reports.
MeshTables ReadMeshTablesFromMemory(std::string_view bytes, const std::string& path);

}  // namespace meshdump
