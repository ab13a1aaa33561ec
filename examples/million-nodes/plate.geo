// The plate [0, 2] x [0, 1] of about 10^6 nodes for the benchmarks: 16 x 8
// surfaces of about 7800 nodes each (a block holds at most about 10900),
// meshed by gmsh as one unstructured mesh across the splits.
//
//   modelgen --geo plate.geo -o Teplo1_1.mod
lc = 0.00152;
nx = 16;
ny = 8;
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
