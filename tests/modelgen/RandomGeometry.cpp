/*
 * Builds a .geo script from one seeded stream of random numbers: first the plate, then at most one
 * feature per cell of a grid over it, then labels and perhaps a fault. Geometry and physical
 * groups are gathered in two streams and joined at the end, so groups follow the items they name.
 * A draw moves every later one along the stream, so adding, dropping or reordering one changes
 * what existing seeds produce, including those picked by the tests.
 */
#include "tests/modelgen/RandomGeometry.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

namespace modelcheck {

namespace {

// A splitmix64 generator. It uses only wrapping unsigned 64-bit arithmetic, so a seed gives the
// same sequence with any standard library, which the distributions of <random> do not promise.
class Random {
  public:
    // The seed scrambled, so that neighbouring seeds do not give shifted
    // copies of one sequence.
    explicit Random(std::uint64_t seed) : state_(seed) { state_ = Next() ^ 0x5DEECE66Dull; }
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits, as many as a double's mantissa holds, become a fraction from 0 up to but
    // not including 1. A fraction of 0.5 in Uniform(60, 3000) gives 1530.
    double Uniform(double a, double b) { return a + (b - a) * (Next() >> 11) * 0x1.0p-53; }
    // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    bool Chance(double p) { return Uniform(0, 1) < p; }

