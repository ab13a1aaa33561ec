// The file bytes of a generated model, written section by section into a
// buffer that is handed to a sink whenever it fills up.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "converter/ModelFormat.h"
#include "tools/modelgen/BlockMesh.h"
#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/ModelGrid.h"

namespace modelgen {

namespace {

using detail::BlockMesh;
using detail::kNone;
using detail::ModelGrid;
using modelformat::BlockRecord;
using modelformat::EdgeNodeRecord;
using modelformat::EdgeRecord;
using modelformat::Header;
using modelformat::InteriorNodeRecord;
using modelformat::LabelRecord;
using modelformat::MeshEdgeRecord;
using modelformat::Put;
using modelformat::PutBytes;
using modelformat::Signature;
using modelformat::VertexRecord;

// Collects output in one fixed buffer and passes it to the sink in pieces, so a large model needs
// no more memory here than a small one. Records are built in place, while Bytes and Fill may run
// across several buffers. The destructor does not flush, so the last piece reaches the sink only
// through a final Flush, which WriteModel makes.
class ByteWriter {
  public:
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

    explicit ByteWriter(Sink sink) : sink_(std::move(sink)), buffer_(kChunk) {}

    // The next `size` bytes of the file, zeroed, for one record to be put
    // into; valid until the next call.
    std::uint8_t* Record(std::size_t size) {
        // A record has to lie in one piece, so Room may flush early here; size must not exceed
        // kChunk, because an emptied buffer offers no more than that.
        Room(size);
        std::uint8_t* record = buffer_.data() + used_;
        // The buffer is reused after a flush, so without this the bytes no field covers would
        // carry over from earlier output.
        std::memset(record, 0, size);
        used_ += size;
        return record;
    }
    void Bytes(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            // Asking for one byte flushes only a full buffer; the data is then split at the
            // buffer's end, so size may be larger than kChunk.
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
        // Counted only after the sink returns; if it throws, used_ and written_ keep their values.
        written_ += used_;
        used_ = 0;
    }
    // Includes the bytes still waiting in the buffer, so the result is a true file position
    // whether or not a flush has just happened.
    std::uint64_t Written() const { return written_ + used_; }

  private:
    static constexpr std::size_t kChunk = 1 << 20;

    // Makes room by emptying the whole buffer, never by growing it. With 10 bytes free, a request
    // for 16 flushes first, so a piece given to the sink can be shorter than kChunk.
    void Room(std::size_t bytes) {
        if (buffer_.size() - used_ < bytes) Flush();
    }

