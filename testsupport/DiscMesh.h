#pragma once
// A disc meshed in rings, made directly as the converter's tables: the
// centre node, then ring k of 6k nodes at radius k/rings of the disc's, each
// ring joined to the one inside it by triangles of about equal size.

#include "converter/MeshTables.h"

namespace veltrex::testing {

// Label numbers of MakeDisc: the block "Disc", the edge "Rim" (the outer
// ring) and the vertex "Centre".
enum DiscLabel { kDisc, kRim, kCentre, kDiscLabelCount };

struct DiscShape {
    int rings = 8;
    double radius = 1;
    double centreX = 0, centreY = 0;
    // Sense of every triangle: counter-clockwise unless set.
    bool clockwise = false;
};

meshdump::MeshTables MakeDisc(const DiscShape& shape);

}  // namespace veltrex::testing
