#pragma once
// Model shapes that the generator's tests share: small and edge cases, and
// the largest a block or the topology can be.

#include <string>
#include <vector>

#include "tools/modelgen/ModelGenerator.h"

namespace modelcheck {

struct NamedShape {
    std::string name;  // a test name suffix
    modelgen::ModelShape shape;
};

// All of them have fewer than 100000 nodes, so the converter's text can be read back.
std::vector<NamedShape> TestShapes();

}  // namespace modelcheck
