#pragma once
// The numbering of a generated model's topology, its labels and which parts
// are active; shared by the file writer and the expected mesh. Building one
// checks the shape against the format's limits.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/ModelFormat.h"
#include "tools/modelgen/ModelGenerator.h"

namespace modelgen::detail {

inline constexpr std::uint16_t kNone = modelformat::kNone;

// A number in [0, 1) that follows from the seed, the item and the stream alone.
double UnitRandom(std::uint64_t seed, std::uint64_t item, std::uint64_t stream);

struct LabelNumbers {
    std::vector<std::string> names;  // the label table
    std::uint16_t block = kNone;     // the default block label
    std::array<std::uint16_t, 4> side{kNone, kNone, kNone, kNone};
    std::array<std::uint16_t, 4> corner{kNone, kNone, kNone, kNone};
};

class ModelGrid {
  public:
    // Throws ShapeError for a shape the format cannot hold.
    explicit ModelGrid(const ModelShape& shape);

    int bx = 0, by = 0;  // blocks along x and y
    int nx = 0, ny = 0;  // cells per block along x and y
    bool outerBlock = false;
    std::uint32_t labelTablePadding = 0;
    LabelNumbers labels;
    ModelLayout layout;
    // Coordinates of the grid lines of the whole rectangle, bx * nx + 1 and
    // by * ny + 1 of them, before placement, as stored in the file when the
    // shape is not placed.
    std::vector<float> xs, ys;
    bool placed = false;  // the shape bends, rotates or shifts the grid

    // Grid point (gx, gy) as stored in the file.
    ExpectedMesh::Node Point(std::size_t gx, std::size_t gy) const {
        return placed ? points_[gy * xs.size() + gx] : ExpectedMesh::Node{xs[gx], ys[gy]};
    }

    int MeshedBlocks() const { return bx * by; }
    int VertexIndex(int i, int j) const { return j * (bx + 1) + i; }
    int HorizontalEdge(int i, int j) const { return j * bx + i; }
    int VerticalEdge(int i, int j) const { return bx * (by + 1) + j * (bx + 1) + i; }
    int BlockIndex(int i, int j) const { return j * bx + i; }

    // False outside the rectangle, so the outer block counts as inactive.
    bool BlockActive(int i, int j) const {
        return i >= 0 && j >= 0 && i < bx && j < by && blockActive_[BlockIndex(i, j)];
    }
    bool HorizontalEdgeActive(int i, int j) const {
        return BlockActive(i, j - 1) || BlockActive(i, j);
    }
    bool VerticalEdgeActive(int i, int j) const {
        return BlockActive(i - 1, j) || BlockActive(i, j);
    }
    // Every block at a vertex holds one of its edges.
    bool VertexActive(int i, int j) const {
        return BlockActive(i - 1, j - 1) || BlockActive(i, j - 1) || BlockActive(i - 1, j) ||
               BlockActive(i, j);
    }

    std::uint16_t HorizontalEdgeLabel(int j) const {
        return j == 0 ? labels.side[kBottom] : j == by ? labels.side[kTop] : kNone;
    }
    std::uint16_t VerticalEdgeLabel(int i) const {
        return i == 0 ? labels.side[kLeft] : i == bx ? labels.side[kRight] : kNone;
    }
    std::uint16_t VertexLabel(int i, int j) const;
    std::uint16_t BlockLabel(int i, int j) const {
        return blockActive_[BlockIndex(i, j)] ? blockLabels_[BlockIndex(i, j)] : kNone;
    }

  private:
    void LabelBlocks(const ModelShape& shape);
    // Moves of the grid points (in grid coordinates) for an irregular mesh.
    void Jitter(const ModelShape& shape, const std::vector<double>& us,
                const std::vector<double>& vs);
    void Place(const ModelShape& shape, const std::vector<double>& us,
               const std::vector<double>& vs);

    std::vector<char> blockActive_;
    std::vector<std::uint16_t> blockLabels_;  // by block, before the inactive ones are taken out
    std::vector<double> moveX_, moveY_;       // by grid point, row by row, when jittered
    std::vector<ExpectedMesh::Node> points_;  // by grid point, row by row, when placed
};

}  // namespace modelgen::detail
