#include "tests/modelgen/TestShapes.h"

namespace modelcheck {

namespace {

modelgen::ModelShape Grid(int blocksX, int blocksY, int cellsX, int cellsY) {
    modelgen::ModelShape shape;
    shape.blocksX = blocksX;
    shape.blocksY = blocksY;
    shape.cellsX = cellsX;
    shape.cellsY = cellsY;
    return shape;
}

}  // namespace

std::vector<NamedShape> TestShapes() {
    using namespace modelgen;
    std::vector<NamedShape> shapes;

    shapes.push_back({"OneCell", Grid(1, 1, 1, 1)});

    ModelShape edgeNodes = Grid(1, 1, 5, 3);
    edgeNodes.x1 = 2;
    edgeNodes.sideLabels = {"Bottom", "Right", "Top", "Left"};
    edgeNodes.cornerLabels = {"BL", "BR", "TR", "TL"};
    shapes.push_back({"EdgeNodesAndLabels", edgeNodes});

    // The middle of the bottom row and the upper right block are holes: the
    // bottom side loses an edge, the upper right corner vertex its node.
    ModelShape holes = Grid(3, 2, 4, 3);
    holes.x0 = -1;
    holes.x1 = 2;
    holes.blockLabel = "Plate";
    holes.sideLabels = {"Bottom", "Right", "Top", "Left"};
    holes.cornerLabels = {"BL", "BR", "TR", "TL"};
    holes.inactiveBlocks = {{1, 0}, {2, 1}};
    shapes.push_back({"InactiveBlocks", holes});

    ModelShape padded = Grid(2, 1, 2, 2);
    padded.blockLabel = "SixteenCharsName";
    padded.sideLabels[kRight] = "Right";
    padded.extraLabels = {"", "Spare", "Exactly16Letters"};
    padded.labelTablePadding = 1000;
    shapes.push_back({"LabelTableAfterPadding", padded});

    ModelShape shared = Grid(2, 2, 3, 3);
    shared.sideLabels = {"Wall", std::nullopt, "Wall", "Corner"};
    shared.cornerLabels = {"Wall", std::nullopt, "Corner", std::nullopt};
    shapes.push_back({"SharedLabelNames", shared});

    ModelShape exponents = Grid(3, 1, 5, 2);
    exponents.x0 = -123456.7;
    exponents.x1 = 654321;
    exponents.y0 = -0.0012;
    exponents.y1 = 0.0034;
    exponents.sideLabels[kTop] = "Top";
    exponents.cornerLabels[kBottomLeft] = "Origin";
    shapes.push_back({"ExponentCoordinates", exponents});

    ModelShape noOuter = Grid(2, 2, 2, 3);
    noOuter.outerBlock = false;
    noOuter.sideLabels = {"Edge", "Edge", "Edge", "Edge"};
    noOuter.inactiveBlocks = {{0, 1}};
    shapes.push_back({"WithoutOuterBlock", noOuter});

    ModelShape plate = Grid(2, 1, 10, 10);
    plate.x1 = 2;
    plate.blockLabel = "Plate";
    plate.sideLabels[kLeft] = "Hot";
    plate.sideLabels[kRight] = "Cold";
    plate.cornerLabels[kTopRight] = "Corner";
    shapes.push_back({"Plate2x1", plate});

    ModelShape none = Grid(2, 1, 3, 3);
    none.blockLabel.reset();
    none.sideLabels[kBottom] = "Bottom";
    none.cornerLabels[kTopLeft] = "TL";
    shapes.push_back({"NoActiveBlock", none});

    // Node numbers of five digits touch in the triangle columns.
    ModelShape fiveDigits = Grid(2, 2, 60, 60);
    fiveDigits.sideLabels = {"Bottom", "Right", "Top", "Left"};
    shapes.push_back({"FiveDigitNodeNumbers", fiveDigits});

    // The 2 x 1 plate turned and moved off the origin: slanted sides, no
    // round coordinates.
    ModelShape turned = Grid(2, 1, 6, 5);
    turned.x1 = 2;
    turned.rotation = 0.3;
    turned.shiftX = 1.3;
    turned.shiftY = -0.7;
    turned.sideLabels = {"Bottom", "Right", "Top", "Left"};
    turned.cornerLabels = {"BL", "BR", "TR", "TL"};
    shapes.push_back({"RotatedAndShifted", turned});

    // Rotated about a point of its own, far from the origin, with a hole.
    ModelShape far = Grid(3, 2, 3, 4);
    far.x0 = 1000.7;
    far.x1 = 1003.7;
    far.y0 = -2;
    far.y1 = 0;
    far.rotation = -2.5;
    far.rotationCenterX = 1002;
    far.rotationCenterY = -1;
    far.inactiveBlocks = {{1, 1}};
    far.sideLabels = {"Bottom", std::nullopt, "Top", "Left"};
    far.cornerLabels[kTopRight] = "TR";
    shapes.push_back({"RotatedFarFromTheOrigin", far});

    // A quarter of an annulus: the right and left sides become arcs, the
    // bottom and top rays.
    ModelShape ring = Grid(2, 3, 4, 5);
    ring.annulus = AnnulusSector{0.5, 2, 0.25, 1.75};
    ring.shiftX = -3.25;
    ring.shiftY = 7.5;
    ring.sideLabels = {"Ray0", "Outer", "Ray1", "Inner"};
    ring.cornerLabels = {"A", "B", "C", "D"};
    shapes.push_back({"AnnulusSector", ring});

    // An irregular mesh: moved points, several materials, a hole.
    ModelShape jittered = Grid(3, 2, 6, 5);
    jittered.x1 = 2;
    jittered.jitter = 0.35;
    jittered.seed = 7;
    jittered.blockLabelList = {"Steel", "Copper"};
    jittered.blockLabelRules = {{"Glass", 2, 2, 1, 1}};
    jittered.inactiveBlocks = {{1, 1}};
    jittered.sideLabels = {"Bottom", "Right", "Top", "Left"};
    jittered.cornerLabels[kTopRight] = "Corner";
    shapes.push_back({"JitteredMaterials", jittered});

    ModelShape bentJitter = Grid(2, 2, 5, 6);
    bentJitter.annulus = AnnulusSector{1, 2, 0, 1.5};
    bentJitter.jitter = 0.4;
    bentJitter.sideLabels = {"Ray0", "Outer", "Ray1", "Inner"};
    shapes.push_back({"JitteredAnnulus", bentJitter});

    // 127 x 128 blocks give exactly the 32767 topology edges a file can reference.
    ModelShape maxEdges = Grid(127, 128, 1, 1);
    maxEdges.sideLabels = {"Bottom", "Right", "Top", "Left"};
    maxEdges.cornerLabels = {"BL", "BR", "TR", "TL"};
    maxEdges.inactiveBlocks = {{126, 127}};
    shapes.push_back({"MostTopologyEdges", maxEdges});

    // 104 x 104 cells is the largest square block (32656 mesh edges), and
    // 712 x 15 cells give 32767, the most this grid pattern reaches.
    shapes.push_back({"LargestSquareBlock", Grid(1, 1, 104, 104)});
    ModelShape longBlocks = Grid(1, 2, 712, 15);
    longBlocks.sideLabels[kTop] = "Top";
    shapes.push_back({"MostMeshEdges", longBlocks});
    return shapes;
}

}  // namespace modelcheck
