// The file bytes of a generated model, written section by section into a
// buffer that is handed to a sink whenever it fills up.

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "tools/modelgen/BlockMesh.h"
#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/ModelGrid.h"

namespace modelgen {

namespace {

using detail::BlockMesh;
using detail::kNone;
using detail::ModelGrid;

class ByteWriter {
  public:
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

    explicit ByteWriter(Sink sink) : sink_(std::move(sink)), buffer_(kChunk) {}

    void U8(std::uint8_t v) {
        Room(1);
        buffer_[used_++] = v;
    }
    void U16(std::uint16_t v) {
        Room(2);
        buffer_[used_++] = static_cast<std::uint8_t>(v);
        buffer_[used_++] = static_cast<std::uint8_t>(v >> 8);
    }
    void U32(std::uint32_t v) {
        Room(4);
        for (int k = 0; k < 4; ++k) buffer_[used_++] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    void F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
    void Text(const char* text, std::size_t size) {
        Bytes(reinterpret_cast<const std::uint8_t*>(text), size);
    }
    void Bytes(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            Room(1);
            std::size_t part = std::min(size, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, data, part);
            used_ += part;
            data += part;
            size -= part;
        }
    }
    void Fill(std::uint64_t count, std::uint8_t value) {
        while (count > 0) {
            Room(1);
            std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - used_));
            std::memset(buffer_.data() + used_, value, part);
            used_ += part;
            count -= part;
        }
    }
    void Flush() {
        if (used_ > 0) sink_(buffer_.data(), used_);
        written_ += used_;
        used_ = 0;
    }
    std::uint64_t Written() const { return written_ + used_; }

  private:
    static constexpr std::size_t kChunk = 1 << 20;

    void Room(std::size_t bytes) {
        if (buffer_.size() - used_ < bytes) Flush();
    }

    Sink sink_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// Half-edges leaving topology vertex (i, j), in clockwise ring order.
int VertexRing(const ModelGrid& g, int i, int j, int (&ring)[4]) {
    int count = 0;
    if (i < g.bx) ring[count++] = 2 * g.HorizontalEdge(i, j);       // east
    if (j > 0) ring[count++] = 2 * g.VerticalEdge(i, j - 1) + 1;    // south
    if (i > 0) ring[count++] = 2 * g.HorizontalEdge(i - 1, j) + 1;  // west
    if (j < g.by) ring[count++] = 2 * g.VerticalEdge(i, j);         // north
    return count;
}

// The next half-edge after `half` in the ring of vertex (i, j).
std::uint16_t NextAt(const ModelGrid& g, int i, int j, int half) {
    int ring[4];
    int count = VertexRing(g, i, j, ring);
    for (int k = 0; k < count; ++k) {
        if (ring[k] == half) return static_cast<std::uint16_t>(ring[(k + 1) % count]);
    }
    throw std::logic_error("half-edge not in its vertex ring");
}

void WriteHeader(const ModelGrid& g, ByteWriter& out) {
    out.Text("EM", 2);
    out.Text(" 300", 4);
    out.Fill(6, 0);
    out.U16(static_cast<std::uint16_t>(g.layout.numEdges));
    out.U16(static_cast<std::uint16_t>(g.layout.numVertices));
    out.U16(static_cast<std::uint16_t>(g.layout.numBlocks));
    out.U16(static_cast<std::uint16_t>(g.layout.numLabels));
    out.U32(g.layout.labelTableOffset);
    out.Fill(40, 0);
}

void WriteEdgeRecord(ByteWriter& out, int nodeCount, std::uint16_t label, std::uint16_t next0,
                     std::uint16_t next1) {
    out.Fill(14, 0);
    out.U16(static_cast<std::uint16_t>(nodeCount));
    out.U16(label);
    out.U16(next0);
    out.U16(next1);
}

void WriteTopology(const ModelGrid& g, ByteWriter& out) {
    // Edges: half 0 leaves the first vertex, half 1 the second.
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            int e = g.HorizontalEdge(i, j);
            WriteEdgeRecord(out, g.nx - 1, g.HorizontalEdgeLabel(j), NextAt(g, i, j, 2 * e),
                            NextAt(g, i + 1, j, 2 * e + 1));
        }
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            int e = g.VerticalEdge(i, j);
            WriteEdgeRecord(out, g.ny - 1, g.VerticalEdgeLabel(i), NextAt(g, i, j, 2 * e),
                            NextAt(g, i, j + 1, 2 * e + 1));
        }
    }
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            int ring[4];
            VertexRing(g, i, j, ring);
            out.Fill(2, 0);
            const ExpectedMesh::Node p = g.Point(std::size_t(i) * g.nx, std::size_t(j) * g.ny);
            out.F32(p.x);
            out.F32(p.y);
            out.U16(static_cast<std::uint16_t>(ring[0]));
            out.Fill(4, 0);
            out.U16(g.VertexLabel(i, j));
        }
    }
    auto block = [&](std::uint16_t interior, std::uint16_t meshEdges, std::uint16_t boundary,
                     std::uint16_t start, std::uint16_t label) {
        out.U8(0);  // flags
        out.U8(0);
        out.U16(interior);
        out.U16(meshEdges);
        out.U16(boundary);
        out.U16(kNone);  // other block
        out.U16(start);
        out.U16(label);
    };
    // An inactive block keeps its mesh sizes; only the missing label makes it
    // inactive, and the mesh data section then holds nothing for it.
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            block(static_cast<std::uint16_t>(g.layout.interiorNodesPerBlock),
                  static_cast<std::uint16_t>(g.layout.meshEdgesPerBlock),
                  static_cast<std::uint16_t>(g.layout.boundaryNodesPerBlock),
                  static_cast<std::uint16_t>(2 * g.HorizontalEdge(i, j)), g.BlockLabel(i, j));
        }
    }
    if (g.outerBlock) {
        // Clockwise around the outside, starting westward along the bottom.
        block(0, 0, 0, static_cast<std::uint16_t>(2 * g.HorizontalEdge(g.bx - 1, 0) + 1), kNone);
    }
}