    Sink sink_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// The reference of one half of a topology edge.
int Half(int edge, int side) { return static_cast<int>(modelformat::HalfEdgeRef(edge, side)); }

// Half-edges leaving topology vertex (i, j), in clockwise ring order.
int VertexRing(const ModelGrid& g, int i, int j, int (&ring)[4]) {
    int count = 0;
    if (i < g.bx) ring[count++] = Half(g.HorizontalEdge(i, j), 0);   // east
    if (j > 0) ring[count++] = Half(g.VerticalEdge(i, j - 1), 1);    // south
    if (i > 0) ring[count++] = Half(g.HorizontalEdge(i - 1, j), 1);  // west
    if (j < g.by) ring[count++] = Half(g.VerticalEdge(i, j), 0);     // north
    return count;
}

// The next half-edge after `half` in the ring of vertex (i, j).
std::uint16_t NextAt(const ModelGrid& g, int i, int j, int half) {
    int ring[4];
    int count = VertexRing(g, i, j, ring);
    for (int k = 0; k < count; ++k) {
        // The modulo closes the ring: at the bottom left corner, which has only east and north,
        // north is followed by east.
        if (ring[k] == half) return static_cast<std::uint16_t>(ring[(k + 1) % count]);
    }
    // Reached only when the caller pairs a half-edge with a vertex it does not leave.
    throw std::logic_error("half-edge not in its vertex ring");
}

void WriteHeader(const ModelGrid& g, ByteWriter& out) {
    std::uint8_t* signature = out.Record(Signature::kSize);
    PutBytes(signature, Signature::kMagicField, Signature::kMagic, Signature::kMagicField.size);
    PutBytes(signature, Signature::kVersionField, Signature::kVersion,
             Signature::kVersionField.size);
    std::uint8_t* header = out.Record(Header::kSize);
    // The narrowing casts rely on ModelGrid having refused shapes whose counts go beyond the
    // format's limits.
    Put(header, Header::kNumEdges, static_cast<std::uint16_t>(g.layout.numEdges));
    Put(header, Header::kNumVertices, static_cast<std::uint16_t>(g.layout.numVertices));
    Put(header, Header::kNumBlocks, static_cast<std::uint16_t>(g.layout.numBlocks));
    Put(header, Header::kNumLabels, static_cast<std::uint16_t>(g.layout.numLabels));
    // Goes out before the sections it skips over exist, so it is taken from the layout; WriteModel
    // compares it with the position actually reached.
    Put(header, Header::kLabelTableOffset, g.layout.labelTableOffset);
}

void WriteEdgeRecord(ByteWriter& out, int nodeCount, std::uint16_t label, std::uint16_t next0,
                     std::uint16_t next1) {
    std::uint8_t* record = out.Record(EdgeRecord::kSize);
    Put(record, EdgeRecord::kNodeCount, static_cast<std::uint16_t>(nodeCount));
    Put(record, EdgeRecord::kLabel, label);
    Put(record, EdgeRecord::kNext0, next0);
    Put(record, EdgeRecord::kNext1, next1);
}

// Records carry no number of their own, so the loops must follow ModelGrid's index functions. With
// 2 by 1 blocks, the horizontal edges are 0 to 3 and the vertical ones 4 to 6, which is why all
// horizontal edges come first.
void WriteTopology(const ModelGrid& g, ByteWriter& out) {
    // Edges: half 0 leaves the first vertex, half 1 the second.
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            int e = g.HorizontalEdge(i, j);
            // An edge of nx cells has nx - 1 nodes between its vertices; WriteEdgeNodes must write
            // exactly that many for it.
            WriteEdgeRecord(out, g.nx - 1, g.HorizontalEdgeLabel(j), NextAt(g, i, j, Half(e, 0)),
                            NextAt(g, i + 1, j, Half(e, 1)));
        }
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            int e = g.VerticalEdge(i, j);
            WriteEdgeRecord(out, g.ny - 1, g.VerticalEdgeLabel(i), NextAt(g, i, j, Half(e, 0)),
                            NextAt(g, i, j + 1, Half(e, 1)));
        }
    }
    for (int j = 0; j <= g.by; ++j) {
        for (int i = 0; i <= g.bx; ++i) {
            int ring[4];
            VertexRing(g, i, j, ring);
            // Block corners are every nx-th and ny-th grid point: with 4 by 3 cells per block,
            // vertex (1, 1) is grid point (4, 3).
            const ExpectedMesh::Node p = g.Point(std::size_t(i) * g.nx, std::size_t(j) * g.ny);
            std::uint8_t* record = out.Record(VertexRecord::kSize);
            Put(record, VertexRecord::kX, p.x);
            Put(record, VertexRecord::kY, p.y);
            // Each vertex has at least two edges, so ring[0] is set. It is the east half except in
            // the last column, where it is south, or west at the bottom right corner.
            Put(record, VertexRecord::kFirstHalfEdge, static_cast<std::uint16_t>(ring[0]));
            Put(record, VertexRecord::kLabel, g.VertexLabel(i, j));
        }
    }
    auto block = [&](std::uint16_t interior, std::uint16_t meshEdges, std::uint16_t boundary,
                     std::uint16_t start, std::uint16_t label) {
        std::uint8_t* record = out.Record(BlockRecord::kSize);
        Put(record, BlockRecord::kFlags, std::uint8_t{0});
        Put(record, BlockRecord::kInteriorCount, interior);
        Put(record, BlockRecord::kMeshEdgeCount, meshEdges);
        Put(record, BlockRecord::kBoundaryCount, boundary);
        Put(record, BlockRecord::kOtherBlock, kNone);
        Put(record, BlockRecord::kBoundaryStart, start);
        Put(record, BlockRecord::kLabel, label);
    };
    // An inactive block keeps its mesh sizes; only the missing label makes it
    // inactive, and the mesh data section then holds nothing for it.
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            // The boundary starts with the bottom edge taken eastward, which has the block on its
            // left, so the loop runs counter-clockwise.
            block(static_cast<std::uint16_t>(g.layout.interiorNodesPerBlock),
                  static_cast<std::uint16_t>(g.layout.meshEdgesPerBlock),
                  static_cast<std::uint16_t>(g.layout.boundaryNodesPerBlock),
                  static_cast<std::uint16_t>(Half(g.HorizontalEdge(i, j), 0)), g.BlockLabel(i, j));
        }
    }
    if (g.outerBlock) {
        // Clockwise around the outside, starting westward along the bottom.
        block(0, 0, 0, static_cast<std::uint16_t>(Half(g.HorizontalEdge(g.bx - 1, 0), 1)), kNone);
    }
}

