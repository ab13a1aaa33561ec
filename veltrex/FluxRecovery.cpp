#include "veltrex/FluxRecovery.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <Eigen/Dense>

#include "veltrex/Parallel.h"
#include "veltrex/engine/Unknowns.h"

namespace veltrex {

namespace {

using Vector = RecoveredFlux::Vector;

// Below this, 1 - (correlation of the sample points' x and y)^2 means the
// centroids lie on a line, or so nearly that the fit's slope across it would
// only amplify noise.
constexpr double kFlatPatch = 1e-8;

// How the value of an entry was found, in the low bits of its state; the
// two flags above them say what the side had a say in.
enum class Source : char { kPending, kOwnPatch, kEquation, kNeighbours, kWiderPatch, kAveraged };
constexpr char kSourceBits = 7, kFixedSay = 8, kFluxSay = 16;

// The triangles around each node, as offsets into one list.
// (The engine's lists, made on the threads, in ascending order at each node
// as one pass over the triangles would make them.)
struct NodeTriangles {
    MeshPoints points;

    NodeTriangles(const Mesh& mesh, int threads) : points(mesh, threads) {}

    const std::int32_t* Begin(std::int32_t node) const { return points.TrianglesAt(node).data(); }
    const std::int32_t* End(std::int32_t node) const {
        const auto at = points.TrianglesAt(node);
        return at.data() + at.size();
    }
};

// Least-squares fits of a linear gradient to the element gradients of a set
// of triangles. All coordinates are taken relative to a node of the patch
// before anything is summed, then centred on the samples' mean and scaled by
// their spread along each axis, so that models far from the origin and thin
// patches are fitted as well as small round ones.
class PatchFitter {
  public:
    PatchFitter(const meshdump::MeshTables& tables, const std::vector<double>& temperature)
        : tables_(tables), temperature_(temperature) {}

    // grad T of the linear interpolant in the triangle.
    Vector ElementGradient(std::int32_t t) const {
        const meshdump::MeshTriangle& triangle = tables_.triangles[t];
        const meshdump::MeshNode& a = tables_.nodes[triangle.nodes[0]];
        const meshdump::MeshNode& b = tables_.nodes[triangle.nodes[1]];
        const meshdump::MeshNode& c = tables_.nodes[triangle.nodes[2]];
        const double ta = temperature_[static_cast<std::size_t>(triangle.nodes[0])];
        const double tb = temperature_[static_cast<std::size_t>(triangle.nodes[1])];
        const double tc = temperature_[static_cast<std::size_t>(triangle.nodes[2])];
        const double doubleArea = DoubleArea(a, b, c);
        return {(ta * (b.y - c.y) + tb * (c.y - a.y) + tc * (a.y - b.y)) / doubleArea,
                (ta * (c.x - b.x) + tb * (a.x - c.x) + tc * (b.x - a.x)) / doubleArea};
    }

    double Area(std::int32_t t) const {
        const auto& corners = tables_.triangles[t].nodes;
        return std::abs(DoubleArea(tables_.nodes[corners[0]], tables_.nodes[corners[1]],
                                   tables_.nodes[corners[2]])) /
               2;
    }

    // Fits over the triangles and evaluates the fit at origin + (dx, dy);
    // false when the centroids do not span the plane.
    bool Fit(const std::vector<std::int32_t>& triangles, std::int32_t origin, double dx, double dy,
             Vector* value) {
        const std::size_t n = triangles.size();
        if (n < 3) return false;
        samples_.resize(n);
        const meshdump::MeshNode& o = tables_.nodes[origin];
        for (std::size_t i = 0; i < n; ++i) {
            const meshdump::MeshTriangle& triangle = tables_.triangles[triangles[i]];
            Sample& s = samples_[i];
            s.x = s.y = 0;
            for (std::int32_t node : triangle.nodes) {
                s.x += tables_.nodes[node].x - o.x;
                s.y += tables_.nodes[node].y - o.y;
            }
            s.x /= 3;
            s.y /= 3;
            s.gradient = ElementGradient(triangles[i]);
        }
        return FitSamples(samples_, dx, dy, value);
    }

    // The centroid of the triangle relative to the node.
    std::pair<double, double> Centroid(std::int32_t t, std::int32_t origin) const {
        const meshdump::MeshNode& o = tables_.nodes[origin];
        double x = 0, y = 0;
        for (std::int32_t node : tables_.triangles[t].nodes) {
            x += tables_.nodes[node].x - o.x;
            y += tables_.nodes[node].y - o.y;
        }
        return {x / 3, y / 3};
    }

    // A gradient known at a point, relative to an origin.
    struct Sample {
        double x, y;
        Vector gradient;
    };
    // The least-squares linear fit of the samples, evaluated at (dx, dy);
    // false when the samples' points do not span the plane.
    static bool FitSamples(const std::vector<Sample>& samples, double dx, double dy,
                           Vector* value) {
        const std::size_t n = samples.size();
        if (n < 3) return false;
        double meanX = 0, meanY = 0;
        Vector mean;
        for (const Sample& s : samples) {
            meanX += s.x;
            meanY += s.y;
            mean.x += s.gradient.x;
            mean.y += s.gradient.y;
        }
        const double count = static_cast<double>(n);
        meanX /= count;
        meanY /= count;
        mean.x /= count;
        mean.y /= count;
        double scaleX = 0, scaleY = 0;
        for (const Sample& s : samples) {
            scaleX = std::max(scaleX, std::abs(s.x - meanX));
            scaleY = std::max(scaleY, std::abs(s.y - meanY));
        }
        if (!(scaleX > 0 && scaleY > 0)) return false;

        double suu = 0, suv = 0, svv = 0;
        Vector sug, svg;
        for (const Sample& s : samples) {
            const double u = (s.x - meanX) / scaleX, v = (s.y - meanY) / scaleY;
            const double gx = s.gradient.x - mean.x, gy = s.gradient.y - mean.y;
            suu += u * u;
            suv += u * v;
            svv += v * v;
            sug.x += u * gx;
            sug.y += u * gy;
            svg.x += v * gx;
            svg.y += v * gy;
        }
        const double det = suu * svv - suv * suv;
        if (!(det > kFlatPatch * suu * svv)) return false;
        const double u = (dx - meanX) / scaleX, v = (dy - meanY) / scaleY;
        // The slopes along u and v, for both components, by Cramer's rule.
        const double bx = (svv * sug.x - suv * svg.x) / det, cx = (suu * svg.x - suv * sug.x) / det;
        const double by = (svv * sug.y - suv * svg.y) / det, cy = (suu * svg.y - suv * sug.y) / det;
        *value = {mean.x + bx * u + cx * v, mean.y + by * u + cy * v};
        return std::isfinite(value->x) && std::isfinite(value->y);
    }

