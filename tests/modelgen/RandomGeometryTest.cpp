// A few random geometries (holes, inclusions, slits, embedded points, fine
// meshes cut into several blocks, scales 1e-4 to 1e4, a few faults) through
// modelgen --geo and --msh: each is gmsh's own mesh exactly or the refusal it
// was made for. bench/modelgen/checks.sh runs thousands.

#include <gtest/gtest.h>

#include "tests/common/TempFolder.h"
#include "tests/modelgen/RandomCheck.h"

namespace {

TEST(RandomGeometries, AreGmshsMeshExactlyOrTheirRefusal) {
    const fixture::TempFolder folder("modelgen-random");
    int exact = 0;
    // Seeds picked to hold a fine mesh cut into blocks across a slit (38) and faults
    // (7: a labelled point on no curve, 27: a curve in two groups).
    for (std::uint64_t seed : {5, 7, 27, 38}) {
        const modelcheck::RandomGeometry geometry = modelcheck::MakeRandomGeometry(seed);
        const modelcheck::CheckResult result =
            modelcheck::CheckRandomGeometry(geometry, MODELGEN_PATH, folder.Path());
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + geometry.what);
        // Valid geometries are exact, the faulty ones refused for their fault.
        const modelcheck::Verdict wanted = geometry.refusal.empty()
                                               ? modelcheck::Verdict::kExact
                                               : modelcheck::Verdict::kJustlyRefused;
        EXPECT_EQ(std::string(modelcheck::VerdictName(result.verdict)),
                  modelcheck::VerdictName(wanted))
            << result.detail << "\n"
            << geometry.geo;
        exact += result.verdict == modelcheck::Verdict::kExact;
    }
    EXPECT_GE(exact, 2);
    EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
