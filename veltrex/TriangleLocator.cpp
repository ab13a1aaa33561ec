#include "veltrex/TriangleLocator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrex {

namespace {

double DoubleArea(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
}

// Cell index of a coordinate, clamped to [0, count - 1].
std::int32_t ClampedCell(double offset, double cellSize, std::int32_t count) {
    double cell = std::floor(offset / cellSize);
    if (!(cell >= 0)) return 0;
    if (cell >= count - 1) return count - 1;
    return static_cast<std::int32_t>(cell);
}

}  // namespace

TriangleLocator::TriangleLocator(const Mesh& mesh) : mesh_(mesh) {
    const std::int64_t triangles = mesh.tables.numTriangles;
    if (triangles == 0) return;
    tolerance_ = kRelativeTolerance * mesh.Size();
    originX_ = mesh.minX - tolerance_;
    originY_ = mesh.minY - tolerance_;
    const double width = mesh.maxX - mesh.minX + 2 * tolerance_;
    const double height = mesh.maxY - mesh.minY + 2 * tolerance_;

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
    const std::int64_t budget = 16 * triangles + 1024;
    std::int64_t entries;
    while ((entries = CountEntries(columns_, rows_, budget)) < 0) {
        columns_ = std::max(1, columns_ / 2);
        rows_ = std::max(1, rows_ / 2);
    }

    const std::int64_t cells = static_cast<std::int64_t>(columns_) * rows_;
    cellStart_.assign(static_cast<std::size_t>(cells + 1), 0);
    for (std::int32_t t = 0; t < mesh.tables.numTriangles; ++t) {
        std::int32_t c0, c1, r0, r1;
        CellRange(t, c0, c1, r0, r1);
        for (std::int32_t r = r0; r <= r1; ++r)
            for (std::int32_t c = c0; c <= c1; ++c)
                ++cellStart_[static_cast<std::size_t>(static_cast<std::int64_t>(r) * columns_ + c) +
                             1];
    }
    for (std::size_t i = 1; i < cellStart_.size(); ++i) cellStart_[i] += cellStart_[i - 1];
    cellTriangles_.resize(static_cast<std::size_t>(entries));
    std::vector<std::int64_t> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (std::int32_t t = 0; t < mesh.tables.numTriangles; ++t) {
        std::int32_t c0, c1, r0, r1;
        CellRange(t, c0, c1, r0, r1);
        for (std::int32_t r = r0; r <= r1; ++r)
            for (std::int32_t c = c0; c <= c1; ++c)
                cellTriangles_[static_cast<std::size_t>(fill[static_cast<std::size_t>(
                    static_cast<std::int64_t>(r) * columns_ + c)]++)] = t;
    }
}

std::int64_t TriangleLocator::CountEntries(std::int32_t columns, std::int32_t rows,
                                           std::int64_t budget) {
    const double width = mesh_.maxX - mesh_.minX + 2 * tolerance_;
    const double height = mesh_.maxY - mesh_.minY + 2 * tolerance_;
    columns_ = columns;
    rows_ = rows;
    cellWidth_ = width / columns;
    cellHeight_ = height / rows;
    std::int64_t entries = 0;
    for (std::int32_t t = 0; t < mesh_.tables.numTriangles; ++t) {
        std::int32_t c0, c1, r0, r1;
        CellRange(t, c0, c1, r0, r1);
        entries += static_cast<std::int64_t>(c1 - c0 + 1) * (r1 - r0 + 1);
        if (entries > budget && (columns > 1 || rows > 1)) return -1;
    }
    return entries;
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
    c0 = ClampedCell(x0 - tolerance_ - originX_, cellWidth_, columns_);
    c1 = ClampedCell(x1 + tolerance_ - originX_, cellWidth_, columns_);
    r0 = ClampedCell(y0 - tolerance_ - originY_, cellHeight_, rows_);
    r1 = ClampedCell(y1 + tolerance_ - originY_, cellHeight_, rows_);
}

std::int32_t TriangleLocator::Find(double x, double y, Barycentric* where) const {
    if (columns_ == 0) return -1;
    const double column = std::floor((x - originX_) / cellWidth_);
    const double row = std::floor((y - originY_) / cellHeight_);
    // Also false for NaN.
    if (!(column >= 0 && column < columns_ && row >= 0 && row < rows_)) return -1;
    const std::size_t cell = static_cast<std::size_t>(static_cast<std::int64_t>(row) * columns_ +
                                                      static_cast<std::int64_t>(column));

    const meshdump::MeshNode* nodes = mesh_.tables.nodes.get();
    std::int32_t best = -1;
    double bestDistance = -std::numeric_limits<double>::infinity();
    Barycentric bestWeights{};
    for (std::int64_t i = cellStart_[cell]; i < cellStart_[cell + 1]; ++i) {
        const std::int32_t t = cellTriangles_[static_cast<std::size_t>(i)];
        const meshdump::MeshTriangle& triangle = mesh_.tables.triangles[t];
        const meshdump::MeshNode& a = nodes[triangle.nodes[0]];
        const meshdump::MeshNode& b = nodes[triangle.nodes[1]];
        const meshdump::MeshNode& c = nodes[triangle.nodes[2]];
        const double area = DoubleArea(a.x, a.y, b.x, b.y, c.x, c.y);
        // Twice the areas of the sub-triangles opposite each node, signed so
        // that they are positive inside.
        const double sign = area > 0 ? 1.0 : -1.0;
        const double part[3] = {sign * DoubleArea(x, y, b.x, b.y, c.x, c.y),
                                sign * DoubleArea(a.x, a.y, x, y, c.x, c.y),
                                sign * DoubleArea(a.x, a.y, b.x, b.y, x, y)};
        const double absArea = std::abs(area);
        Barycentric weights{{part[0] / absArea, part[1] / absArea, part[2] / absArea}};
        if (part[0] >= 0 && part[1] >= 0 && part[2] >= 0) {
            if (where) *where = weights;
            return t;
        }
        // Outside by a little? Distances to the three edges' lines.
        const meshdump::MeshNode* opposite[3][2] = {{&b, &c}, {&c, &a}, {&a, &b}};
        double distance = std::numeric_limits<double>::infinity();
        for (int k = 0; k < 3; ++k) {
            if (part[k] >= 0) continue;
            const double dx = opposite[k][1]->x - opposite[k][0]->x;
            const double dy = opposite[k][1]->y - opposite[k][0]->y;
            distance = std::min(distance, part[k] / std::sqrt(dx * dx + dy * dy));
        }
        if (distance >= -tolerance_ && distance > bestDistance) {
            best = t;
            bestDistance = distance;
            bestWeights = weights;
        }
    }
    if (best >= 0 && where) *where = bestWeights;
    return best;
}

}  // namespace veltrex
