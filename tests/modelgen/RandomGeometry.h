#pragma once
// Random plane geometries for gmsh, as .geo text, with what modelgen must
// make of them: a plate (at a random scale and place) with holes, inclusions
// of other materials, embedded curves and points, labelled sides, rims and
// corners, some meshed finer than one block holds; and a few with a fault
// the model cannot hold, with the words of the refusal they must get. The
// geometry follows from the seed alone.

#include <cstdint>
#include <string>

namespace modelcheck {

struct RandomGeometry {
    std::string geo;
    bool binaryMsh = false;  // which MSH 4.1 form the --msh check takes
    std::string refusal;     // empty: must be accepted; else words of the refusal
    std::string what;        // a short description for the report
};

RandomGeometry MakeRandomGeometry(std::uint64_t seed);

}  // namespace modelcheck
