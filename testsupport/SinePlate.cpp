#include "testsupport/SinePlate.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "testsupport/SolveHelpers.h"

namespace veltrex::testing {

SinePlate::Field SinePlate::At(double x, double y) const {
    using std::numbers::pi;
    // dT/dy of the 1D part q/(2k) y (b - y) in closed form; the series then
    // holds only the terms that decay away from the sides x = 0 and x = a.
    double t = q_ / (2 * k_) * y * (b_ - y), dx = 0, dy = q_ / (2 * k_) * (b_ - 2 * y);
    const double d = std::abs(x - a_ / 2), sign = x < a_ / 2 ? -1.0 : 1.0;
    for (int i = 0; i < terms_; ++i) {
        const double n = 2.0 * i + 1, alpha = n * pi / b_;
        // cosh(alpha d) / cosh(alpha a/2) and the sinh ratio, without overflow.
        const double decay = std::exp(alpha * (d - a_ / 2));
        const double norm = 1 + std::exp(-alpha * a_);
        const double coshRatio = decay * (1 + std::exp(-2 * alpha * d)) / norm;
        const double sinhRatio = decay * (1 - std::exp(-2 * alpha * d)) / norm;
        if (decay < 1e-18) break;  // the rest is below rounding
        const double amplitude = 4 * q_ * b_ * b_ / (k_ * n * n * n * pi * pi * pi);
        const double s = std::sin(alpha * y), c = std::cos(alpha * y);
        t -= amplitude * s * coshRatio;
        dx -= amplitude * s * alpha * sign * sinhRatio;
        dy -= amplitude * alpha * c * coshRatio;
    }
    return {t, -k_ * dx, -k_ * dy};
}

SinePlate::Field SinePlate::Cached(double x, double y) const {
    auto [place, added] = cache_.try_emplace({x, y});
    if (added) place->second = At(x, y);
    return place->second;
}

PlateErrors MeasurePlate(const SinePlate& exact, PlateShape shape) {
    std::ostringstream problem;
    problem.precision(17);
    problem << "model m\nblock Plate conductivity " << exact.Conductivity() << " source "
            << exact.Source()
            << "\nedge Left temperature 0\nedge Right temperature 0\n"
               "edge Bottom temperature 0\nedge Top temperature 0\n";
    SolvedMesh solved = SolveOnMesh(MakePlate(shape), problem.str());
    if (!solved.outcome.solved) throw std::runtime_error("not solved: " + solved.outcome.reason);

    PlateErrors errors;
    const auto& tables = solved.mesh->GetMesh().tables;
    errors.nodes = tables.numNodes;
    // -k grad T of the triangle that the point index finds.
    const auto elementFlux = [&](double x, double y) {
        const std::int32_t t = solved.mesh->Locator().Find(x, y);
        if (t < 0) throw std::runtime_error("a grid point outside the plate");
        const auto& n = tables.triangles[t].nodes;
        const auto &a = tables.nodes[n[0]], &b = tables.nodes[n[1]], &c = tables.nodes[n[2]];
        const double ta = solved.outcome.temperature[n[0]], tb = solved.outcome.temperature[n[1]],
                     tc = solved.outcome.temperature[n[2]];
        const double area2 = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        const double k = exact.Conductivity();
        return std::pair{-k * (ta * (b.y - c.y) + tb * (c.y - a.y) + tc * (a.y - b.y)) / area2,
                         -k * (ta * (c.x - b.x) + tb * (a.x - c.x) + tc * (b.x - a.x)) / area2};
    };
    double maxT = 0, maxF = 0, errorT = 0, errorF = 0, errorElement = 0;
    for (double y = 0; y <= 1; y += 0.1)
        for (double x = 0; x <= 2; x += 0.2) {
            const double px = x * shape.width / 2, py = y * shape.height;
            const SinePlate::Field e = exact.Cached(px, py);
            const SolvedMesh::Values v = solved.At(px, py);
            maxT = std::max(maxT, std::abs(e.temperature));
            maxF = std::max(maxF, std::hypot(e.fluxX, e.fluxY));
            errorT = std::max(errorT, std::abs(v.temperature - e.temperature));
            const double fluxError = std::hypot(v.fluxX - e.fluxX, v.fluxY - e.fluxY);
            if (fluxError > errorF) {
                errorF = fluxError;
                errors.worstFluxX = px;
                errors.worstFluxY = py;
            }
            const auto [fx, fy] = elementFlux(px, py);
            errorElement = std::max(errorElement, std::hypot(fx - e.fluxX, fy - e.fluxY));
        }
    errors.temperature = errorT / maxT;
    errors.flux = errorF / maxF;
    errors.elementFlux = errorElement / maxF;
    return errors;
}

}  // namespace veltrex::testing