  private:
    const meshdump::MeshTables& tables_;
    const std::vector<double>& temperature_;
    std::vector<Sample> samples_;
};

// The triangles of the node that carry the label.
void PatchOf(const NodeTriangles& around, const meshdump::MeshTables& tables, std::int32_t node,
             std::int32_t label, std::vector<std::int32_t>* patch) {
    patch->clear();
    for (const std::int32_t* t = around.Begin(node); t != around.End(node); ++t)
        if (tables.triangles[*t].label == label) patch->push_back(*t);
}

// The other corners of the patch's triangles, each once, in *neighbours, and
// those that only one of the triangles has, the far ends of the patch's
// boundary edges at the node, in *open. Returns whether the patch closes
// around the node: every neighbour is then shared by exactly two triangles.
bool NeighboursOf(const meshdump::MeshTables& tables, std::int32_t node,
                  const std::vector<std::int32_t>& patch, std::vector<std::int32_t>* neighbours,
                  std::vector<std::int32_t>* open) {
    neighbours->clear();
    open->clear();
    for (std::int32_t t : patch)
        for (std::int32_t corner : tables.triangles[t].nodes)
            if (corner != node) neighbours->push_back(corner);
    std::sort(neighbours->begin(), neighbours->end());
    bool closed = !neighbours->empty();
    std::size_t write = 0;
    for (std::size_t i = 0; i < neighbours->size();) {
        std::size_t j = i;
        while (j < neighbours->size() && (*neighbours)[j] == (*neighbours)[i]) ++j;
        if (j - i != 2) closed = false;
        if (j - i == 1) open->push_back((*neighbours)[i]);
        (*neighbours)[write++] = (*neighbours)[i];
        i = j;
    }
    neighbours->resize(write);
    return closed;
}

// The heat that the segments on one boundary edge let through, summed:
// k dT/dn = density - coefficient * T + coefficient * ambient (n outward).
struct EdgeFlux {
    double density = 0, coefficient = 0, coefficientTimesAmbient = 0;
};

std::uint64_t EdgeKey(std::int32_t a, std::int32_t b) {
    const auto low = static_cast<std::uint32_t>(std::min(a, b));
    const auto high = static_cast<std::uint32_t>(std::max(a, b));
    return (std::uint64_t{low} << 32) | high;
}

// An edge of a node's patch that only one of the patch's triangles has: the
// node's side.
struct SideEdge {
    std::int32_t other = -1;
    Vector along;   // unit, from the node to the other end
    Vector across;  // unit, outward from the patch
    double length = 0;
    bool fixedAlong = false;   // both ends fixed: the derivative along it is known
    bool knownAcross = false;  // on the mesh's boundary with known flux
    double derivativeAcross = 0;
};

// A condition g . direction = value on the node's gradient (direction unit).
struct Row {
    Vector direction;
    double value = 0;
};

// A condition g(x, y) . direction = value on the gradient at a point of a
// side, relative to the node (direction unit).
// What a side knows is exact where a sample is noisy: each condition weighs
// as four samples (jittered plates of h = 0.01 with random diagonals: 0.13 %
// to 0.17 % at the grid's points against 0.15 % to 0.2 % with one).
constexpr double kSideWeight = 2;  // squared: four samples
// A boundary node fits to the equation only with this many nodes of closed
// patches within its two rings.
constexpr int kLeastInnerNodes = 4;
struct SidePoint {
    double x, y;
    Vector direction;
    double value;
};

// The fit to the heat equation around a node: over the element gradients of
// the triangles and the conditions at side points, the gradient of
// laplacian/4 |x|^2 plus that of a harmonic cubic, gx - i gy = c0 + c1 z +
// c2 z^2 (z = x + i y about the samples' mean, scaled), evaluated at the
// node. False where the samples do not determine it.
bool FitHarmonic(const std::vector<PatchFitter::Sample>& samples,
                 const std::vector<SidePoint>& sides, double laplacian, Vector* value) {
    constexpr int kTerms = 3, kUnknowns = 2 * kTerms;
    if (samples.size() + sides.size() < static_cast<std::size_t>(kUnknowns) || samples.empty())
        return false;
    double meanX = 0, meanY = 0;
    for (const PatchFitter::Sample& sample : samples) {
        meanX += sample.x;
        meanY += sample.y;
    }
    meanX /= static_cast<double>(samples.size());
    meanY /= static_cast<double>(samples.size());
    double scale = 0;
    for (const PatchFitter::Sample& sample : samples)
        scale = std::max(scale, std::hypot(sample.x - meanX, sample.y - meanY));
    if (!(scale > 0)) return false;
    using Coefficients = Eigen::Matrix<double, 1, kUnknowns>;
    // The rows of gx and gy at a point in the unknowns (Re c0, Im c0, ...).
    const auto rowsAt = [&](double x, double y, Coefficients* gx, Coefficients* gy) {
        const std::complex<double> z((x - meanX) / scale, (y - meanY) / scale);
        std::complex<double> power = 1;
        for (int k = 0; k < kTerms; ++k, power *= z) {
            (*gx)(2 * k) = power.real();
            (*gx)(2 * k + 1) = -power.imag();
            (*gy)(2 * k) = -power.imag();
            (*gy)(2 * k + 1) = -power.real();
        }
    };
    Eigen::Matrix<double, kUnknowns, kUnknowns> normal =
        Eigen::Matrix<double, kUnknowns, kUnknowns>::Zero();
    Eigen::Matrix<double, kUnknowns, 1> right = Eigen::Matrix<double, kUnknowns, 1>::Zero();
    Coefficients gx, gy;
    for (const PatchFitter::Sample& sample : samples) {
        const double x = sample.x, y = sample.y;
        const Vector g = sample.gradient;
        rowsAt(x, y, &gx, &gy);
        normal += gx.transpose() * gx + gy.transpose() * gy;
        right +=
            gx.transpose() * (g.x - laplacian / 2 * x) + gy.transpose() * (g.y - laplacian / 2 * y);
    }
    for (const SidePoint& p : sides) {
        rowsAt(p.x, p.y, &gx, &gy);
        const Coefficients along = kSideWeight * (p.direction.x * gx + p.direction.y * gy);
        normal += along.transpose() * along;
        right += along.transpose() * kSideWeight *
                 (p.value - laplacian / 2 * (p.direction.x * p.x + p.direction.y * p.y));
    }
    const Eigen::LDLT<Eigen::Matrix<double, kUnknowns, kUnknowns>> solve(normal);
    if (solve.info() != Eigen::Success || !solve.isPositive() || !(solve.rcond() > kFlatPatch))
        return false;
    const Eigen::Matrix<double, kUnknowns, 1> c = solve.solve(right);
    rowsAt(0, 0, &gx, &gy);
    *value = {gx.dot(c.transpose()), gy.dot(c.transpose())};
    return std::isfinite(value->x) && std::isfinite(value->y);
}

// Below this cosine of the angle between one edge of a side and the next
// (30 degrees), the side bends at the node as a smooth curve does, and
// the two edges describe one side: the parabola through the node and their
// far ends gives its tangent to second order.
constexpr double kSmoothBend = 0.8660254037844386;

// Rows of conditions more than 30 degrees apart fix the whole gradient: the
// smaller eigenvalue of their sum of outer products is then at least
// tan^2(15 degrees) of the larger.
constexpr double kBothDirections = 0.0717967697244908;

}  // namespace

struct RecoveryContext {
    RecoveryContext(const Mesh& mesh, const std::vector<double>& temperature,
                    const std::vector<double>& labelConductivity, KnownConditions conditions,
                    int threads)
        : tables(mesh.tables),
          temperature(temperature),
          conductivity(labelConductivity),
          sides(std::move(conditions)),
          around(mesh, threads) {
        for (const FluxSegment& s : sides.fluxSegments)
            edgeFlux[EdgeKey(s.nodes[0], s.nodes[1])].density += s.density;
        for (const ConvectionSegment& s : sides.convectionSegments) {
            EdgeFlux& e = edgeFlux[EdgeKey(s.nodes[0], s.nodes[1])];
            e.coefficient += s.coefficient;
            e.coefficientTimesAmbient += s.coefficient * s.ambient;
        }
    }