// Same edge order as in WriteTopology, and along each edge from its first vertex to its second. An
// edge shared by two blocks is written once, and edges of inactive blocks are written too. With
// one cell along an edge there is nothing to write.
void WriteEdgeNodes(const ModelGrid& g, ByteWriter& out) {
    auto point = [&](std::size_t gx, std::size_t gy) {
        const ExpectedMesh::Node p = g.Point(gx, gy);
        std::uint8_t* record = out.Record(EdgeNodeRecord::kSize);
        Put(record, EdgeNodeRecord::kX, p.x);
        Put(record, EdgeNodeRecord::kY, p.y);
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
    // Turns the running number k back into column and row, the reverse of BlockIndex, and stops at
    // the first active block. With none active the section is empty and no block mesh is built.
    for (int k = 0; k < g.MeshedBlocks() && !any; ++k) any = g.BlockActive(k % g.bx, k / g.bx);
    if (!any) return;
    const BlockMesh mesh(g.nx, g.ny);
    // Every block has the same mesh edge records.
    const std::vector<std::uint16_t>& next = mesh.Next();
    // Built once as raw bytes and copied for each active block; only the node coordinates differ
    // between blocks.
    std::vector<std::uint8_t> meshEdges(MeshEdgeRecord::kSize * std::size_t(mesh.MeshEdges()));
    for (std::size_t m = 0; m < std::size_t(mesh.MeshEdges()); ++m) {
        std::uint8_t* record = meshEdges.data() + MeshEdgeRecord::kSize * m;
        Put(record, MeshEdgeRecord::kNext0, next[modelformat::HalfEdgeRef(m, 0)]);
        Put(record, MeshEdgeRecord::kNext1, next[modelformat::HalfEdgeRef(m, 1)]);
    }
    for (int j = 0; j < g.by; ++j) {
        for (int i = 0; i < g.bx; ++i) {
            if (!g.BlockActive(i, j)) continue;
            out.Bytes(meshEdges.data(), meshEdges.size());
            // Starting at 1 leaves out the block's boundary, whose nodes are already stored as
            // vertices and edge nodes. A block of 4 by 3 cells gets 3 * 2 = 6 records, row by row.
            for (int b = 1; b < g.ny; ++b) {
                for (int a = 1; a < g.nx; ++a) {
                    const ExpectedMesh::Node p =
                        g.Point(std::size_t(i) * g.nx + a, std::size_t(j) * g.ny + b);
                    std::uint8_t* record = out.Record(InteriorNodeRecord::kSize);
                    Put(record, InteriorNodeRecord::kX, p.x);
                    Put(record, InteriorNodeRecord::kY, p.y);
                    Put(record, InteriorNodeRecord::kOutgoing,
                        static_cast<std::uint16_t>(mesh.East(a, b)));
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
        std::uint8_t* record = out.Record(LabelRecord::kSize);
        Put(record, LabelRecord::kFlags, std::uint16_t{0});
        PutBytes(record, LabelRecord::kName, name.data(), name.size());  // checked to fit
    }
}

void WriteModel(const ModelGrid& g, ByteWriter& out) {
    WriteHeader(g, out);
    WriteTopology(g, out);
    WriteEdgeNodes(g, out);
    WriteBlockMeshes(g, out);
    // The padding is still to come, as WriteLabels writes it ahead of the table, so it is added
    // here. Earlier pieces may already have gone to the sink when this throws.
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

// Builds the complete grid but no file bytes, so it also serves as a check: ShapeForNodeCount
// calls it just for the ShapeError.
ModelLayout DescribeModel(const ModelShape& shape) { return ModelGrid(shape).layout; }

std::vector<std::uint8_t> GenerateModelBytes(const ModelShape& shape) {
    const ModelGrid grid(shape);
    std::vector<std::uint8_t> bytes;
    // The size is known beforehand, so appending the pieces does not reallocate.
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
    // The error number is passed in, so errno is read before building the message can change it.
    auto fail = [&](const char* what, int error) {
        throw std::runtime_error("cannot " + std::string(what) + " " + path + ": " +
                                 std::strerror(error));
    };
    // Closes the file if writing throws; what was written up to then stays on disk.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) fail("create", errno);
    ByteWriter out([&](const std::uint8_t* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file.get()) != size) fail("write", errno);
    });
    WriteModel(grid, out);
    // Released first so that the file is not closed a second time. The result of fclose matters
    // because buffered data may only be written at that point, and a full disk can show up there.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) fail("write", errno);
}

}  // namespace modelgen
