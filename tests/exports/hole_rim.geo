// A plate with a round hole whose rim carries a label of its own, for the
// direction of the segments around a hole (modelgen --geo meshes it).
SetFactory("OpenCASCADE");
Rectangle(1) = {0, 0, 0, 2, 1};
Disk(2) = {1, 0.5, 0, 0.25};
BooleanDifference(3) = {Surface{1}; Delete;}{Surface{2}; Delete;};
Physical Surface("Plate") = {3};
b() = Boundary{Surface{3};};
Physical Curve("Outer") = {b(0), b(1), b(2), b(3)};
Physical Curve("Rim") = {b(4)};
