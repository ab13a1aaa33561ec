#pragma once
// One random geometry (RandomGeometry.h) through gmsh and modelgen: gmsh's
// library meshes it and writes its MSH file; `modelgen --geo` of the
// geometry and `modelgen --msh` of the file must each give exactly gmsh's
// mesh (MeshSets), or the refusal the geometry was made to get, with status
// 1 and no file.

#include <filesystem>
#include <string>

#include "tests/modelgen/RandomGeometry.h"

namespace modelcheck {

enum class Verdict {
    kExact,           // both models hold gmsh's mesh
    kJustlyRefused,   // the refusal it was made for (or gmsh cannot mesh it either)
    kWronglyRefused,  // a good geometry refused
    kWrong,           // a model that differs from gmsh's mesh, or a fault accepted
    kCrashed,         // a signal, another status, or a file left by a refusal
};

const char* VerdictName(Verdict verdict);

struct CheckResult {
    Verdict verdict = Verdict::kExact;
    std::string detail;
};

CheckResult CheckRandomGeometry(const RandomGeometry& geometry, const std::string& modelgen,
                                const std::filesystem::path& folder);

}  // namespace modelcheck
