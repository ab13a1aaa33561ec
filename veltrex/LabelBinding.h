#pragma once
// Ties the labels of a problem file to the label numbers of a mesh and turns
// the problem's values into the discrete heat problem on that mesh.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrex/HeatProblem.h"
#include "veltrex/Mesh.h"
#include "veltrex/ProblemFile.h"

namespace veltrex {

class LabelBinding {
  public:
    // Every label of the definition must be in the model's label table, and
    // where the mesh uses it, it must use it as the kind the problem says
    // (block, edge or vertex). A fault raises kErrProblemFile naming the
    // problem file and the line. The triangles are gone through on that many
    // threads, 0 for every core the process may use; the binding and the
    // problems it makes are the same whatever the number.
    LabelBinding(const ProblemDefinition& definition, std::shared_ptr<const Mesh> mesh,
                 const std::string& modelName, int threads = 0);

    // The discrete problem with the definition's current values, or the
    // reason why there is none (a block label without data). Each term gets
    // its list here: fixed temperatures, flux segments, convection segments
    // (those with a coefficient above 0), point sources; segments with a node
    // on no triangle carry nothing, a point source there is a reason.
    std::optional<std::string> MakeHeatProblem(const ProblemDefinition& definition,
                                               HeatProblem& problem) const;

    // Conductivity of each label number; NaN for labels that are no block of
    // the problem.
    std::vector<double> LabelConductivity(const ProblemDefinition& definition) const;
    // The conductivity matrix of each triangle, or none when every block is
    // isotropic.
    std::vector<ConductivityTensor> TriangleTensors(const ProblemDefinition& definition) const;

  private:
    std::shared_ptr<const Mesh> mesh_;
    int threads_;
    std::vector<char> onTriangle_;   // per node
    std::vector<int> entryOfLabel_;  // mesh label number -> index in definition.labels, or -1
};

}  // namespace veltrex
