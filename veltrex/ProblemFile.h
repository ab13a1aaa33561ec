#pragma once
// The stand-in's problem file: which model file to mesh and the physics of
// each label of that model, one line per label (format in README.md).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "converter/ModelFormat.h"

namespace veltrex {

// What a label of the problem stands for, and so what its main value means.
enum class Condition {
    kBlock,              // conductivity and volume heat source; main value: the source
    kEdgeTemperature,    // fixed temperature on the edge; main value: the temperature
    kEdgeFlux,           // heat flux density into the body; main value: the flux
    kEdgeConvection,     // coefficient and ambient temperature; main value: the ambient
    kVertexTemperature,  // fixed temperature at the vertex; main value: the temperature
    kVertexSource,       // heat source at the vertex, per unit thickness; main value: its power
};

enum class LabelKind { kBlock, kEdge, kVertex };
LabelKind KindOf(Condition condition);
const char* KindName(LabelKind kind);

struct LabelPhysics {
    std::string name;  // the label's name in the model's label table
    int line = 0;      // line of the problem file that gave it
    Condition condition = Condition::kBlock;
    double mainValue = 0;     // the value SetValue changes
    double conductivity = 0;  // blocks only, > 0; along the principal axis
    // Blocks only: across the principal axis, > 0; 0 for an isotropic block,
    // whose conductivity is the same across.
    double conductivityY = 0;
    double axisAngle = 0;    // blocks only: of the principal axis from x, in degrees
    double coefficient = 0;  // convection only, >= 0
};

struct ProblemDefinition {
    std::string fileName;   // the problem file's name, for reports
    std::string modelFile;  // as written in the file, relative to the problem folder
    int modelLine = 0;
    std::vector<LabelPhysics> labels;  // in file order
};

// Longest problem file and line accepted; anything longer is not a problem file.
inline constexpr std::size_t kMaxProblemFileBytes = 1 << 20;
inline constexpr std::size_t kMaxProblemLineBytes = 4096;
// Longest label name a model file can hold.
inline constexpr std::size_t kMaxLabelName = modelformat::kLabelNameBytes;

// Parses the text of a problem file. Throws automation::AutomationError
// kErrProblemFile naming fileName and the line for the first bad line.
ProblemDefinition ParseProblemFile(std::string_view text, const std::string& fileName);

// Reads and parses the file at path (a regular file no larger than the limit).
// A missing file raises kErrProblemNotFound naming the path.
ProblemDefinition ReadProblemFile(const std::string& path, const std::string& fileName);

}  // namespace veltrex
