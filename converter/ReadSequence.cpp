/*
 * Runs the read stages in order on one open file. The path and memory overloads only make an
 * InputFile and pass it to the shared overload, which closes it.
 */
#include "converter/ReadSequence.h"

#include "converter/ReadStages.h"

namespace meshdump {

namespace {

// Closes the file when the read ends, on every path.
class ClosingFile {
  public:
    explicit ClosingFile(InputFile& file) : file_(file) {}
    ClosingFile(const ClosingFile&) = delete;
    ClosingFile& operator=(const ClosingFile&) = delete;
    ~ClosingFile() { file_.Close(); }

  private:
    InputFile& file_;
};

}  // namespace

MeshTables ReadMeshTables(InputFile& file) {
    // Closes the file even when a stage throws, so a caller's own file comes back closed too.
    const ClosingFile closing(file);
    Model model = ReadModel(file);
    MarkActive(model);
    // Uses the flags MarkActive has just set, since inactive blocks take no part in the size
    // check.
    CheckDataFits(model, file);
    MeshTables tables = CountTables(model);
    EdgeNodes edgeNodes = ReadEdgeNodes(model, file);
    BuildTables(model, edgeNodes, file, tables);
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
