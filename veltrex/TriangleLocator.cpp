#include "veltrex/TriangleLocator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "veltrex/Parallel.h"

namespace veltrex {

namespace {

double DoubleArea(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
}

// A cell index, clamped to [0, count - 1].
std::int32_t ClampedCell(double cell, std::int32_t count) {
    if (!(cell >= 0)) return 0;
    if (cell >= count - 1) return count - 1;
    return static_cast<std::int32_t>(cell);
}

struct Vec2 {
    double x, y;
    Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    Vec2 operator-() const { return {-x, -y}; }
    Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    Vec2 operator*(double s) const { return {x * s, y * s}; }
};

double Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

}  // namespace

TriangleLocator::TriangleLocator(const Mesh& mesh, int threads) : mesh_(mesh) {
    const std::int64_t triangles = mesh.tables.numTriangles;
    if (triangles == 0) return;
    const double magnitude = std::max(
        {std::fabs(mesh.minX), std::fabs(mesh.maxX), std::fabs(mesh.minY), std::fabs(mesh.maxY)});
    storedRounding_ = kStoredRelativeError * magnitude;
    originX_ = mesh.minX - storedRounding_;
    originY_ = mesh.minY - storedRounding_;
    const double width = mesh.maxX - mesh.minX + 2 * storedRounding_;
    const double height = mesh.maxY - mesh.minY + 2 * storedRounding_;

    // About two triangles to a cell: for a mesh of even density each triangle
    // then meets one to four cells.
    const double targetCells = std::max(1.0, static_cast<double>(triangles) / 2);
    double columns =
        std::clamp(std::ceil(std::sqrt(targetCells * width / height)), 1.0, targetCells);
    double rows = std::clamp(std::ceil(targetCells / columns), 1.0, targetCells);
    columns_ = static_cast<std::int32_t>(columns);
    rows_ = static_cast<std::int32_t>(rows);

    // Badly shaped triangles can meet many cells each; a coarser grid bounds
    // the index by the size of the mesh.
    const int workers = threads > 0 ? threads : UsableCores();
    const std::int64_t budget = 16 * triangles + 1024;
    std::int64_t entries;
    while ((entries = CountEntries(columns_, rows_, budget, workers)) < 0) {
        columns_ = std::max(1, columns_ / 2);
        rows_ = std::max(1, rows_ / 2);
    }
    FillCells(entries, workers);
}

namespace {

// Triangles (or cells) per part of the work: enough that starting a thread
// costs little beside it.
constexpr std::int64_t kItemsPerPart = 1 << 13;

template <typename Work>
void InParts(std::int64_t count, int threads, Work&& work) {
    ParallelParts(count, threads, std::forward<Work>(work), kItemsPerPart);
}

}  // namespace

void TriangleLocator::FillCells(std::int64_t entries, int workers) {
    // Count the triangles of each cell, turn the counts into offsets, put
    // each triangle into its cells, and sort each cell's list: every cell
    // then lists its triangles in ascending order, whatever the number of
    // threads and the order in which they came.
    const std::int64_t cells = static_cast<std::int64_t>(columns_) * rows_;
    cellStart_.assign(static_cast<std::size_t>(cells + 1), 0);
    const std::int64_t triangles = mesh_.tables.numTriangles;
    auto forEachCellOf = [&](std::int32_t t, auto&& visit) {
        std::int32_t c0, c1, r0, r1;
        CellRange(t, c0, c1, r0, r1);
        for (std::int32_t r = r0; r <= r1; ++r)
            for (std::int32_t c = c0; c <= c1; ++c)
                visit(static_cast<std::size_t>(static_cast<std::int64_t>(r) * columns_ + c));
    };
    InParts(triangles, workers, [&](std::int64_t begin, std::int64_t end, bool shared) {
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t)
            forEachCellOf(t, [&](std::size_t cell) { CountUp(cellStart_[cell + 1], shared); });
    });
    PrefixSums(workers);

