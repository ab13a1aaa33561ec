#include "converter/ReadSequence.h"

#include "converter/Model.h"

namespace meshdump {

MeshTables ReadMeshTables(InputFile& file) {
    MeshTables tables;
    Model model;  // its arrays are freed on every path, after the file is closed
    try {
        model.ReadModel(file);
        model.MarkActive();
        model.CheckDataFits(file);
        model.CountTables(tables);
        model.ReadEdgeNodes(file);
        model.BuildTables(tables, file);
    } catch (...) {
        file.Close();
        model.Free();
        throw;
    }
    file.Close();
    model.Free();
    return tables;
}

MeshTables ReadMeshTables(const char* path) {
    if (path == nullptr) throw FileError(FileError::Cause::BadPath, 0, "");
    InputFile file = InputFile::Open(path);
    return ReadMeshTables(file);
}

MeshTables ReadMeshTablesFromMemory(std::string_view bytes, const std::string& path) {
    InputFile file = InputFile::FromMemory(bytes, path);
    return ReadMeshTables(file);
}

}  // namespace meshdump
