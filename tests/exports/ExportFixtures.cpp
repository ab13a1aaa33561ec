/*
 * Makes model files by taking the shared two-block fixture and changing its labels, its position
 * or both; one model is built with no mesh at all. TurnAndShift moves a model in place, and
 * FarTwoBlocks and OddLabels call it on their own copy. Labels are indexes from zero into the name
 * table.
 */
#include "tests/exports/ExportFixtures.h"

#include <cmath>

namespace fixture {

void TurnAndShift(ModelFile& model, double degrees, double shiftX, double shiftY) {
    const double angle = degrees * std::acos(-1.0) / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    auto move = [&](Point& p) {
        // Both old coordinates are saved first, because p.x is overwritten before p.y is worked
        // out.
        double x = p.x, y = p.y;
        // The sum is formed in double and then rounded to float. Near 123456.7 floats are 1/128
        // apart.
        p.x = static_cast<float>(c * x - s * y + shiftX);
        p.y = static_cast<float>(s * x + c * y + shiftY);
    };
    for (VertexRecord& v : model.vertices) move(v.p);
    for (EdgeRecord& e : model.edges)
        for (Point& p : e.points) move(p);
    for (BlockRecord& b : model.blocks)
        for (InteriorNode& n : b.interiors) move(n.p);
}

ModelFile FarTwoBlocks() {
    ModelFile model = TwoBlocks();
    TurnAndShift(model, 30, 123456.7, -98765.4);
    return model;
}

ModelFile OddLabels() {
    ModelFile model = TwoBlocks();
    TurnAndShift(model, -75, 0.1, 3.3);
    // "Тепло" in Windows-1251.
    model.labels = {"Left", "", "Bottom \"q\" \\", "\xD2\xE5\xEF\xEB\xEE"};
    model.blocks[1].label = 1;
    model.edges[0].label = 2;
    model.edges[1].label = 2;
    model.edges[2].label = 7;
    model.edges[5].label = 65534;  // the left side
    model.vertices[0].label = 3;
    return model;
}

// The first name is split into two literals because b is a hex digit and would otherwise be read
// as part of the escape before it.
ModelFile XmlNames() {
    ModelFile model = TwoBlocks();
    // U+FFFE and U+FFFF (valid UTF-8, no XML character), markup characters,
    // controls, and U+FFFD, which XML allows.
    model.labels = {
        "a\xEF\xBF\xBE"
        "b&<>'",
        "\x01tab\t\x7F", "\xEF\xBF\xBF\xEF\xBF\xBDz"};
    model.blocks[1].label = 0;
    model.edges[0].label = 1;
    model.edges[1].label = 1;
    model.edges[2].label = 2;
    model.vertices[0].label = 2;
    return model;
}

ModelFile NoMesh() {
    ModelFile model;
    model.labels = {"Only"};
    return model;
}

std::vector<std::pair<std::string, ModelFile>> ExportFixtures() {
    return {{"far_two_blocks", FarTwoBlocks()},
            {"odd_labels", OddLabels()},
            {"xml_names", XmlNames()},
            {"no_mesh", NoMesh()}};
}

}  // namespace fixture
