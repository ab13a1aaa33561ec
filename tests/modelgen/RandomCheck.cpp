/*
 * Meshes a random geometry with the gmsh library in this process, then runs modelgen as a child
 * process on the .geo text and on the MSH file gmsh wrote. Each run is judged by its exit status,
 * by whether a model file exists and, if accepted, by the mesh read back. Both runs write to one
 * model path, so it must be cleared before each. The worse verdict is returned.
 */
#include "tests/modelgen/RandomCheck.h"

#include <gmsh.h>

#include <algorithm>
#include <fstream>

#include "converter/ReadSequence.h"
#include "tests/common/RunProcess.h"
#include "tests/modelgen/GmshSets.h"

namespace modelcheck {

namespace fs = std::filesystem;

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kExact:
            return "exact";
        case Verdict::kJustlyRefused:
            return "justly refused";
        case Verdict::kWronglyRefused:
            return "wrongly refused";
        case Verdict::kWrong:
            return "wrong model";
        case Verdict::kCrashed:
            return "crashed";
    }
    return "?";
}

namespace {

// One modelgen run against what gmsh made of the geometry.
CheckResult Judge(const RandomGeometry& geometry, bool gmshMeshed, const MeshSets& wanted,
                  const std::string& how, const fixture::ProcessResult& run,
                  const fs::path& model) {
    const bool file = fs::exists(model);
    // The last test catches both mismatches: status 0 without a file and status 1 with one.
    if (run.signal != 0 || (run.exitCode != 0 && run.exitCode != 1) ||
        file != (run.exitCode == 0)) {
        return {Verdict::kCrashed, how + ": signal " + std::to_string(run.signal) + ", status " +
                                       std::to_string(run.exitCode) +
                                       (file ? ", a file" : ", no file") + ": " + run.err};
    }
    // The expected words are looked for first. A refusal in other words is just only when gmsh
    // failed as well.
    if (run.exitCode == 1) {
        if (!geometry.refusal.empty() && run.err.find(geometry.refusal) != std::string::npos)
            return {Verdict::kJustlyRefused, how + ": " + run.err};
        if (!gmshMeshed) return {Verdict::kJustlyRefused, how + " (gmsh fails too): " + run.err};
        return {Verdict::kWronglyRefused, how + ": " + run.err};
    }
    // From here on the status is 0 and the model file exists.
    if (!geometry.refusal.empty() || !gmshMeshed) {
        return {Verdict::kWrong,
                how + ": accepted, though it should be refused with \"" + geometry.refusal + "\""};
    }
    // Sorted, so the order in which the model lists its label names plays no part in the
    // comparison.
    MeshSets got = SetsOfTables(meshdump::ReadMeshTables(model.c_str()));
    std::sort(got.names.begin(), got.names.end());
    const std::string differences = Differences(wanted, got);
    if (!differences.empty()) return {Verdict::kWrong, how + ": " + differences};
    return {Verdict::kExact, ""};
}

}  // namespace

CheckResult CheckRandomGeometry(const RandomGeometry& geometry, const std::string& modelgen,
                                const fs::path& folder) {
    const fs::path geo = folder / "random.geo", msh = folder / "random.msh",
                   model = folder / "random.mod";
    std::ofstream(geo, std::ios::binary | std::ios::trunc) << geometry.geo;
    // A stale MSH file from an earlier seed would be taken for this geometry's, since its
    // existence decides whether the second run happens.
    fs::remove(msh);
    fs::remove(model);
    MeshSets wanted;
    bool meshed = true;
    // The last argument keeps gmsh from reading the user's configuration files, which could change
    // the mesh.
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    try {
        gmsh::open(geo.string());
        gmsh::model::mesh::generate(2);
        // A logged error counts as a failure to mesh even when nothing was thrown.
        std::string error;
        gmsh::logger::getLastError(error);
        meshed = error.empty();
        gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
        gmsh::option::setNumber("Mesh.Binary", geometry.binaryMsh ? 1 : 0);
        gmsh::write(msh.string());
        wanted = SetsOfGmshModel();
    } catch (...) {
        meshed = false;
    }
    // Outside the try block, so it also runs after a failure; the sets must be taken from the
    // model before this call.
    gmsh::finalize();

    // Starts as exact. On a tie the first result stays, so --geo's detail wins over --msh's.
    CheckResult worst;
    // The verdicts are ordered from good to bad.
    auto take = [&](const CheckResult& result) {
        if (static_cast<int>(result.verdict) > static_cast<int>(worst.verdict)) worst = result;
    };
    const fixture::ProcessResult fromGeo =
        fixture::RunProcess({modelgen, "-q", "--geo", geo.string(), "-o", model.string()});
    take(Judge(geometry, meshed, wanted, "--geo", fromGeo, model));
    fs::remove(model);
    // When gmsh threw before writing, the --geo run alone decides.
    if (fs::exists(msh)) {
        const fixture::ProcessResult fromMsh =
            fixture::RunProcess({modelgen, "-q", "--msh", msh.string(), "-o", model.string()});
        take(Judge(geometry, meshed, wanted, "--msh", fromMsh, model));
        fs::remove(model);
    }
    fs::remove(geo);
    fs::remove(msh);
    return worst;
}

}  // namespace modelcheck
