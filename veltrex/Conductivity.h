#pragma once
// The conductivity of an anisotropic material as its symmetric 2 x 2 matrix
// K, so that the flux density is -K grad T.

#include <cmath>
#include <numbers>

namespace veltrex {

struct ConductivityTensor {
    double xx = 0, xy = 0, yy = 0;

    // kAlong along the principal axis turned by degrees from x, kAcross
    // across it.
    static ConductivityTensor FromAxes(double kAlong, double kAcross, double degrees) {
        const double angle = degrees * std::numbers::pi / 180;
        const double c = std::cos(angle), s = std::sin(angle);
        return {kAlong * c * c + kAcross * s * s, (kAlong - kAcross) * c * s,
                kAlong * s * s + kAcross * c * c};
    }
    bool Isotropic() const { return xy == 0 && xx == yy; }
};

}  // namespace veltrex
