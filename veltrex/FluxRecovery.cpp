#include "veltrex/FluxRecovery.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "veltrex/Parallel.h"

namespace veltrex {

namespace {

using Vector = RecoveredFlux::Vector;

// Below this, 1 - (correlation of the sample points' x and y)^2 means the
// centroids lie on a line, or so nearly that the fit's slope across it would
// only amplify noise.
constexpr double kFlatPatch = 1e-8;

// How the value of an entry was found.
enum class Source : char { kPending, kOwnPatch, kNeighbours, kWiderPatch, kAveraged };

// The triangles around each node, as offsets into one list.
struct NodeTriangles {
    std::vector<std::int64_t> start;  // per node, and one more
    std::vector<std::int32_t> triangles;

    explicit NodeTriangles(const meshdump::MeshTables& tables) {
        start.assign(static_cast<std::size_t>(tables.numNodes) + 1, 0);
        for (std::int32_t t = 0; t < tables.numTriangles; ++t)
            for (std::int32_t node : tables.triangles[t].nodes)
                ++start[static_cast<std::size_t>(node) + 1];
        for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        triangles.resize(static_cast<std::size_t>(start.back()));
        std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
        for (std::int32_t t = 0; t < tables.numTriangles; ++t)
            for (std::int32_t node : tables.triangles[t].nodes)
                triangles[static_cast<std::size_t>(fill[static_cast<std::size_t>(node)]++)] = t;
    }

