// The plate [0, 2] x [0, 1] with a round hole, one surface of about 10^6
// nodes for the benchmarks: modelgen cuts it into blocks of its label, as
// many as the format needs (a block holds about 10,900 nodes).
//
//   modelgen --geo plate.geo -o Teplo1_1.mod
lc = 0.00153;
Point(1) = {0, 0, 0, lc};
Point(2) = {2, 0, 0, lc};
Point(3) = {2, 1, 0, lc};
Point(4) = {0, 1, 0, lc};
// The hole: centre (1.1, 0.55), radius 0.09, two half circles; the grid
// task's 121 points (x = 0, 0.2, ..., 2; y = 0, 0.1, ..., 1) stay on the
// plate, the nearest 0.02 from the rim.
Point(5) = {1.1, 0.55, 0, lc};
Point(6) = {1.19, 0.55, 0, lc};
Point(7) = {1.01, 0.55, 0, lc};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};
Circle(5) = {6, 5, 7};
Circle(6) = {7, 5, 6};
Curve Loop(1) = {1, 2, 3, 4};
Curve Loop(2) = {5, 6};
Plane Surface(1) = {1, 2};

Physical Surface("Plate") = {1};
Physical Curve("Bottom") = {1};
Physical Curve("Right") = {2};
Physical Curve("Top") = {3};
Physical Curve("Left") = {4};
Physical Curve("Rim") = {5, 6};
Physical Point("Corner") = {3};  // (2, 1)