    bool Fixed(std::int32_t node) const {
        return !sides.fixedTemperature.empty() &&
               !std::isnan(sides.fixedTemperature[static_cast<std::size_t>(node)]);
    }
    double T(std::int32_t node) const { return temperature[static_cast<std::size_t>(node)]; }

    // The conductivity matrix of the label's block at the node, from a
    // triangle of that label there; none where the block is isotropic.
    const ConductivityTensor* TensorAt(std::int32_t node, std::int32_t label) const {
        if (sides.conductivityTensor.empty()) return nullptr;
        for (const std::int32_t* at = around.Begin(node); at != around.End(node); ++at) {
            const std::int32_t t = *at;
            if (tables.triangles[t].label != label) continue;
            const ConductivityTensor& k = sides.conductivityTensor[static_cast<std::size_t>(t)];
            return k.Isotropic() ? nullptr : &k;
        }
        return nullptr;
    }

    // Whether no other triangle of any label lies across the edge.
    bool OnMeshBoundary(std::int32_t node, std::int32_t other) const {
        int holding = 0;
        for (const std::int32_t* t = around.Begin(node); t != around.End(node); ++t) {
            const auto& corners = tables.triangles[*t].nodes;
            holding += corners[0] == other || corners[1] == other || corners[2] == other;
        }
        return holding == 1;
    }
    bool SourceKnown() const { return !sides.source.empty(); }