    // cellStart_[cell] is the cell's fill cursor; when all are placed it has
    // moved to the cell's end, which is the start of the next cell.
    cellTriangles_.resize(static_cast<std::size_t>(entries));
    InParts(triangles, workers, [&](std::int64_t begin, std::int64_t end, bool shared) {
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t)
            forEachCellOf(t, [&](std::size_t cell) {
                cellTriangles_[static_cast<std::size_t>(TakeNext(cellStart_[cell], shared))] = t;
            });
    });
    std::move_backward(cellStart_.begin(), cellStart_.end() - 1, cellStart_.end());
    cellStart_[0] = 0;

    InParts(cells, workers, [&](std::int64_t begin, std::int64_t end, bool) {
        for (std::int64_t cell = begin; cell < end; ++cell) {
            auto first = cellTriangles_.begin() + cellStart_[static_cast<std::size_t>(cell)];
            auto last = cellTriangles_.begin() + cellStart_[static_cast<std::size_t>(cell) + 1];
            if (last - first > 16) {
                std::sort(first, last);
                continue;
            }
            for (auto i = first + 1; i < last; ++i)
                for (auto j = i; j > first && *(j - 1) > *j; --j) std::iter_swap(j - 1, j);
        }
    });
}

void TriangleLocator::PrefixSums(int workers) {
    // Running sums of cellStart_[1..cells] in place: each part sums its
    // range, the parts' totals are summed in order, then each part runs its
    // own sums from its offset. Integer sums: the same for any split.
    const std::int64_t count = static_cast<std::int64_t>(cellStart_.size()) - 1;
    std::int64_t* values = cellStart_.data() + 1;
    const std::int64_t parts =
        std::clamp<std::int64_t>(count / kItemsPerPart, 1, std::max(1, workers));
    std::vector<std::int64_t> offset(static_cast<std::size_t>(parts) + 1, 0);
    ParallelFor(
        parts, static_cast<int>(parts),
        [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t part = first; part < end; ++part) {
                std::int64_t sum = 0;
                for (std::int64_t i = count * part / parts; i < count * (part + 1) / parts; ++i)
                    sum += values[i];
                offset[static_cast<std::size_t>(part) + 1] = sum;
            }
        },
        1);
    for (std::size_t part = 1; part < offset.size(); ++part) offset[part] += offset[part - 1];
    ParallelFor(
        parts, static_cast<int>(parts),
        [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t part = first; part < end; ++part) {
                std::int64_t sum = offset[static_cast<std::size_t>(part)];
                for (std::int64_t i = count * part / parts; i < count * (part + 1) / parts; ++i)
                    values[i] = sum += values[i];
            }
        },
        1);
}

std::int64_t TriangleLocator::CountEntries(std::int32_t columns, std::int32_t rows,
                                           std::int64_t budget, int workers) {
    const double width = mesh_.maxX - mesh_.minX + 2 * storedRounding_;
    const double height = mesh_.maxY - mesh_.minY + 2 * storedRounding_;
    columns_ = columns;
    rows_ = rows;
    cellWidth_ = width / columns;
    cellHeight_ = height / rows;
    // Each part stops as soon as the entries of all parts so far exceed the
    // budget, so that a mesh of slivers costs one short pass per grid tried.
    const bool mayCoarsen = columns > 1 || rows > 1;
    std::atomic<std::int64_t> total{0};
    InParts(mesh_.tables.numTriangles, workers, [&](std::int64_t begin, std::int64_t end, bool) {
        std::int64_t local = 0;
        for (auto t = static_cast<std::int32_t>(begin); t < end; ++t) {
            std::int32_t c0, c1, r0, r1;
            CellRange(t, c0, c1, r0, r1);
            local += static_cast<std::int64_t>(c1 - c0 + 1) * (r1 - r0 + 1);
            if ((t & 1023) == 0 || local > budget) {
                const std::int64_t now = total.fetch_add(local) + local;
                local = 0;
                if (now > budget && mayCoarsen) return;
            }
        }
        total.fetch_add(local);
    });
    const std::int64_t entries = total.load();
    return entries > budget && mayCoarsen ? -1 : entries;
}