    const std::int32_t* Begin(std::int32_t node) const {
        return triangles.data() + start[static_cast<std::size_t>(node)];
    }
    const std::int32_t* End(std::int32_t node) const {
        return triangles.data() + start[static_cast<std::size_t>(node) + 1];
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
        double meanX = 0, meanY = 0;
        Vector mean;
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
        for (const Sample& s : samples_) {
            scaleX = std::max(scaleX, std::abs(s.x - meanX));
            scaleY = std::max(scaleY, std::abs(s.y - meanY));
        }
        if (!(scaleX > 0 && scaleY > 0)) return false;

        double suu = 0, suv = 0, svv = 0;
        Vector sug, svg;
        for (const Sample& s : samples_) {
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
    struct Sample {
        double x, y;
        Vector gradient;
    };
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

// Below this, sin^2 of the angle between the fixed edges at a node counts as
// one direction (a straight or gently curved side) rather than a corner.
constexpr double kOneDirection = 0.25;

// Along a boundary edge of a block whose two ends hold fixed temperatures the
// temperature is known, so its derivative along the edge is the difference of
// the two over the length (exact, as every fixed temperature is constant
// along its edge label). The fitted gradient gives way to that: where such
// edges leave the node in two directions, at a corner, they alone give the
// gradient; along a side they give its tangential part. Returns false when no
// such edge leaves the node.
bool KeepFixedEdges(const meshdump::MeshTables& tables, const std::vector<double>& temperature,
                    const std::vector<double>& fixedTemperature, std::int32_t node,
                    const std::vector<std::int32_t>& open, Vector* gradient) {
    if (std::isnan(fixedTemperature[static_cast<std::size_t>(node)])) return false;
    const meshdump::MeshNode& p = tables.nodes[node];
    const double t0 = temperature[static_cast<std::size_t>(node)];
    // Least squares for g from g . direction = derivative over the edges.
    double axx = 0, axy = 0, ayy = 0, bx = 0, by = 0;
    Vector first;
    int edges = 0;
    for (std::int32_t other : open) {
        if (std::isnan(fixedTemperature[static_cast<std::size_t>(other)])) continue;
        const meshdump::MeshNode& q = tables.nodes[other];
        const double length = std::hypot(q.x - p.x, q.y - p.y);
        const Vector direction{(q.x - p.x) / length, (q.y - p.y) / length};
        const double derivative = (temperature[static_cast<std::size_t>(other)] - t0) / length;
        if (edges++ == 0) first = direction;
        axx += direction.x * direction.x;
        axy += direction.x * direction.y;
        ayy += direction.y * direction.y;
        // Turning an edge round changes the sign of both, so the sums keep.
        bx += derivative * direction.x;
        by += derivative * direction.y;
    }
    if (edges == 0) return false;
    const double det = axx * ayy - axy * axy, trace = axx + ayy;
    if (det > kOneDirection * trace * trace / 4) {
        *gradient = {(ayy * bx - axy * by) / det, (axx * by - axy * bx) / det};
        return true;
    }
    // One direction: the mean derivative along the first edge's direction.
    const double along = (bx * first.x + by * first.y) / trace;
    const double fitted = gradient->x * first.x + gradient->y * first.y;
    gradient->x += (along - fitted) * first.x;
    gradient->y += (along - fitted) * first.y;
    return true;
}

}  // namespace

RecoveredFlux::RecoveredFlux(const Mesh& mesh, const std::vector<double>& temperature,
                             const std::vector<double>& labelConductivity,
                             const std::vector<double>& fixedTemperature, int threads,
                             const std::vector<ConductivityTensor>& triangleConductivity) {
    const meshdump::MeshTables& tables = mesh.tables;
    if (temperature.size() != static_cast<std::size_t>(tables.numNodes))
        throw std::invalid_argument("flux recovery: one temperature per node is needed");
    if (!fixedTemperature.empty() && fixedTemperature.size() != temperature.size())
        throw std::invalid_argument("flux recovery: one fixed temperature or none per node");
    if (!triangleConductivity.empty() &&
        triangleConductivity.size() != static_cast<std::size_t>(tables.numTriangles))
        throw std::invalid_argument("flux recovery: one conductivity matrix or none per triangle");
    const NodeTriangles around(tables);
    PatchFitter fitter(tables, temperature);

    // The labels at each node, in the order of the node's triangles: the
    // first in the node's own entry, any further ones chained after all nodes.
    entries_.assign(static_cast<std::size_t>(tables.numNodes), Entry{});
    std::vector<std::int32_t> labels;
    for (std::int32_t node = 0; node < tables.numNodes; ++node) {
        labels.clear();
        for (const std::int32_t* t = around.Begin(node); t != around.End(node); ++t) {
            const std::int32_t label = tables.triangles[*t].label;
            if (std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(label);
        }
        std::int32_t* link = nullptr;
        for (std::int32_t label : labels) {
            if (!link) {
                entries_[static_cast<std::size_t>(node)].label = label;
                link = &entries_[static_cast<std::size_t>(node)].next;
                continue;
            }
            if (entries_.size() >=
                static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                throw std::length_error("flux recovery: too many nodal values");
            *link = static_cast<std::int32_t>(entries_.size());
            entries_.push_back(Entry{{}, label, -1});
            link = &entries_.back().next;
        }
    }
    // The entries of a node that has triangles.
    const auto first = [&](std::int32_t node) {
        return entries_[static_cast<std::size_t>(node)].label >= 0 ? node : -1;
    };
    const auto next = [&](std::int32_t e) { return entries_[static_cast<std::size_t>(e)].next; };
    const auto labelOf = [&](std::int32_t e) -> std::int32_t {
        return entries_[static_cast<std::size_t>(e)].label;
    };
    const auto value = [&](std::int32_t e) -> Vector& {
        return entries_[static_cast<std::size_t>(e)].flux;
    };
    std::vector<Source> source(entries_.size(), Source::kPending);

    // Nodes whose patch of a label closes around them: the fit over the
    // patch. Each fit reads the temperatures alone and writes the node's own
    // entries, so the nodes are shared out among threads.
    ParallelFor(tables.numNodes, threads > 0 ? threads : UsableCores(),
                [&](std::int64_t begin, std::int64_t end) {
                    PatchFitter own(tables, temperature);
                    std::vector<std::int32_t> patch, neighbours, open;
                    for (auto node = static_cast<std::int32_t>(begin); node < end; ++node)
                        for (std::int32_t e = first(node); e >= 0; e = next(e)) {
                            PatchOf(around, tables, node, labelOf(e), &patch);
                            if (NeighboursOf(tables, node, patch, &neighbours, &open) &&
                                own.Fit(patch, node, 0, 0, &value(e)))
                                source[e] = Source::kOwnPatch;
                        }
                });
    std::vector<std::int32_t> patch, neighbours, open, wider;

    // The others, on the boundary of their block or with a patch too flat:
    // the mean of the fits of the neighbouring nodes that have one of their
    // own, each evaluated at the node (of the next ring of nodes where no
    // neighbour has one); else one fit over the node's patch widened by its
    // neighbours' triangles; else the area-weighted mean. Then the fixed
    // temperatures along the boundary edges at the node have their say.
    const auto entryOf = [&](std::int32_t node, std::int32_t label) {
        for (std::int32_t e = first(node); e >= 0; e = next(e))
            if (labelOf(e) == label) return e;
        return std::int32_t{-1};
    };
    // Over the node's patch and neighbours, as the loop below finds them.
    std::vector<std::int32_t> ring, otherNeighbours, otherOpen;
    const auto recoverOnBoundary = [&](std::int32_t node, std::int32_t e) {
        const std::int32_t label = labelOf(e);
        Vector sum;
        int fits = 0;
        const auto addFitsOf = [&](const std::vector<std::int32_t>& nodes) {
            for (std::int32_t other : nodes) {
                const std::int32_t f = entryOf(other, label);
                if (f < 0 || source[f] != Source::kOwnPatch) continue;
                PatchOf(around, tables, other, label, &wider);
                Vector value;
                if (!fitter.Fit(wider, other, tables.nodes[node].x - tables.nodes[other].x,
                                tables.nodes[node].y - tables.nodes[other].y, &value))
                    continue;
                sum.x += value.x;
                sum.y += value.y;
                ++fits;
            }
        };
        addFitsOf(neighbours);
        // A corner's neighbours may all lie on the boundary too: the next
        // ring of nodes, of the label's triangles, has fitted ones.
        if (fits == 0) {
            ring.clear();
            for (std::int32_t other : neighbours) {
                PatchOf(around, tables, other, label, &wider);
                NeighboursOf(tables, other, wider, &otherNeighbours, &otherOpen);
                ring.insert(ring.end(), otherNeighbours.begin(), otherNeighbours.end());
            }
            std::sort(ring.begin(), ring.end());
            ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
            ring.erase(std::remove_if(ring.begin(), ring.end(),
                                      [&](std::int32_t other) {
                                          return other == node ||
                                                 std::binary_search(neighbours.begin(),
                                                                    neighbours.end(), other);
                                      }),
                       ring.end());
            addFitsOf(ring);
        }
        if (fits > 0) {
            value(e) = {sum.x / fits, sum.y / fits};
            return Source::kNeighbours;
        }
        wider = patch;
        for (std::int32_t other : neighbours)
            for (const std::int32_t* t = around.Begin(other); t != around.End(other); ++t)
                if (tables.triangles[*t].label == label) wider.push_back(*t);
        std::sort(wider.begin(), wider.end());
        wider.erase(std::unique(wider.begin(), wider.end()), wider.end());
        if (fitter.Fit(wider, node, 0, 0, &value(e))) return Source::kWiderPatch;
        double area = 0;
        Vector weighted;
        for (std::int32_t t : patch) {
            const double a = fitter.Area(t);
            const Vector g = fitter.ElementGradient(t);
            weighted.x += a * g.x;
            weighted.y += a * g.y;
            area += a;
        }
        value(e) = {weighted.x / area, weighted.y / area};
        return Source::kAveraged;
    };

    for (std::int32_t node = 0; node < tables.numNodes; ++node)
        for (std::int32_t e = first(node); e >= 0; e = next(e)) {
            if (source[e] != Source::kPending) continue;
            PatchOf(around, tables, node, labelOf(e), &patch);
            NeighboursOf(tables, node, patch, &neighbours, &open);
            source[e] = recoverOnBoundary(node, e);
            if (!fixedTemperature.empty() &&
                KeepFixedEdges(tables, temperature, fixedTemperature, node, open, &value(e)))
                ++counts_.fixedEdges;
        }

    // The conductivity matrix of each entry's block, from a triangle of its
    // label at its node.
    std::vector<const ConductivityTensor*> tensorOf;
    if (!triangleConductivity.empty()) {
        tensorOf.assign(entries_.size(), nullptr);
        for (std::int32_t node = 0; node < tables.numNodes; ++node)
            for (std::int32_t e = first(node); e >= 0; e = next(e))
                for (const std::int32_t* t = around.Begin(node); t != around.End(node); ++t)
                    if (tables.triangles[*t].label == labelOf(e)) {
                        if (!triangleConductivity[*t].Isotropic())
                            tensorOf[e] = &triangleConductivity[*t];
                        break;
                    }
    }

    // From the gradient to the flux density of each block's material.
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        Entry& entry = entries_[e];
        if (entry.label < 0) continue;  // a node of no triangle
        ++counts_.values;
        if (!tensorOf.empty() && tensorOf[e]) {
            const ConductivityTensor& k = *tensorOf[e];
            entry.flux = {-(k.xx * entry.flux.x + k.xy * entry.flux.y),
                          -(k.xy * entry.flux.x + k.yy * entry.flux.y)};
        } else {
            const double k = labelConductivity.at(static_cast<std::size_t>(entry.label));
            entry.flux = {-k * entry.flux.x, -k * entry.flux.y};
        }
        switch (source[e]) {
            case Source::kOwnPatch:
                ++counts_.ownPatch;
                break;
            case Source::kNeighbours:
                ++counts_.neighbours;
                break;
            case Source::kWiderPatch:
                ++counts_.widerPatch;
                break;
            default:
                ++counts_.averaged;
                break;
        }
    }
}

bool RecoveredFlux::AtNode(std::int32_t node, std::int32_t label, Vector* flux) const {
    if (node < 0 || static_cast<std::size_t>(node) >= entries_.size()) return false;
    for (std::int32_t e = node; e >= 0; e = entries_[static_cast<std::size_t>(e)].next)
        if (entries_[static_cast<std::size_t>(e)].label == label) {
            *flux = entries_[static_cast<std::size_t>(e)].flux;
            return true;
        }
    return false;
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

std::size_t RecoveredFlux::MemoryBytes() const { return entries_.capacity() * sizeof(Entry); }

}  // namespace veltrex
