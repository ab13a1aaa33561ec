// A plate of two materials, steel on the left and copper on the right, with
// a round hole in the copper whose rim is heated by convection of its own.
// The plate covers [0, 2.6] x [0, 1]; the hole lies beyond x = 2, so that
// the grid task's points (0 <= x <= 2, 0 <= y <= 1) all fall on material.
//
//   modelgen --geo plate.geo -o Teplo1_1.mod
lc = 0.08;
Point(1) = {0, 0, 0, lc};
Point(2) = {1, 0, 0, lc};
Point(3) = {2.6, 0, 0, lc};
Point(4) = {2.6, 1, 0, lc};
Point(5) = {1, 1, 0, lc};
Point(6) = {0, 1, 0, lc};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 5};
Line(5) = {5, 6};
Line(6) = {6, 1};
Line(7) = {2, 5};  // between the two materials

// The hole: a circle of radius 0.2 in four arcs, finer than the plate.
Point(7) = {2.25, 0.5, 0, lc};
Point(8) = {2.45, 0.5, 0, lc / 2};
Point(9) = {2.25, 0.7, 0, lc / 2};
Point(10) = {2.05, 0.5, 0, lc / 2};
Point(11) = {2.25, 0.3, 0, lc / 2};
Circle(8) = {8, 7, 9};
Circle(9) = {9, 7, 10};
Circle(10) = {10, 7, 11};
Circle(11) = {11, 7, 8};

Curve Loop(1) = {1, 7, 5, 6};
Plane Surface(1) = {1};
Curve Loop(2) = {2, 3, 4, -7};
Curve Loop(3) = {8, 9, 10, 11};
Plane Surface(2) = {2, 3};  // the copper, with the hole cut out

// Physical groups become the model's labels (names of at most 16 bytes).
Physical Surface("Steel") = {1};
Physical Surface("Copper") = {2};
Physical Curve("Left") = {6};
Physical Curve("Right") = {3};
Physical Curve("Rim") = {8, 9, 10, 11};
Physical Point("Corner") = {4};  // Fieldtab sets its value to 0.2