  private:
    std::uint64_t state_;
};

// In UTF-8 the longest name takes 14 bytes, so a side label with its two-character prefix reaches
// 16 and no more. A longer entry could turn sound geometries into refused ones.
const char* const kNames[] = {"Steel", "Copper", "Сталь",   "Медь", "鋼",    "Hot",
                              "Cold",  "Rim",    "Горячий", "冷却", "Air",   "Wall",
                              "Inlet", "Side",   "Край",    "😀",    "Probe", "Edge9"};
constexpr int kNameCount = sizeof kNames / sizeof *kNames;

// Seventeen significant digits bring back the same double when the text is read.
std::string Num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

}  // namespace

RandomGeometry MakeRandomGeometry(std::uint64_t seed) {
    Random r(seed);
    RandomGeometry out;
    out.binaryMsh = r.Chance(0.5);
    // Scale and place: 1e-4 .. 1e4, off the origin sometimes.
    const double scale = std::pow(10.0, r.Below(9) - 4);
    // Each axis is shifted on its own, by up to 50 cells either way. The second draw happens only
    // when the first one hits.
    const double ox = r.Chance(0.3) ? r.Uniform(-50, 50) * scale : 0;
    const double oy = r.Chance(0.3) ? r.Uniform(-50, 50) * scale : 0;
    const int nx = 1 + r.Below(4), ny = 1 + r.Below(3);
    const double cell = scale;
    const double width = nx * cell, height = ny * cell;
    const bool fine = r.Chance(0.12);
    // Mesh size: a fine mesh needs several blocks (10^4 .. 4 10^4 nodes).
    const double nodesWanted = fine ? r.Uniform(1.2e4, 4e4) : r.Uniform(60, 3000);
    // Solves nodes = 1.18 * area / lc^2 for the edge length: an area of 1 and 1180 nodes give lc =
    // sqrt(0.001), about 0.032. Holes and locally finer points move the real count.
    const double lc = std::sqrt(1.18 * width * height / nodesWanted);

    std::ostringstream g;
    int point = 0, curve = 0, loop = 0;
    // Takes coordinates relative to the plate's corner and adds the offset here, so callers must
    // not add it themselves. The returned tag is what later lines refer to.
    auto P = [&](double x, double y, double size) {
        ++point;
        g << "Point(" << point << ") = {" << Num(ox + x) << ", " << Num(oy + y) << ", 0, "
          << Num(size) << "};\n";
        return point;
    };
    auto L = [&](int a, int b) {
        ++curve;
        g << "Line(" << curve << ") = {" << a << ", " << b << "};\n";
        return curve;
    };
    // The corners run counterclockwise, so the four lines join end to end and can form one loop.
    const int c1 = P(0, 0, lc), c2 = P(width, 0, lc), c3 = P(width, height, lc),
              c4 = P(0, height, lc);
    const int bottom = L(c1, c2), right = L(c2, c3), top = L(c3, c4), left = L(c4, c1);
    ++loop;
    g << "Curve Loop(" << loop << ") = {" << bottom << ", " << right << ", " << top << ", " << left
      << "};\n";
    const int outer = loop;

    std::vector<int> holes;           // loops cut out of the plate
    std::vector<int> inclusions;      // surfaces of their own
    std::vector<int> rims;            // curves around holes
    std::vector<int> embeddedCurves;  // in the plate
    std::vector<int> embeddedPoints, slitTips;
    // Inclusions are numbered from 101, clear of the plate, which is surface 1.
    int surface = 100;
    std::ostringstream groups;
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            // Features stay within their cell: radii reach at most 0.35 of a cell, half slits 0.4
            // and point offsets 0.3 along each axis. Neighbours therefore cannot touch each other
            // or the plate's sides.
            const double cx = (i + 0.5) * cell, cy = (j + 0.5) * cell;
            // 0 leaves the cell empty, 1 is a hole, 2 an inclusion, 3 a slit; 4 and 5 both give a
            // point.
            const int kind = r.Below(6);
            if (kind == 0) continue;
            if (kind == 1 || kind == 2) {
                // A circle (or an ellipse, its point anywhere): a hole, or an
                // inclusion of its own material.
                const double rx = cell * r.Uniform(0.12, 0.35);
                const double ry = r.Chance(0.5) ? rx : cell * r.Uniform(0.08, 0.35);
                const double turn = r.Uniform(0, 2 * M_PI);
                const int centre = P(cx, cy, lc);
                // gmsh's Ellipse needs a point on the major axis, so it lies on whichever axis is
                // longer.
                const int major = rx >= ry ? P(cx + rx, cy, lc) : P(cx, cy + ry, lc);
                // Three arcs of a third of a turn each, from a random start.
                int ends[3];
                // gmsh's built-in arcs must be shorter than a half turn, so a closed curve takes
                // several.
                for (int k = 0; k < 3; ++k) {
                    const double t = turn + k * 2 * M_PI / 3;
                    ends[k] = P(cx + rx * std::cos(t), cy + ry * std::sin(t), lc);
                }
                int arcs[3];
                for (int k = 0; k < 3; ++k) {
                    arcs[k] = ++curve;
                    // Exact equality is enough, because a circle's ry is a copy of rx.
                    if (rx == ry) {
                        g << "Circle(" << arcs[k] << ") = {" << ends[k] << ", " << centre << ", "
                          << ends[(k + 1) % 3] << "};\n";
                    } else {
                        g << "Ellipse(" << arcs[k] << ") = {" << ends[k] << ", " << centre << ", "
                          << major << ", " << ends[(k + 1) % 3] << "};\n";
                    }
                }
                ++loop;
                g << "Curve Loop(" << loop << ") = {" << arcs[0] << ", " << arcs[1] << ", "
                  << arcs[2] << "};\n";
                // An inclusion's loop is cut out of the plate too, and its own surface then fills
                // the gap. Both surfaces share the arcs, so their meshes meet node to node, and
                // the hole count in the description includes inclusions.
                holes.push_back(loop);
                // One or two of the three arcs are labelled, so a label may end partway round a
                // rim.
                rims.push_back(arcs[0]);
                if (r.Chance(0.5)) rims.push_back(arcs[1]);
                if (kind == 2) {
                    ++surface;
                    g << "Plane Surface(" << surface << ") = {" << loop << "};\n";
                    inclusions.push_back(surface);
                }
            } else if (kind == 3) {
                // A slit inside the plate.
                const double angle = r.Uniform(0, M_PI);
                const double half = cell * r.Uniform(0.1, 0.4);
                const int a = P(cx - half * std::cos(angle), cy - half * std::sin(angle), lc);
                const int b = P(cx + half * std::cos(angle), cy + half * std::sin(angle), lc);
                // The two lists grow together: slitTips[k] is an end of embeddedCurves[k].
                embeddedCurves.push_back(L(a, b));
                slitTips.push_back(b);
            } else {
                // An embedded point: a node of the mesh.
                embeddedPoints.push_back(P(cx + cell * r.Uniform(-0.3, 0.3),
                                           cy + cell * r.Uniform(-0.3, 0.3),
                                           lc * r.Uniform(0.3, 1)));
            }
        }
    }
    // The first loop is the outer boundary and the rest are holes. The embedding lines below need
    // this surface to exist.
    g << "Plane Surface(1) = {" << outer;
    for (int h : holes) g << ", " << h;
    g << "};\n";
    for (int c : embeddedCurves) g << "Curve{" << c << "} In Surface{1};\n";
    for (int p : embeddedPoints) g << "Point{" << p << "} In Surface{1};\n";

    // A few faults the model cannot hold.
    const int fault = r.Below(20);
    // Labels.
    auto name = [&] { return std::string(kNames[r.Below(kNameCount)]); };
    const std::string plate = fault == 0 ? "SeventeenLetters!" : name();
    // gmsh refuses a second group of one name: inclusions of the plate's
    // material join its group.
    std::string other = name();
    // An empty name marks that the inclusions go into the plate's group.
    if (other == plate) other.clear();
    groups << "Physical Surface(\"" << plate << "\") = {1";
    if (other.empty()) {
        for (int inclusion : inclusions) groups << ", " << inclusion;
    }
    groups << "};\n";
    if (!inclusions.empty() && !other.empty()) {
        groups << "Physical Surface(\"" << other << "\") = {";
        for (std::size_t k = 0; k < inclusions.size(); ++k)
            groups << (k ? ", " : "") << inclusions[k];
        groups << "};\n";
    }
    const int sides[4] = {bottom, right, top, left};
    for (int s = 0; s < 4; ++s) {
        // The side number keeps these names distinct even when the same word is drawn twice.
        if (r.Chance(0.6))
            groups << "Physical Curve(\"S" << s << name() << "\") = {" << sides[s] << "};\n";
    }
    if (!rims.empty() && r.Chance(0.7)) {
        groups << "Physical Curve(\"Rim\") = {";
        for (std::size_t k = 0; k < rims.size(); ++k) groups << (k ? ", " : "") << rims[k];
        groups << "};\n";
    }
    if (!embeddedCurves.empty() && r.Chance(0.7)) {
        // Just the first slit is labelled, and the tip is taken from that same slit, so it lies on
        // a labelled curve.
        groups << "Physical Curve(\"Slit\") = {" << embeddedCurves[0] << "};\n";
        if (r.Chance(0.5)) groups << "Physical Point(\"Tip\") = {" << slitTips[0] << "};\n";
    }
    if (r.Chance(0.5)) groups << "Physical Point(\"Corner\") = {" << c3 << "};\n";

    // The random geometries program searches this text for ", fine" to count fine meshes and name
    // its files, so that wording must stay.
    out.what = std::to_string(nx) + "x" + std::to_string(ny) + " cells, " +
               std::to_string(holes.size()) + " holes (" + std::to_string(inclusions.size()) +
               " inclusions), " + std::to_string(embeddedCurves.size()) + " slits, " +
               std::to_string(embeddedPoints.size()) + " points, scale " + Num(scale) +
               (fine ? ", fine" : "") + (out.binaryMsh ? ", binary" : ", text");
    // Values 0 to 3 of 20 ask for a fault. Fault 1 needs an embedded point; without one the
    // refusal stays empty and the geometry must be accepted.
    if (fault == 0) {
        out.refusal = "a label name holds at most 16";
        out.what += ", a long name";
    } else if (fault == 1 && !embeddedPoints.empty()) {
        groups << "Physical Point(\"Lonely\") = {" << embeddedPoints[0] << "};\n";
        out.refusal = "is on no curve";
        out.what += ", a labelled point on no curve";
    } else if (fault == 2) {
        g << "Recombine Surface{1};\n";
        out.refusal = "quadrangles";
        out.what += ", quadrangles";
    } else if (fault == 3) {
        groups << "Physical Curve(\"A\") = {" << left << "};\nPhysical Curve(\"B\") = {" << left
               << "};\n";  // left: already in one group, or now in these two
        out.refusal = "a model item holds one label";
        out.what += ", a curve in two groups";
    }
    out.geo = g.str() + groups.str();
    return out;
}

}  // namespace modelcheck
