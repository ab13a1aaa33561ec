#pragma once
// The plate [0, a] x [0, b] with -k div grad T = q and T = 0 on the rim, its
// exact solution, and the error of the solver's temperature and flux against
// it at the points of the front end's grid task.

#include <cstdint>
#include <map>
#include <utility>

#include "testsupport/PlateMesh.h"

namespace veltrex::testing {

// The exact field as the sine series in y whose terms solve the problem in x
// exactly: T = sum over odd n of 4 q b^2 / (k n^3 pi^3) sin(n pi y / b)
// (1 - cosh(n pi (x - a/2) / b) / cosh(n pi a / (2 b))). The flux series
// converges like 1 / n^2 on the sides x = 0 and x = a, so `terms` odd terms
// leave an error of about q b / (pi^2 terms) there.
class SinePlate {
  public:
    SinePlate(double width, double height, double conductivity, double source, int terms = 200000)
        : a_(width), b_(height), k_(conductivity), q_(source), terms_(terms) {}

    struct Field {
        double temperature, fluxX, fluxY;
    };
    Field At(double x, double y) const;
    // The same, kept for points asked again (the grid of every mesh).
    Field Cached(double x, double y) const;

    double Conductivity() const { return k_; }
    double Source() const { return q_; }

  private:
    double a_, b_, k_, q_;
    int terms_;
    mutable std::map<std::pair<double, double>, Field> cache_;
};

// Errors of the solution on a jittered plate of columns x rows squares
// against the exact field, at the grid task's points (x from 0 by 0.2, y from
// 0 by 0.1 as running sums, scaled to the plate), each relative to the largest
// exact value there.
struct PlateErrors {
    double temperature = 0;  // max |T - T exact| / max |T exact| over the grid
    double flux = 0;         // max |F - F exact| / max |F exact| over the grid
    double elementFlux = 0;  // the same for -k grad T of the triangle holding the point
    double worstFluxX = 0, worstFluxY = 0;  // the grid point of the largest flux error
    std::int32_t nodes = 0;
};
PlateErrors MeasurePlate(const SinePlate& exact, PlateShape shape);

}  // namespace veltrex::testing
