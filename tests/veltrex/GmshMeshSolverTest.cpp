// The solver on unstructured meshes that gmsh makes of curved geometries,
// through modelgen --geo and the converter's reader: a linear field is
// reproduced exactly, and on an annulus (T = a + b ln r) and a disc with a
// source the nodal error falls about fourfold per halving of the mesh size.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "converter/ReadSequence.h"
#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "testsupport/SolveHelpers.h"

namespace veltrex::testing {
namespace {

// The model of a geometry meshed by modelgen with gmsh at mesh size h.
meshdump::MeshTables Meshed(const std::string& geo, double h) {
    const fixture::TempFolder folder("gmsh-solver");
    const std::string path = folder.Write("shape.geo", geo);
    const std::string model = (folder.Path() / "shape.mod").string();
    const fixture::ProcessResult run = fixture::RunProcess(
        {MODELGEN_PATH, "-q", "--geo", path, "--size", std::to_string(h), "-o", model});
    if (run.exitCode != 0) throw std::runtime_error("modelgen failed: " + run.err);
    return meshdump::ReadMeshTables(model.c_str());
}

// The largest difference at the nodes from the exact field.
double NodalMaxError(const SolvedMesh& solved, const std::function<double(double, double)>& exact) {
    const auto& tables = solved.mesh->GetMesh().tables;
    double error = 0;
    for (int node = 0; node < tables.numNodes; ++node) {
        const auto& p = tables.nodes[node];
        error = std::max(error, std::fabs(solved.outcome.temperature[node] - exact(p.x, p.y)));
    }
    return error;
}

// [0, 2] x [0, 1] in two materials side by side, with a circular inclusion of
// the right one's conductivity under a label of its own: curved interfaces
// inside, straight sides outside.
const char* kTwoMaterials = R"(
Point(1) = {0, 0, 0}; Point(2) = {1, 0, 0}; Point(3) = {2, 0, 0};
Point(4) = {2, 1, 0}; Point(5) = {1, 1, 0}; Point(6) = {0, 1, 0};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 5}; Line(5) = {5, 6};
Line(6) = {6, 1}; Line(7) = {2, 5};
Point(7) = {1.5, 0.5, 0}; Point(8) = {1.75, 0.5, 0}; Point(9) = {1.5, 0.75, 0};
Point(10) = {1.25, 0.5, 0}; Point(11) = {1.5, 0.25, 0};
Circle(8) = {8, 7, 9}; Circle(9) = {9, 7, 10}; Circle(10) = {10, 7, 11}; Circle(11) = {11, 7, 8};
Curve Loop(1) = {1, 7, 5, 6}; Plane Surface(1) = {1};
Curve Loop(2) = {2, 3, 4, -7}; Curve Loop(3) = {8, 9, 10, 11}; Plane Surface(2) = {2, 3};
Plane Surface(3) = {3};
Physical Surface("Left") = {1}; Physical Surface("Right") = {2}; Physical Surface("Disc") = {3};
Physical Curve("Cold") = {6}; Physical Curve("Hot") = {3};
)";

TEST(GmshMeshes, ALinearFieldIsExactOnAnUnstructuredMesh) {
    SolvedMesh solved = SolveOnMesh(Meshed(kTwoMaterials, 0.12),
                                    "model m\nblock Left conductivity 1\n"
                                    "block Right conductivity 3\nblock Disc conductivity 3\n"
                                    "edge Cold temperature 0\nedge Hot temperature 1\n");
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    // The flux 3/4 is the same through both: slope 3/4 on the left, 1/4 on the right.
    auto exact = [](double x, double) { return x < 1 ? 0.75 * x : 0.75 + 0.25 * (x - 1); };
    EXPECT_LT(NodalMaxError(solved, exact), 1e-12);
    EXPECT_GT(solved.mesh->GetMesh().tables.numNodes, 200);
    const SolvedMesh::Values inside = solved.At(1.5, 0.6);
    EXPECT_NEAR(inside.temperature, exact(1.5, 0.6), 1e-12);
    EXPECT_NEAR(inside.fluxX, -0.75, 1e-10);
    EXPECT_NEAR(inside.fluxY, 0, 1e-10);
}

