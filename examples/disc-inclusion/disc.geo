// A disc of radius 1.2 about (1, 0.5), which covers the grid task's points
// [0, 2] x [0, 1], with a circular inclusion of another material, radius
// 0.35, at its centre. Both circles are drawn in four arcs; the centre point
// is only there to draw them and ends up in no model item.
//
//   modelgen --geo disc.geo -o Teplo1_1.mod
lc = 0.06;
Point(1) = {1, 0.5, 0, lc};
Point(2) = {2.2, 0.5, 0, lc};
Point(3) = {1, 1.7, 0, lc};
Point(4) = {-0.2, 0.5, 0, lc};
Point(5) = {1, -0.7, 0, lc};
Point(6) = {1.35, 0.5, 0, lc / 2};
Point(7) = {1, 0.85, 0, lc / 2};
Point(8) = {0.65, 0.5, 0, lc / 2};
Point(9) = {1, 0.15, 0, lc / 2};
Circle(1) = {2, 1, 3};
Circle(2) = {3, 1, 4};
Circle(3) = {4, 1, 5};
Circle(4) = {5, 1, 2};
Circle(5) = {6, 1, 7};
Circle(6) = {7, 1, 8};
Circle(7) = {8, 1, 9};
Circle(8) = {9, 1, 6};
Curve Loop(1) = {1, 2, 3, 4};
Curve Loop(2) = {5, 6, 7, 8};
Plane Surface(1) = {1, 2};  // the matrix around the inclusion
Plane Surface(2) = {2};     // the inclusion

Physical Surface("Matrix") = {1};
Physical Surface("Inclusion") = {2};
Physical Curve("Rim") = {1, 2, 3, 4};
Physical Point("Corner") = {2};  // Fieldtab sets its value to 0.2
