// A 2 x 1 plate with the kinds of labels a model file has: four sides, two
// corners and the plate itself. The mesh size comes from the command line:
//   gmsh plate.geo -2 -clmax H -format msh41 -bin -o plate.msh
Point(1) = {0, 0, 0};
Point(2) = {2, 0, 0};
Point(3) = {2, 1, 0};
Point(4) = {0, 1, 0};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Physical Curve("bottom", 1) = {1};
Physical Curve("right", 2) = {2};
Physical Curve("top", 3) = {3};
Physical Curve("left", 4) = {4};
Physical Point("corner_a", 5) = {1};
Physical Point("corner_b", 6) = {3};
Physical Surface("plate", 7) = {1};
