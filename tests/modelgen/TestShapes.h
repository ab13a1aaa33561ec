#pragma once
// Model shapes that the tests share: small and edge cases, the largest a
// block or the topology can be, and the rectangle that tests place themselves.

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

// The rectangle [x0, x1] x [y0, y1] in one block of cellsX x cellsY cells,
// with the generator's default labels.
inline modelgen::ModelShape Rectangle(double x0, double x1, double y0, double y1, int cellsX,
                                      int cellsY) {
    modelgen::ModelShape shape;
    shape.x0 = x0;
    shape.x1 = x1;
    shape.y0 = y0;
    shape.y1 = y1;
    shape.cellsX = cellsX;
    shape.cellsY = cellsY;
    return shape;
}

}  // namespace modelcheck
