// What each term checks of its data before the assembly: data that does not
// fit the mesh is the caller's fault (an exception), data that cannot be
// solved is a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "testsupport/PlateMesh.h"
#include "testsupport/SolveHelpers.h"

namespace veltrex::testing {
namespace {

// The plate with one more node that lies on no triangle.
meshdump::MeshTables PlateWithLooseNode() {
    meshdump::MeshTables tables = MakePlate({4, 2});
    // The count is raised only at the end, because the allocation, the copy and the place of the
    // new node all use the old one. A plate of 4 by 2 squares has 15 nodes, so the loose node gets
    // index 15 in a table of 16.
    auto nodes = std::make_unique<meshdump::MeshNode[]>(tables.numNodes + 1);
    for (int i = 0; i < tables.numNodes; ++i) nodes[i] = tables.nodes[i];
    nodes[tables.numNodes] = {5, 5};
    tables.nodes = std::move(nodes);
    ++tables.numNodes;
    return tables;
}

struct Misfit {
    const char* name;
    // Spoils a problem that the solver has just accepted. The second argument is the index of the
    // loose node, which cases that need no such node ignore.
    std::function<void(HeatProblem&, std::int32_t loose)> damage;
};

const Misfit kMisfits[] = {
    {"ConductivityShort", [](HeatProblem& p, std::int32_t) { p.conductivity.pop_back(); }},
    {"SourceLong", [](HeatProblem& p, std::int32_t) { p.source.push_back(1); }},
    {"FixedShort", [](HeatProblem& p, std::int32_t) { p.fixedTemperature.pop_back(); }},
    {"TensorShort",
     [](HeatProblem& p, std::int32_t) {
         // Three entries for 16 triangles, two in each of the 4 by 2 squares. Each entry is a
         // valid matrix, so only their number is wrong.
         p.conductivityTensor.assign(3, {1, 0, 1});
     }},
    {"FluxOnALooseNode",
     [](HeatProblem& p, std::int32_t loose) {
         p.fluxSegments.push_back({{0, loose}, 1});
     }},
    {"FluxOutOfRange",
     [](HeatProblem& p, std::int32_t loose) {
         // The loose node is the last one, so this is index 16 in a table of 16: the first that is
         // out of range.
         p.fluxSegments.push_back({{0, loose + 1}, 1});
     }},
    {"ConvectionOnALooseNode",
     [](HeatProblem& p, std::int32_t loose) {
         p.convectionSegments.push_back({{loose, 0}, 1, 0});
     }},
    {"ConvectionWithoutCoefficient",
     [](HeatProblem& p, std::int32_t) {
         // Nodes 0 and 1 are the plate's own, so the refusal has to come from the zero
         // coefficient.
         p.convectionSegments.push_back({{0, 1}, 0, 0});
     }},
    {"ConvectionNotFinite",
     [](HeatProblem& p, std::int32_t) {
         p.convectionSegments.push_back({{0, 1}, std::numeric_limits<double>::infinity(), 0});
     }},
    {"PointSourceOnALooseNode",
     [](HeatProblem& p, std::int32_t loose) {
         p.pointSources.push_back({loose, 1});
     }},
    {"PointSourceNegativeNode",
     [](HeatProblem& p, std::int32_t) {
         p.pointSources.push_back({-1, 1});
     }},
    {"PointSourceNotFinite",
     [](HeatProblem& p, std::int32_t) {
         p.pointSources.push_back({3, std::nan("")});
     }},
};

class HeatProblemMisfit : public ::testing::TestWithParam<Misfit> {};

TEST_P(HeatProblemMisfit, IsRefusedAsTheCallersFault) {
    SolvedMesh solved = SolveOnMesh(PlateWithLooseNode(),
                                    "model m\nblock Plate conductivity 2 1 angle 10\n"
                                    "edge Left temperature 1\nvertex Corner source 3\n");
    ASSERT_TRUE(solved.outcome.solved) << solved.outcome.reason;
    HeatProblem problem;
    ASSERT_FALSE(solved.binding->MakeHeatProblem(solved.definition, problem));
    ASSERT_FALSE(problem.conductivityTensor.empty());
    // The same solver takes the undamaged problem first, loose node included, so the exception
    // below can only come from the damage.
    ASSERT_TRUE(solved.solver->Solve(problem).solved);
    // The loose node was appended to the table, so the last index is its own.
    GetParam().damage(problem, solved.mesh->GetMesh().tables.numNodes - 1);
    EXPECT_THROW(solved.solver->Solve(problem), std::invalid_argument);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HeatProblemMisfit, ::testing::ValuesIn(kMisfits),
                         [](const auto& info) { return std::string(info.param.name); });

// Data that fits but cannot be solved is a reason, named.
TEST(HeatTerms, AConductivityMatrixThatIsNotPositiveDefiniteIsAReason) {
    SolvedMesh solved = SolveOnMesh(MakePlate({4, 2}),
                                    "model m\nblock Plate conductivity 2 1\n"
                                    "edge Left temperature 1\n");
    HeatProblem problem;
    ASSERT_FALSE(solved.binding->MakeHeatProblem(solved.definition, problem));
    // The entries are xx, xy and yy, so the determinant is 1 * 1 - 2 * 2 = -3. The table keeps its
    // length, hence a reason and no exception.
    problem.conductivityTensor[5] = {1, 2, 1};  // eigenvalues 3 and -1
    const ConductionSolver::Outcome outcome = solved.solver->Solve(problem);
    EXPECT_FALSE(outcome.solved);
    EXPECT_EQ(outcome.reason, "triangle 5 has no valid conductivity matrix");
}

}  // namespace
}  // namespace veltrex::testing
