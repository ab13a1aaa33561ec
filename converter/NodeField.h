#pragma once
// A result file attached to the exports: the temperature and the heat flux
// at every node of the mesh, from a file written for that model's nodes
// (TNodes.prn: one record "x,y,T,qx,qy" per line, CR LF or LF, in node
// order). The records are checked against the node table: one per node,
// each at its node's coordinates as the tables print them (five significant
// digits), so that no value can land on the wrong node.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "converter/MeshTables.h"

namespace meshdump {

struct NodeField {
    std::vector<double> temperature;  // one per node
    std::vector<double> flux;         // x and y per node
};

// The names the exports give the two fields (ParaView's and gmsh's lists
// show them).
inline constexpr std::string_view kTemperatureName = "Temperature";
inline constexpr std::string_view kHeatFluxName = "Heat flux";

// A result file that cannot be read, holds a bad record or does not belong
// to the model's nodes; the text names the files.
class NodeFieldError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the result file at `path` for the nodes of `tables`, read from the
// model file `modelName` (named in errors).
NodeField ReadNodeField(const std::string& path, const MeshTables& tables,
                        const std::string& modelName);

// The same on the file's text.
NodeField ParseNodeField(std::string_view text, const std::string& path, const MeshTables& tables,
                         const std::string& modelName);

}  // namespace meshdump
