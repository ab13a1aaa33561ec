// A finned heat sink: a base [0, 2] x [0, 1] heated from below, with five
// fins of 0.1 x 1 on top that give the heat off to the air. One surface,
// outlined point by point.
//
//   modelgen --geo heat_sink.geo -o Teplo1_1.mod
lc = 0.04;
width = 0.1;
height = 1;
fins = 5;
Point(1) = {0, 0, 0, lc};
Point(2) = {2, 0, 0, lc};
Point(3) = {2, 1, 0, lc};
p = 3;
// From the right to the left along the top of the base and round each fin.
For i In {fins - 1 : 0 : -1}
  centre = 0.2 + 0.4 * i;
  Point(p + 1) = {centre + width / 2, 1, 0, lc};
  Point(p + 2) = {centre + width / 2, 1 + height, 0, lc};
  Point(p + 3) = {centre - width / 2, 1 + height, 0, lc};
  Point(p + 4) = {centre - width / 2, 1, 0, lc};
  p += 4;
EndFor
Point(p + 1) = {0, 1, 0, lc};
last = p + 1;
For k In {1 : last}
  Line(k) = {k, k % last + 1};
EndFor
Curve Loop(1) = {1 : last};
Plane Surface(1) = {1};

Physical Surface("Aluminium") = {1};
Physical Curve("Base") = {1};              // the heated bottom
Physical Curve("Air") = {3 : last - 1};    // the top of the base and the fins
Physical Point("Corner") = {1};            // Fieldtab sets its value to 0.2