void TriangleLocator::CellRange(std::int32_t triangle, std::int32_t& c0, std::int32_t& c1,
                                std::int32_t& r0, std::int32_t& r1) const {
    const meshdump::MeshTriangle& t = mesh_.tables.triangles[triangle];
    const meshdump::MeshNode* nodes = mesh_.tables.nodes.get();
    double x0 = nodes[t.nodes[0]].x, x1 = x0, y0 = nodes[t.nodes[0]].y, y1 = y0;
    for (int i = 1; i < 3; ++i) {
        x0 = std::min(x0, nodes[t.nodes[i]].x);
        x1 = std::max(x1, nodes[t.nodes[i]].x);
        y0 = std::min(y0, nodes[t.nodes[i]].y);
        y1 = std::max(y1, nodes[t.nodes[i]].y);
    }
    // The margin keeps a point on the box's side in a cell of the triangle
    // however the division rounds.
    const double margin = storedRounding_;
    c0 = ClampedCell(std::floor((x0 - margin - originX_) / cellWidth_), columns_);
    c1 = ClampedCell(std::floor((x1 + margin - originX_) / cellWidth_), columns_);
    r0 = ClampedCell(std::floor((y0 - margin - originY_) / cellHeight_), rows_);
    r1 = ClampedCell(std::floor((y1 + margin - originY_) / cellHeight_), rows_);
}

std::span<const std::int32_t> TriangleLocator::CellTriangles(std::int32_t column,
                                                             std::int32_t row) const {
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_) return {};
    const auto cell = static_cast<std::size_t>(static_cast<std::int64_t>(row) * columns_ + column);
    return {cellTriangles_.data() + cellStart_[cell],
            static_cast<std::size_t>(cellStart_[cell + 1] - cellStart_[cell])};
}

double TriangleLocator::AllowanceX(double x) const {
    return kPrintedRelativeError * std::fabs(x) + storedRounding_;
}

double TriangleLocator::AllowanceY(double y) const {
    return kPrintedRelativeError * std::fabs(y) + storedRounding_;
}

bool TriangleLocator::Holds(std::int32_t t, double x, double y, Barycentric& weights) const {
    const meshdump::MeshTriangle& triangle = mesh_.tables.triangles[t];
    const meshdump::MeshNode* nodes = mesh_.tables.nodes.get();
    const meshdump::MeshNode& a = nodes[triangle.nodes[0]];
    const meshdump::MeshNode& b = nodes[triangle.nodes[1]];
    const meshdump::MeshNode& c = nodes[triangle.nodes[2]];
    // Twice the areas of the sub-triangles opposite each node, signed so that
    // they are positive inside whichever way the triangle turns.
    const double sign = DoubleArea(a.x, a.y, b.x, b.y, c.x, c.y) > 0 ? 1.0 : -1.0;
    const double part[3] = {sign * DoubleArea(x, y, b.x, b.y, c.x, c.y),
                            sign * DoubleArea(a.x, a.y, x, y, c.x, c.y),
                            sign * DoubleArea(a.x, a.y, b.x, b.y, x, y)};
    if (!(part[0] >= 0 && part[1] >= 0 && part[2] >= 0)) return false;
    // Dividing by the parts' own sum keeps every weight in [0, 1].
    const double sum = part[0] + part[1] + part[2];
    if (!(sum > 0)) return false;
    weights = {{part[0] / sum, part[1] / sum, part[2] / sum}};
    return true;
}

double TriangleLocator::ScaledDistanceSquared(std::int32_t t, double x, double y, double ax,
                                              double ay, Barycentric& weights) const {
    const meshdump::MeshTriangle& triangle = mesh_.tables.triangles[t];
    const meshdump::MeshNode* nodes = mesh_.tables.nodes.get();
    // The corners relative to the point, in allowances: the point is the
    // origin and the measure is the plain distance there. Barycentric weights
    // do not change under this affine map.
    Vec2 corner[3];
    for (int k = 0; k < 3; ++k) {
        const meshdump::MeshNode& n = nodes[triangle.nodes[k]];
        corner[k] = {(n.x - x) / ax, (n.y - y) / ay};
    }
    const Vec2 a = corner[0], b = corner[1], c = corner[2];
    const Vec2 ab = b - a, ac = c - a;
    auto set = [&](double wa, double wb, double wc) {
        weights = {{wa, wb, wc}};
        const Vec2 p = a * wa + b * wb + c * wc;
        return Dot(p, p);
    };
    // The nearest point by the Voronoi regions of the corners and edges.
    const Vec2 ap = -a;
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return set(1, 0, 0);
    const Vec2 bp = -b;
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return set(0, 1, 0);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return set(1 - v, v, 0);
    }
    const Vec2 cp = -c;
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return set(0, 0, 1);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return set(1 - w, 0, w);
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return set(0, 1 - w, w);
    }
    // Inside (the caller tests that first; rounding can still land here).
    const double sum = va + vb + vc;
    const double v = std::clamp(vb / sum, 0.0, 1.0), w = std::clamp(vc / sum, 0.0, 1.0 - v);
    return set(1 - v - w, v, w);
}