// The annulus 1 < r < 2 in one surface with a hole, and the disc r < 1.
const char* kAnnulus = R"(
Point(1) = {0, 0, 0, 1};
Point(2) = {1, 0, 0, 1}; Point(3) = {0, 1, 0, 1}; Point(4) = {-1, 0, 0, 1}; Point(5) = {0, -1, 0, 1};
Point(6) = {2, 0, 0, 1}; Point(7) = {0, 2, 0, 1}; Point(8) = {-2, 0, 0, 1}; Point(9) = {0, -2, 0, 1};
Circle(1) = {2, 1, 3}; Circle(2) = {3, 1, 4}; Circle(3) = {4, 1, 5}; Circle(4) = {5, 1, 2};
Circle(5) = {6, 1, 7}; Circle(6) = {7, 1, 8}; Circle(7) = {8, 1, 9}; Circle(8) = {9, 1, 6};
Curve Loop(1) = {5, 6, 7, 8}; Curve Loop(2) = {1, 2, 3, 4};
Plane Surface(1) = {1, 2};
Physical Surface("Ring") = {1}; Physical Curve("Inner") = {1, 2, 3, 4};
Physical Curve("Outer") = {5, 6, 7, 8};
)";
const char* kDisc = R"(
Point(1) = {0, 0, 0, 1};
Point(2) = {1, 0, 0, 1}; Point(3) = {0, 1, 0, 1}; Point(4) = {-1, 0, 0, 1}; Point(5) = {0, -1, 0, 1};
Circle(1) = {2, 1, 3}; Circle(2) = {3, 1, 4}; Circle(3) = {4, 1, 5}; Circle(4) = {5, 1, 2};
Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
Physical Surface("Disc") = {1}; Physical Curve("Rim") = {1, 2, 3, 4};
)";

struct ConvergenceCase {
    const char* name;
    const char* geo;
    const char* problem;
    double (*exact)(double, double);
};

class GmshConvergence : public ::testing::TestWithParam<ConvergenceCase> {};

TEST_P(GmshConvergence, NodalErrorFallsAboutFourfoldPerHalving) {
    const ConvergenceCase& c = GetParam();
    std::vector<double> errors;
    for (double h : {0.2, 0.1, 0.05}) {
        SolvedMesh solved = SolveOnMesh(Meshed(c.geo, h), c.problem);
        ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
        errors.push_back(NodalMaxError(solved, c.exact));
    }
    RecordProperty("errors", std::to_string(errors[0]) + " " + std::to_string(errors[1]) + " " +
                                 std::to_string(errors[2]));
    EXPECT_GT(errors[0], 1e-5);  // not reproduced exactly
    // Unstructured meshes of halved size are no exact refinements, so single
    // steps vary; over two halvings the error must fall about sixteenfold.
    for (std::size_t k = 0; k + 1 < errors.size(); ++k) {
        EXPECT_GT(errors[k] / errors[k + 1], 2.5) << errors[k] << " then " << errors[k + 1];
    }
    const double overall = errors.front() / errors.back();
    EXPECT_GT(overall, 9) << errors.front() << " then " << errors.back();
    EXPECT_LT(overall, 30) << errors.front() << " then " << errors.back();
}

INSTANTIATE_TEST_SUITE_P(
    Domains, GmshConvergence,
    ::testing::Values(
        // T = 1 - ln r / ln 2: 1 on the inner circle, 0 on the outer one.
        ConvergenceCase{
            "AnnulusLogarithm", kAnnulus,
            "model m\nblock Ring conductivity 2\nedge Inner temperature 1\n"
            "edge Outer temperature 0\n",
            [](double x, double y) { return 1 - std::log(std::hypot(x, y)) / std::log(2.0); }},
        // -k lap T = q with k = 0.5, q = 2: T = 1 - r^2, 0 on the rim.
        ConvergenceCase{"DiscWithASource", kDisc,
                        "model m\nblock Disc conductivity 0.5 source 2\nedge Rim temperature 0\n",
                        [](double x, double y) { return 1 - x * x - y * y; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrex::testing