    const meshdump::MeshTables& tables;
    const std::vector<double>& temperature;
    std::vector<double> conductivity;
    KnownConditions sides;
    NodeTriangles around;
    std::unordered_map<std::uint64_t, EdgeFlux> edgeFlux;
};

namespace {

using Context = RecoveryContext;

// The working lists of one thread.
struct Scratch {
    explicit Scratch(const Context& c) : fitter(c.tables, c.temperature) {}
    PatchFitter fitter;
    std::vector<std::int32_t> patch, neighbours, open, wider, ring, otherNeighbours, otherOpen,
        twoRings;
    std::vector<SideEdge> edges;
    std::vector<SidePoint> sidePoints;
    std::vector<PatchFitter::Sample> samples;
    std::vector<std::int32_t> innerPatch, innerNeighbours;
    std::int32_t label = -1;  // of the value being recovered
    std::vector<Row> rows;
};

// The triangles of the node's patch and of its neighbours' of the label.
void TwoRings(const Context& c, std::int32_t label, const std::vector<std::int32_t>& patch,
              const std::vector<std::int32_t>& neighbours, std::vector<std::int32_t>* rings) {
    *rings = patch;
    for (std::int32_t other : neighbours)
        for (const std::int32_t* t = c.around.Begin(other); t != c.around.End(other); ++t)
            if (c.tables.triangles[*t].label == label) rings->push_back(*t);
    std::sort(rings->begin(), rings->end());
    rings->erase(std::unique(rings->begin(), rings->end()), rings->end());
}

// Adds to s.ring the neighbours, by triangles of the label, of each of the
// node's neighbours, and leaves it sorted without repeats.
void AddNeighboursOfNeighbours(const Context& c, Scratch& s, std::int32_t label) {
    for (std::int32_t other : s.neighbours) {
        PatchOf(c.around, c.tables, other, label, &s.wider);
        NeighboursOf(c.tables, other, s.wider, &s.otherNeighbours, &s.otherOpen);
        s.ring.insert(s.ring.end(), s.otherNeighbours.begin(), s.otherNeighbours.end());
    }
    std::sort(s.ring.begin(), s.ring.end());
    s.ring.erase(std::unique(s.ring.begin(), s.ring.end()), s.ring.end());
}

// The fit of a node whose patch closes: over its triangles and those of its
// neighbours where their patches close too. Four times the samples of the
// node's own triangles halve the noise of the element gradients on
// irregular meshes (0.3 % to 0.07 % inside plates of h = 0.01 with jittered
// nodes and random diagonals), and the patch stays as symmetric about the
// node as the mesh is, which keeps the fit exact for quadratic fields on
// structured meshes; next to the boundary the two rings would not be.
bool FitClosed(const Context& c, Scratch& s, std::int32_t node, std::int32_t label,
               const std::vector<std::int32_t>& patch, const std::vector<std::int32_t>& neighbours,
               Vector* value) {
    for (std::int32_t other : neighbours) {
        PatchOf(c.around, c.tables, other, label, &s.wider);
        if (!NeighboursOf(c.tables, other, s.wider, &s.otherNeighbours, &s.otherOpen))
            return s.fitter.Fit(patch, node, 0, 0, value);
    }
    TwoRings(c, label, patch, neighbours, &s.twoRings);
    return s.fitter.Fit(s.twoRings, node, 0, 0, value);
}

// Whether the node's patch of the label closes around it and can be fitted
// over its own triangles; the fit is then evaluated at the point (dx, dy)
// from the node. The fits of a boundary node's neighbours: evaluated at the
// boundary node, a fit over the neighbour's own triangles keeps a quadratic
// field exact on structured meshes, one over its two rings does not.
bool OwnFit(const Context& c, Scratch& s, std::int32_t node, std::int32_t label, double dx,
            double dy, Vector* value) {
    PatchOf(c.around, c.tables, node, label, &s.wider);
    return NeighboursOf(c.tables, node, s.wider, &s.otherNeighbours, &s.otherOpen) &&
           s.fitter.Fit(s.wider, node, dx, dy, value);
}

// Where the source is known, the gradient of a node on its block's boundary
// is fitted around it as a solution of the heat equation, -k lap T = q:
// the gradient of -q/(4k) |x|^2 and of a harmonic cubic, to the values of
// the nodes within its two rings and to what the sides there know. A linear
// fit of the gradient over the half patch of a boundary node leans on its
// slope across the side, which the element gradients' noise sets; the
// equation ties that slope to the slopes along the side (0.6 % to 0.15 % at
// the sides of jittered plates of h = 0.01 with random diagonals).
bool FitToTheEquation(const Context& c, Scratch& s, std::int32_t node, std::int32_t label,
                      Vector* gradient) {
    TwoRings(c, label, s.patch, s.neighbours, &s.twoRings);
    double source = 0;
    for (std::int32_t t : s.twoRings) source += c.sides.source[static_cast<std::size_t>(t)];
    source /= static_cast<double>(s.twoRings.size());
    const double k = c.conductivity[static_cast<std::size_t>(label)];
    const double laplacian = -source / k;
    // What the sides within the rings know, at the middle of each edge:
    // the derivative along a fixed edge, the flux across a known one.
    s.sidePoints.clear();
    const meshdump::MeshNode& o = c.tables.nodes[node];
    for (std::int32_t t : s.twoRings) {
        const auto& corners = c.tables.triangles[t].nodes;
        for (int i = 0; i < 3; ++i) {
            const std::int32_t a = corners[i], b = corners[(i + 1) % 3],
                               third = corners[(i + 2) % 3];
            const bool fixedAlong = c.Fixed(a) && c.Fixed(b);
            if (!fixedAlong && !c.sides.kindsKnown) continue;
            if (!c.OnMeshBoundary(a, b)) continue;
            const meshdump::MeshNode &p = c.tables.nodes[a], &q = c.tables.nodes[b],
                                     &r = c.tables.nodes[third];
            const double length = std::hypot(q.x - p.x, q.y - p.y);
            const Vector along{(q.x - p.x) / length, (q.y - p.y) / length};
            const double x = (p.x + q.x) / 2 - o.x, y = (p.y + q.y) / 2 - o.y;
            if (fixedAlong) {
                s.sidePoints.push_back({x, y, along, (c.T(b) - c.T(a)) / length});
                continue;
            }
            Vector across{along.y, -along.x};
            if (across.x * (r.x - p.x) + across.y * (r.y - p.y) > 0)
                across = {-across.x, -across.y};
            double derivative = 0;
            const auto found = c.edgeFlux.find(EdgeKey(a, b));
            if (found != c.edgeFlux.end()) {
                const EdgeFlux& f = found->second;
                derivative = (f.density - f.coefficient * (c.T(a) + c.T(b)) / 2 +
                              f.coefficientTimesAmbient) /
                             k;
            }
            s.sidePoints.push_back({x, y, across, derivative});
        }
    }
    // The samples: the recovered values of the nodes within the rings whose
    // patches close. These are superconvergent where the mesh is regular and
    // less noisy than the element gradients where it is not; the element
    // gradients next to a curved side also carry the error of its chords
    // (with them the flux on the fixed arcs of an annulus fell only twice
    // per halving from n = 32 to 64, 0.043 % there against 0.022 %).
    s.samples.clear();
    s.ring = s.neighbours;
    AddNeighboursOfNeighbours(c, s, label);
    int inner = 0;
    for (std::int32_t other : s.ring) {
        if (other == node) continue;
        PatchOf(c.around, c.tables, other, label, &s.innerPatch);
        if (!NeighboursOf(c.tables, other, s.innerPatch, &s.innerNeighbours, &s.otherOpen))
            continue;
        Vector value;
        if (!FitClosed(c, s, other, label, s.innerPatch, s.innerNeighbours, &value)) continue;
        const meshdump::MeshNode& q = c.tables.nodes[other];
        s.samples.push_back({q.x - o.x, q.y - o.y, value});
        ++inner;
    }
    if (inner < kLeastInnerNodes) return false;
    return FitHarmonic(s.samples, s.sidePoints, laplacian, gradient);
}

// A node on the boundary of its block, or with a patch too flat: the fit to
// the equation where the source is known; else the mean of
// the fits of the neighbouring nodes that have one of their own, each
// evaluated at the node (of the next ring of nodes where no neighbour has
// one); else one fit over the node's patch widened by its neighbours'
// triangles; else the area-weighted mean. s.patch and s.neighbours are the
// node's.
Source FromAround(const Context& c, Scratch& s, std::int32_t node, std::int32_t label,
                  Vector* gradient) {
    const meshdump::MeshNode& p = c.tables.nodes[node];
    Vector sum;
    int fits = 0;
    const auto addFitsOf = [&](const std::vector<std::int32_t>& nodes) {
        for (std::int32_t other : nodes) {
            const meshdump::MeshNode& q = c.tables.nodes[other];
            Vector value;
            if (!OwnFit(c, s, other, label, p.x - q.x, p.y - q.y, &value)) continue;
            sum.x += value.x;
            sum.y += value.y;
            ++fits;
        }
    };
    if (c.SourceKnown() && FitToTheEquation(c, s, node, label, gradient)) return Source::kEquation;
    addFitsOf(s.neighbours);
    // A corner's neighbours may all lie on the boundary too: the next ring of
    // nodes, of the label's triangles, has fitted ones.
    if (fits == 0) {
        s.ring.clear();
        AddNeighboursOfNeighbours(c, s, label);
        s.ring.erase(std::remove_if(s.ring.begin(), s.ring.end(),
                                    [&](std::int32_t other) {
                                        return other == node ||
                                               std::binary_search(s.neighbours.begin(),
                                                                  s.neighbours.end(), other);
                                    }),
                     s.ring.end());
        addFitsOf(s.ring);
    }
    if (fits > 0) {
        *gradient = {sum.x / fits, sum.y / fits};
        return Source::kNeighbours;
    }
    s.wider = s.patch;
    for (std::int32_t other : s.neighbours)
        for (const std::int32_t* t = c.around.Begin(other); t != c.around.End(other); ++t)
            if (c.tables.triangles[*t].label == label) s.wider.push_back(*t);
    std::sort(s.wider.begin(), s.wider.end());
    s.wider.erase(std::unique(s.wider.begin(), s.wider.end()), s.wider.end());
    if (s.fitter.Fit(s.wider, node, 0, 0, gradient)) return Source::kWiderPatch;
    double area = 0;
    Vector weighted;
    for (std::int32_t t : s.patch) {
        const double a = s.fitter.Area(t);
        const Vector g = s.fitter.ElementGradient(t);
        weighted.x += a * g.x;
        weighted.y += a * g.y;
        area += a;
    }
    *gradient = {weighted.x / area, weighted.y / area};
    return Source::kAveraged;
}

// k dT/dn over k across the boundary edge (a, b), with the temperature of
// the node at for convection.
double DerivativeAcross(const Context& c, std::int32_t at, std::int32_t a, std::int32_t b,
                        double k) {
    const auto found = c.edgeFlux.find(EdgeKey(a, b));
    if (found == c.edgeFlux.end()) return 0;
    const EdgeFlux& f = found->second;
    return (f.density - f.coefficient * c.T(at) + f.coefficientTimesAmbient) / k;
}

// The edges of the node's side, from s.open and s.patch.
void DescribeSide(const Context& c, Scratch& s, std::int32_t node, std::int32_t label) {
    s.edges.clear();
    const meshdump::MeshNode& p = c.tables.nodes[node];
    const double k = c.conductivity.at(static_cast<std::size_t>(label));
    for (std::int32_t other : s.open) {
        const meshdump::MeshNode& q = c.tables.nodes[other];
        SideEdge e;
        e.other = other;
        e.length = std::hypot(q.x - p.x, q.y - p.y);
        e.along = {(q.x - p.x) / e.length, (q.y - p.y) / e.length};
        e.across = {e.along.y, -e.along.x};
        // Outward: away from the third corner of the patch's triangle on the edge.
        for (std::int32_t t : s.patch) {
            const auto& corners = c.tables.triangles[t].nodes;
            if (corners[0] != other && corners[1] != other && corners[2] != other) continue;
            for (std::int32_t third : corners) {
                if (third == node || third == other) continue;
                const meshdump::MeshNode& r = c.tables.nodes[third];
                if (e.across.x * (r.x - p.x) + e.across.y * (r.y - p.y) > 0)
                    e.across = {-e.across.x, -e.across.y};
            }
            break;
        }
        e.fixedAlong = c.Fixed(node) && c.Fixed(other);
        if (c.sides.kindsKnown && !e.fixedAlong && c.OnMeshBoundary(node, other)) {
            e.knownAcross = true;
            e.derivativeAcross = DerivativeAcross(c, node, node, other, k);
        }
        s.edges.push_back(e);
    }
}

void AddRow(std::vector<Row>* rows, Vector direction, double value) {
    const double length = std::hypot(direction.x, direction.y);
    if (!(length > 0)) return;
    rows->push_back({{direction.x / length, direction.y / length}, value / length});
}

// The node after e's far end along the side, where the side runs on
// smoothly there and knows the same beyond it: fixed at both ends, or of
// known flux; -1 where there is none.
std::int32_t NextAlongSide(const Context& c, Scratch& s, std::int32_t node, const SideEdge& e) {
    PatchOf(c.around, c.tables, e.other, s.label, &s.wider);
    NeighboursOf(c.tables, e.other, s.wider, &s.otherNeighbours, &s.otherOpen);
    const meshdump::MeshNode& q = c.tables.nodes[e.other];
    for (std::int32_t next : s.otherOpen) {
        if (next == node) continue;
        const meshdump::MeshNode& r = c.tables.nodes[next];
        const double length = std::hypot(r.x - q.x, r.y - q.y);
        if (!(length > 0) ||
            (e.along.x * (r.x - q.x) + e.along.y * (r.y - q.y)) / length <= kSmoothBend)
            continue;
        const bool fixedAlong = c.Fixed(e.other) && c.Fixed(next);
        if (e.fixedAlong ? fixedAlong
                         : !fixedAlong && c.sides.kindsKnown && c.OnMeshBoundary(e.other, next))
            return next;
    }
    return -1;
}

// What the side knows, as conditions on the gradient. Where the side runs
// smoothly through the node with the same knowledge on both edges, one
// condition for the curve through the node and the two far ends (second
// order on curved sides); else one for each edge (at a corner, together the
// whole gradient). Each is exact for a linear field.
void SideRows(const Context& c, Scratch& s, std::int32_t node, char* say) {
    s.rows.clear();
    if (s.edges.size() == 2) {
        const SideEdge &a = s.edges[0], &b = s.edges[1];
        const bool smooth = -(a.along.x * b.along.x + a.along.y * b.along.y) > kSmoothBend;
        // The parabola through b's end (s = -Lb), the node (0) and a's end (La):
        // its tangent at the node and the derivative of T along it.
        const double wa = b.length / (a.length + b.length), wb = a.length / (a.length + b.length);
        if (smooth && a.fixedAlong && b.fixedAlong) {
            const Vector tangent{wa * a.along.x - wb * b.along.x, wa * a.along.y - wb * b.along.y};
            const double derivative = wa * (c.T(a.other) - c.T(node)) / a.length -
                                      wb * (c.T(b.other) - c.T(node)) / b.length;
            AddRow(&s.rows, tangent, derivative);
            *say |= kFixedSay;
            return;
        }
        if (smooth && a.knownAcross && b.knownAcross) {
            // The curve's normal is the same blend of the edges' normals.
            const Vector normal{wa * a.across.x + wb * b.across.x,
                                wa * a.across.y + wb * b.across.y};
            AddRow(&s.rows, normal, wa * a.derivativeAcross + wb * b.derivativeAcross);
            *say |= kFluxSay;
            return;
        }
    }
    for (const SideEdge& e : s.edges) {
        if (!e.fixedAlong && !e.knownAcross) continue;
        *say |= e.fixedAlong ? kFixedSay : kFluxSay;
        // At a corner the edge's own direction and normal are those of its
        // middle, off the side's at the node by half the side's turn over
        // the edge: on a curved side the parabola through the node and the
        // next two nodes along the side gives them to second order.
        const std::int32_t next = NextAlongSide(c, s, node, e);
        if (next < 0) {
            if (e.fixedAlong)
                AddRow(&s.rows, e.along, (c.T(e.other) - c.T(node)) / e.length);
            else
                AddRow(&s.rows, e.across, e.derivativeAcross);
            continue;
        }
        const meshdump::MeshNode &p = c.tables.nodes[node], &q = c.tables.nodes[e.other],
                                 &r = c.tables.nodes[next];
        const double first = e.length, second = std::hypot(r.x - q.x, r.y - q.y);
        const double far = first + second;
        // The derivative at 0 of the parabola through 0, first and far.
        const double wq = far / (first * second), wr = -first / (far * second);
        if (e.fixedAlong) {
            AddRow(&s.rows,
                   {wq * (q.x - p.x) + wr * (r.x - p.x), wq * (q.y - p.y) + wr * (r.y - p.y)},
                   wq * (c.T(e.other) - c.T(node)) + wr * (c.T(next) - c.T(node)));
            continue;
        }
        // The tangent is (wq + wr) first t1 + wr second t2 for the unit
        // directions of the two edges, and the normal the same blend of
        // their normals, turned the way the edge's outward normal is.
        const bool clockwise = e.across.x * e.along.y - e.across.y * e.along.x > 0;
        const Vector t2{(r.x - q.x) / second, (r.y - q.y) / second};
        const Vector n2 = clockwise ? Vector{t2.y, -t2.x} : Vector{-t2.y, t2.x};
        const double a1 = (wq + wr) * first, a2 = wr * second;
        AddRow(&s.rows, {a1 * e.across.x + a2 * n2.x, a1 * e.across.y + a2 * n2.y},
               a1 * e.derivativeAcross +
                   a2 * DerivativeAcross(c, node, e.other, next,
                                         c.conductivity[static_cast<std::size_t>(s.label)]));
    }
}

// The gradient closest to the fitted one that meets the side's conditions in
// the least-squares sense: where they span the plane they alone give it,
// where they point one way only they give its component that way.
void MeetRows(const std::vector<Row>& rows, Vector* gradient) {
    if (rows.empty()) return;
    double mxx = 0, mxy = 0, myy = 0, bx = 0, by = 0;
    for (const Row& r : rows) {
        mxx += r.direction.x * r.direction.x;
        mxy += r.direction.x * r.direction.y;
        myy += r.direction.y * r.direction.y;
        bx += r.direction.x * r.value;
        by += r.direction.y * r.value;
    }
    const double half = (mxx + myy) / 2, det = mxx * myy - mxy * mxy;
    const double spread = std::sqrt(std::max(0.0, half * half - det));
    const double larger = half + spread, smaller = half - spread;
    if (!(larger > 0)) return;
    if (smaller >= kBothDirections * larger) {
        *gradient = {(myy * bx - mxy * by) / det, (mxx * by - mxy * bx) / det};
        return;
    }
    // The eigenvector of the larger eigenvalue, from the better conditioned
    // of the matrix's two rows.
    Vector w{larger - myy, mxy};
    if (std::abs(mxx - larger) + std::abs(mxy) > std::abs(w.x) + std::abs(w.y))
        w = {mxy, larger - mxx};
    const double length = std::hypot(w.x, w.y);
    if (!(length > 0))
        w = mxx >= myy ? Vector{1, 0} : Vector{0, 1};
    else
        w = {w.x / length, w.y / length};
    const double wanted = (w.x * bx + w.y * by) / larger;
    const double fitted = w.x * gradient->x + w.y * gradient->y;
    gradient->x += (wanted - fitted) * w.x;
    gradient->y += (wanted - fitted) * w.y;
}

// The gradient at the node for the label, and how it was found: a function
// of the mesh, the temperatures and the sides alone, so that it comes out
// the same whenever and on whichever thread it is recovered.
char RecoverGradient(const Context& c, Scratch& s, std::int32_t node, std::int32_t label,
                     Vector* gradient) {
    s.label = label;
    PatchOf(c.around, c.tables, node, label, &s.patch);
    const bool closed = NeighboursOf(c.tables, node, s.patch, &s.neighbours, &s.open);
    if (closed && FitClosed(c, s, node, label, s.patch, s.neighbours, gradient))
        return static_cast<char>(Source::kOwnPatch);
    char state = static_cast<char>(FromAround(c, s, node, label, gradient));
    if (s.open.empty() || (c.sides.fixedTemperature.empty() && !c.sides.kindsKnown)) return state;
    DescribeSide(c, s, node, label);
    SideRows(c, s, node, &state);
    MeetRows(s.rows, gradient);
    return state;
}

}  // namespace

KnownConditions KnownConditions::FixedOnly(const std::vector<double>& fixedTemperature) {
    KnownConditions sides;
    sides.fixedTemperature = fixedTemperature;
    return sides;
}

KnownConditions KnownConditions::Of(const HeatProblem& problem) {
    KnownConditions sides;
    sides.fixedTemperature = problem.fixedTemperature;
    sides.kindsKnown = true;
    sides.fluxSegments = problem.fluxSegments;
    sides.convectionSegments = problem.convectionSegments;
    sides.source = problem.source;
    if (!problem.conductivityTensor.empty()) {
        sides = FixedOnly(problem.fixedTemperature);
        sides.conductivityTensor = problem.conductivityTensor;
    }
    return sides;
}

RecoveredFlux::RecoveredFlux(const Mesh& mesh, const std::vector<double>& temperature,
                             const std::vector<double>& labelConductivity,
                             const std::vector<double>& fixedTemperature, int threads)
    : RecoveredFlux(mesh, temperature, labelConductivity,
                    KnownConditions::FixedOnly(fixedTemperature), Extent::kEveryNode, threads) {}

RecoveredFlux::RecoveredFlux(const Mesh& mesh, const std::vector<double>& temperature,
                             const std::vector<double>& labelConductivity, KnownConditions sides,
                             Extent extent, int threads)
    : threads_(threads > 0 ? threads : UsableCores()) {
    const meshdump::MeshTables& tables = mesh.tables;
    if (temperature.size() != static_cast<std::size_t>(tables.numNodes))
        throw std::invalid_argument("flux recovery: one temperature per node is needed");
    if (!sides.fixedTemperature.empty() && sides.fixedTemperature.size() != temperature.size())
        throw std::invalid_argument("flux recovery: one fixed temperature or none per node");
    if (!sides.conductivityTensor.empty() &&
        sides.conductivityTensor.size() != static_cast<std::size_t>(tables.numTriangles))
        throw std::invalid_argument("flux recovery: one conductivity matrix or none per triangle");
    const auto inRange = [&](const std::int32_t* nodes) {
        return nodes[0] >= 0 && nodes[0] < tables.numNodes && nodes[1] >= 0 &&
               nodes[1] < tables.numNodes;
    };
    for (const FluxSegment& s : sides.fluxSegments)
        if (!inRange(s.nodes)) throw std::invalid_argument("flux recovery: a segment off the mesh");
    for (const ConvectionSegment& s : sides.convectionSegments)
        if (!inRange(s.nodes)) throw std::invalid_argument("flux recovery: a segment off the mesh");
    if (!sides.source.empty() &&
        sides.source.size() != static_cast<std::size_t>(tables.numTriangles))
        throw std::invalid_argument("flux recovery: one source or none per triangle");
    context_ = std::make_unique<RecoveryContext>(mesh, temperature, labelConductivity,
                                                 std::move(sides), threads_);
    const NodeTriangles& around = context_->around;

    // The labels at each node, in the order of the node's triangles: the
    // first in the node's own entry (on the threads), any further ones, at
    // the few nodes between blocks, chained after all nodes.
    entries_.assign(static_cast<std::size_t>(tables.numNodes), Entry{});
    std::vector<char> moreLabels(static_cast<std::size_t>(tables.numNodes), 0);
    std::atomic<bool> labelWithoutConductivity{false};
    ParallelFor(tables.numNodes, threads_, [&](std::int64_t begin, std::int64_t end) {
        for (auto node = static_cast<std::int32_t>(begin); node < end; ++node) {
            const std::int32_t* t = around.Begin(node);
            if (t == around.End(node)) continue;
            const std::int32_t label = tables.triangles[*t].label;
            entries_[static_cast<std::size_t>(node)].label = label;
            for (; t != around.End(node); ++t) {
                const std::int32_t other = tables.triangles[*t].label;
                if (static_cast<std::size_t>(other) >= labelConductivity.size())
                    labelWithoutConductivity = true;
                if (other != label) moreLabels[static_cast<std::size_t>(node)] = 1;
            }
        }
    });
    // Every label of a triangle needs its conductivity.
    if (labelWithoutConductivity)
        throw std::out_of_range("flux recovery: a triangle's label has no conductivity");
    std::vector<std::int32_t> labels;
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        if (!moreLabels[static_cast<std::size_t>(node)]) continue;
        labels.clear();
        for (const std::int32_t* t = around.Begin(node); t != around.End(node); ++t) {
            const std::int32_t label = tables.triangles[*t].label;
            if (std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(label);
        }
        std::int32_t* link = &entries_[static_cast<std::size_t>(node)].next;
        for (std::size_t i = 1; i < labels.size(); ++i) {
            if (entries_.size() >=
                static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                throw std::length_error("flux recovery: too many nodal values");
            *link = static_cast<std::int32_t>(entries_.size());
            entries_.push_back(Entry{{}, labels[i], -1});
            link = &entries_.back().next;
        }
    }
    how_.assign(entries_.size(), static_cast<char>(Source::kPending));
    if (extent == Extent::kEveryNode) RecoverAll();
}

RecoveredFlux::~RecoveredFlux() = default;

// Recovers the pending entries of the nodes [begin, end); each entry is
// written by the one thread that has its node.
void RecoveredFlux::RecoverRange(std::int64_t begin, std::int64_t end) const {
    const RecoveryContext& c = *context_;
    Scratch scratch(c);
    for (auto node = static_cast<std::int32_t>(begin); node < end; ++node)
        for (std::int32_t e = entries_[static_cast<std::size_t>(node)].label >= 0 ? node : -1;
             e >= 0; e = entries_[static_cast<std::size_t>(e)].next) {
            Entry& entry = entries_[static_cast<std::size_t>(e)];
            if (how_[static_cast<std::size_t>(e)] != static_cast<char>(Source::kPending)) continue;
            Vector g;
            how_[static_cast<std::size_t>(e)] = RecoverGradient(c, scratch, node, entry.label, &g);
            if (const ConductivityTensor* k = c.TensorAt(node, entry.label)) {
                entry.flux = {-(k->xx * g.x + k->xy * g.y), -(k->xy * g.x + k->yy * g.y)};
                continue;
            }
            const double k = c.conductivity[static_cast<std::size_t>(entry.label)];
            entry.flux = {-k * g.x, -k * g.y};
        }
}

void RecoveredFlux::RecoverAll() const {
    if (Complete()) return;
    const std::lock_guard<std::mutex> lock(onDemand_);
    if (Complete()) return;
    ParallelFor(context_->tables.numNodes, threads_,
                [&](std::int64_t begin, std::int64_t end) { RecoverRange(begin, end); });
    complete_.store(true, std::memory_order_release);
}

bool RecoveredFlux::AtNode(std::int32_t node, std::int32_t label, Vector* flux) const {
    if (node < 0 || static_cast<std::size_t>(node) >= context_->temperature.size()) return false;
    std::int32_t e = node;
    while (e >= 0 && entries_[static_cast<std::size_t>(e)].label != label)
        e = entries_[static_cast<std::size_t>(e)].next;
    if (e < 0 || label < 0) return false;
    if (!Complete()) {
        std::unique_lock<std::mutex> lock(onDemand_);
        if (!Complete() &&
            how_[static_cast<std::size_t>(e)] == static_cast<char>(Source::kPending)) {
            RecoverRange(node, node + 1);
            // Past a share of the mesh the task is one of every node: the
            // rest at once, on every core.
            recoveredOnDemand_ += 1;
            const std::size_t most =
                std::max<std::size_t>(kOnDemandAtLeast, entries_.size() / kOnDemandShare);
            if (recoveredOnDemand_ > most) {
                lock.unlock();
                RecoverAll();
            }
        }
    }
    *flux = entries_[static_cast<std::size_t>(e)].flux;
    return true;
}

RecoveredFlux::Vector RecoveredFlux::InTriangle(const Mesh& mesh, std::int32_t triangle,
                                                const Barycentric& where) const {
    const meshdump::MeshTriangle& t = mesh.tables.triangles[triangle];
    Vector flux;
    for (int i = 0; i < 3; ++i) {
        Vector corner;
        // Every corner of a triangle holds a value of the triangle's label.
        if (!AtNode(t.nodes[i], t.label, &corner))
            throw std::logic_error("flux recovery: a triangle's corner has no value");
        flux.x += where.weights[i] * corner.x;
        flux.y += where.weights[i] * corner.y;
    }
    return flux;
}

RecoveredFlux::Counts RecoveredFlux::GetCounts() const {
    std::unique_lock<std::mutex> lock(onDemand_, std::defer_lock);
    if (!Complete()) lock.lock();
    Counts counts;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const char state = how_[e];
        const auto source = static_cast<Source>(state & kSourceBits);
        if (entries_[e].label < 0 || source == Source::kPending) continue;
        ++counts.values;
        counts.fixedEdges += (state & kFixedSay) != 0;
        counts.sideFlux += (state & kFluxSay) != 0;
        switch (source) {
            case Source::kOwnPatch:
                ++counts.ownPatch;
                break;
            case Source::kEquation:
                ++counts.equation;
                break;
            case Source::kNeighbours:
                ++counts.neighbours;
                break;
            case Source::kWiderPatch:
                ++counts.widerPatch;
                break;
            default:
                ++counts.averaged;
                break;
        }
    }
    return counts;
}

std::size_t RecoveredFlux::MemoryBytes() const {
    const RecoveryContext& c = *context_;
    return entries_.capacity() * sizeof(Entry) + how_.capacity() +
           (static_cast<std::size_t>(c.tables.numNodes) + 1) * sizeof(std::int64_t) +
           3 * static_cast<std::size_t>(c.tables.numTriangles) * sizeof(std::int32_t) +
           c.edgeFlux.size() * (sizeof(std::uint64_t) + sizeof(EdgeFlux) + 2 * sizeof(void*));
}

}  // namespace veltrex
