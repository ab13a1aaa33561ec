#pragma once
// The stages of the read of a model file, in the order ReadMeshTables runs
// them on one open file; each hands its result to the next. Errors are thrown
// (FileError, FormatError, CorruptModelError, std::bad_alloc).

#include "converter/InputFile.h"
#include "converter/MeshTables.h"
#include "converter/Model.h"

namespace meshdump {

struct FileSignature {
    const char* magic;
    const char* version;  // the highest version accepted
};

inline constexpr FileSignature kModelSignature{modelformat::Signature::kMagic,
                                               modelformat::Signature::kVersion};

// Reads the signature at the current position and accepts the file when the
// magic matches and the version text is not greater than the one given.
void CheckSignature(InputFile& file, const FileSignature& signature);

// Signature, header, topology records and label table, from a file positioned
// at 0; leaves the file at the model's dataStart, the first byte after the
// block records.
Model ReadModel(InputFile& file);

// Sets the active flags: blocks, then edges, then vertices.
void MarkActive(Model& model);

// Refuses, as a short file, one that cannot hold the edge node data and block
// mesh data the later stages will read; run before CountTables allocates.
void CheckDataFits(const Model& model, const InputFile& file);

// The five tables, counted and allocated; BuildTables writes every row.
MeshTables CountTables(const Model& model);

// The edge node data, read from dataStart on; leaves the file at the block
// mesh data.
EdgeNodes ReadEdgeNodes(const Model& model, InputFile& file);

// Numbers the nodes (vertices, then edge nodes, then the blocks' interior
// nodes) and fills the tables; reads the block mesh data.
void BuildTables(Model& model, EdgeNodes& edgeNodes, InputFile& file, MeshTables& tables);

}  // namespace meshdump