std::int32_t TriangleLocator::Find(double x, double y, Barycentric* where) const {
    if (columns_ == 0 || !std::isfinite(x) || !std::isfinite(y)) return -1;
    const double ax = AllowanceX(x), ay = AllowanceY(y);
    const double reach = std::sqrt(kReachSquared);
    // Cells of the box that holds every point within reach; none: too far.
    const double first = std::floor((x - reach * ax - originX_) / cellWidth_);
    const double last = std::floor((x + reach * ax - originX_) / cellWidth_);
    const double bottom = std::floor((y - reach * ay - originY_) / cellHeight_);
    const double top = std::floor((y + reach * ay - originY_) / cellHeight_);
    if (!(last >= 0 && first < columns_ && top >= 0 && bottom < rows_)) return -1;
    const std::int32_t c0 = ClampedCell(first, columns_), c1 = ClampedCell(last, columns_);
    const std::int32_t r0 = ClampedCell(bottom, rows_), r1 = ClampedCell(top, rows_);
    const double column = std::floor((x - originX_) / cellWidth_);
    const double row = std::floor((y - originY_) / cellHeight_);
    const std::int32_t cc = ClampedCell(column, columns_), cr = ClampedCell(row, rows_);
    auto cellOf = [&](std::int32_t c, std::int32_t r) {
        return static_cast<std::size_t>(static_cast<std::int64_t>(r) * columns_ + c);
    };

    // A triangle that holds the point lies in the point's own cell; the
    // cell lists triangles by increasing index, so the first one wins.
    Barycentric weights{};
    if (column == cc && row == cr) {
        const std::size_t cell = cellOf(cc, cr);
        for (std::int64_t i = cellStart_[cell]; i < cellStart_[cell + 1]; ++i) {
            const std::int32_t t = cellTriangles_[static_cast<std::size_t>(i)];
            if (Holds(t, x, y, weights)) {
                if (where) *where = weights;
                return t;
            }
        }
    }

    // Outside every triangle: the nearest one within reach, looking at the
    // cells ring by ring around the point's cell until no nearer triangle
    // can lie in the next ring.
    std::int32_t best = -1;
    double bestDistance = kReachSquared;
    Barycentric bestWeights{};
    const std::int32_t rings = std::max({cc - c0, c1 - cc, cr - r0, r1 - cr});
    for (std::int32_t k = 0; k <= rings; ++k) {
        if (k > 1) {
            // Every cell of ring k is k - 1 whole cells away along x or y.
            const double gapX = (k - 1) * cellWidth_ / ax, gapY = (k - 1) * cellHeight_ / ay;
            const double bound = std::min(gapX * gapX, gapY * gapY);
            if (bound > bestDistance) break;
        }
        auto visit = [&](std::int32_t c, std::int32_t r) {
            const std::size_t cell = cellOf(c, r);
            for (std::int64_t i = cellStart_[cell]; i < cellStart_[cell + 1]; ++i) {
                const std::int32_t t = cellTriangles_[static_cast<std::size_t>(i)];
                const double distance = ScaledDistanceSquared(t, x, y, ax, ay, weights);
                if (distance < bestDistance ||
                    (distance == bestDistance && (best < 0 || t < best))) {
                    best = t;
                    bestDistance = distance;
                    bestWeights = weights;
                }
            }
        };
        for (std::int32_t r = std::max(r0, cr - k); r <= std::min(r1, cr + k); ++r) {
            if (r == cr - k || r == cr + k) {
                for (std::int32_t c = std::max(c0, cc - k); c <= std::min(c1, cc + k); ++c)
                    visit(c, r);
            } else {
                if (cc - k >= c0) visit(cc - k, r);
                if (cc + k <= c1) visit(cc + k, r);
            }
        }
    }
    if (best >= 0 && where) *where = bestWeights;
    return best;
}

}  // namespace veltrex
