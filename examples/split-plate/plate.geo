// The plate [0, 2] x [0, 1] meshed finely: about 16000 nodes. A block of a
// model file holds at most 32768 mesh edges (about 10900 nodes), so the
// plate as one surface is refused ("split the surface or coarsen the mesh").
// Here it is split into 4 x 2 surfaces that share their curves; gmsh meshes
// them as one unstructured mesh that runs across the splits, and all of them
// are in one physical group, so the model has one material.
//
//   modelgen --geo plate.geo -o Teplo1_1.mod
lc = 0.012;
nx = 4;
ny = 2;
// Points (i, j) of the split lines, numbered j * (nx + 1) + i + 1.
For j In {0 : ny}
  For i In {0 : nx}
    Point(j * (nx + 1) + i + 1) = {2 * i / nx, j / ny, 0, lc};
  EndFor
EndFor
// Horizontal lines (i, j) first, then vertical ones.
For j In {0 : ny}
  For i In {0 : nx - 1}
    Line(j * nx + i + 1) = {j * (nx + 1) + i + 1, j * (nx + 1) + i + 2};
  EndFor
EndFor
v = (ny + 1) * nx;
For j In {0 : ny - 1}
  For i In {0 : nx}
    Line(v + j * (nx + 1) + i + 1) = {j * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i + 1};
  EndFor
EndFor
For j In {0 : ny - 1}
  For i In {0 : nx - 1}
    Curve Loop(j * nx + i + 1) = {j * nx + i + 1, v + j * (nx + 1) + i + 2,
                                  -((j + 1) * nx + i + 1), -(v + j * (nx + 1) + i + 1)};
    Plane Surface(j * nx + i + 1) = {j * nx + i + 1};
  EndFor
EndFor

Physical Surface("Plate") = {1 : nx * ny};
Physical Curve("Bottom") = {1 : nx};
Physical Curve("Top") = {ny * nx + 1 : (ny + 1) * nx};
Physical Curve("Left") = {v + 1 : v + (ny - 1) * (nx + 1) + 1 : nx + 1};
Physical Curve("Right") = {v + nx + 1 : v + ny * (nx + 1) : nx + 1};
Physical Point("Corner") = {(ny + 1) * (nx + 1)};  // (2, 1)