void WriteEdgeNodes(const ModelGrid& g, ByteWriter& out) {
    auto point = [&](std::size_t gx, std::size_t gy) {
        const ExpectedMesh::Node p = g.Point(gx, gy);
        out.F32(p.x);
        out.F32(p.y);
    };
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            for (int a = 1; a < g.nx; ++a) point(std::size_t(i) * g.nx + a, std::size_t(j) * g.ny);
        }
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            for (int b = 1; b < g.ny; ++b) point(std::size_t(i) * g.nx, std::size_t(j) * g.ny + b);
        }
    }
}

void WriteBlockMeshes(const ModelGrid& g, ByteWriter& out) {
    bool any = false;
    for (int k = 0; k < g.MeshedBlocks() && !any; ++k) any = g.BlockActive(k % g.bx, k / g.bx);
    if (!any) return;
    const BlockMesh mesh(g.nx, g.ny);
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            if (!g.BlockActive(i, j)) continue;
            out.Bytes(mesh.EdgeRecords().data(), mesh.EdgeRecords().size());
            for (int b = 1; b < g.ny; ++b) {
                for (int a = 1; a < g.nx; ++a) {
                    const ExpectedMesh::Node p =
                        g.Point(std::size_t(i) * g.nx + a, std::size_t(j) * g.ny + b);
                    out.F32(p.x);
                    out.F32(p.y);
                    out.U16(static_cast<std::uint16_t>(mesh.East(a, b)));
                }
            }
        }
    }
}

void WriteLabels(const ModelGrid& g, ByteWriter& out) {
    // A fill that is no valid label record, so a reader that takes the
    // padding for the table shows it.
    out.Fill(g.labelTablePadding, 0xA5);
    for (const std::string& name : g.labels.names) {
        out.U16(0);  // flags
        out.Text(name.data(), name.size());
        out.Fill(16 - name.size(), 0);
    }
}

void WriteModel(const ModelGrid& g, ByteWriter& out) {
    WriteHeader(g, out);
    WriteTopology(g, out);
    WriteEdgeNodes(g, out);
    WriteBlockMeshes(g, out);
    if (out.Written() + g.labelTablePadding != g.layout.labelTableOffset) {
        throw std::logic_error("model writer: label table offset does not match the layout");
    }
    WriteLabels(g, out);
    if (out.Written() != g.layout.fileSize) {
        throw std::logic_error("model writer: file size does not match the layout");
    }
    out.Flush();
}

}  // namespace

ModelLayout DescribeModel(const ModelShape& shape) { return ModelGrid(shape).layout; }

std::vector<std::uint8_t> GenerateModelBytes(const ModelShape& shape) {
    const ModelGrid grid(shape);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(grid.layout.fileSize));
    ByteWriter out([&](const std::uint8_t* data, std::size_t size) {
        bytes.insert(bytes.end(), data, data + size);
    });
    WriteModel(grid, out);
    return bytes;
}

GeneratedModel GenerateModel(const ModelShape& shape) {
    GeneratedModel model;
    model.bytes = GenerateModelBytes(shape);
    model.mesh = ExpectedMeshOf(shape);
    return model;
}

void WriteModelFile(const ModelShape& shape, const std::string& path) {
    const ModelGrid grid(shape);  // refuses before the file is touched
    auto fail = [&](const char* what, int error) {
        throw std::runtime_error("cannot " + std::string(what) + " " + path + ": " +
                                 std::strerror(error));
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) fail("create", errno);
    ByteWriter out([&](const std::uint8_t* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file.get()) != size) fail("write", errno);
    });
    WriteModel(grid, out);
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) fail("write", errno);
}

}  // namespace modelgen
