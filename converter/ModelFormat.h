#pragma once
// The model file ("EM", version " 300"), record by record: every field of
// every record with its offset and size, for the reader and for the programs
// that write model files. Each record is described once here; nobody else
// spells out an offset or a record size.
//
// The file, in the order of its parts, without gaps:
//
//   offset 0                  Signature       magic "EM", version text " 300"
//   offset 6                  Header          the counts and the label table offset
//   offset 64 (kRecordsStart) EdgeRecord      x numEdges, in edge order
//                             VertexRecord    x numVertices, in vertex order
//                             BlockRecord     x numBlocks, in block order
//   P = RecordsEnd(...)       EdgeNodeRecord  nodeCount of them for every edge,
//                                             active or not, in edge order
//                             then, for every active block in block order:
//                               MeshEdgeRecord     x meshEdgeCount
//                               InteriorNodeRecord x interiorCount
//   Header::kLabelTableOffset LabelRecord     x numLabels (anywhere in the file;
//                                             a writer puts it after the mesh data)
//
// A block is active (meshed) when its meshEdgeCount is not 0 and its label is
// not kNone; an edge is active when a block on either side of it is active.
// The mesh data section holds nothing for a block that is not active.
//
// Conventions:
// - All integers are little-endian: u8, u16, u32 unsigned, f32 an IEEE 754
//   single-precision float. Get and Put below read and write them.
// - In every 16-bit topology reference and every label field, kNone (0xFFFF)
//   means none. Counts have no such value (0xFFFF is 65535), and neither have
//   the mesh half-edge references of a block mesh (0xFFFF is an ordinary one).
// - A half-edge is named by r = edge * 2 + side (HalfEdgeRef): side 0 is
//   halfEdges[0] of the edge, side 1 its twin. Because 0xFFFF means none, only
//   edges 0 .. 32767 can be referenced, and side 1 of edge 32767 cannot.
// - Topology: the `next` of a half-edge is the next one leaving the same vertex
//   (the half-edges leaving a vertex form a closed ring); the head of a
//   half-edge is the vertex at its far end. Half 0 of an edge runs from the
//   head of half 1 to its own head, and the edge's nodes lie in that direction.
//   A block's boundary loop is traced from h to the next of twin(h).
// - Block meshes use the same conventions, local to the block: mesh half-edge
//   r is half r % 2 of mesh edge r / 2 of the same block. Mesh edges
//   0 .. boundaryCount - 1 run along the boundary: mesh edge i leaves boundary
//   node i (in the order of the boundary loop: each vertex, then the nodes
//   inside the edge in the loop's direction) with its half 0, and its half 1
//   lies outside the block. Every face inside the block is a triangle, so a
//   block has (2 * meshEdgeCount - boundaryCount) / 3 of them.
// - Orientation: the reader never looks at coordinates. A triangle's corners
//   follow its face cycle, so all triangles of a block turn the way its rings
//   do: with every ring of half-edges leaving a vertex or node turning
//   clockwise, block loops and triangles run counter-clockwise (positive
//   area), as the generator writes them.
// - Labels are numbers into the label table; the reader passes them on
//   without checking them against numLabels.
//
// What a well-formed file holds beyond the layout (the reader checks what it
// relies on and refuses a file that breaks it as corrupt):
// - every half-edge reference names an existing edge; every vertex ring and
//   block loop closes on its start, and no half-edge lies on two rings (through
//   its twin) or on two loops (a half-edge on no loop borders no block);
// - both half-edges of an active edge lie on the rings of the vertices they
//   leave, so that both end vertices are known;
// - an active block has a boundary loop, which passes exactly boundaryCount
//   mesh nodes (each vertex, then the nodes inside each edge), and
//   boundaryCount <= meshEdgeCount;
// - in a block mesh every reference is below 2 * meshEdgeCount, the rings of
//   the nodes (boundary node i from mesh edge i's half 0, interior nodes from
//   their kOutgoing) hold every half-edge once, and the faces inside the block
//   are exactly (2 * meshEdgeCount - boundaryCount) / 3 triangles, each with
//   three different corners;
// - the file holds all the edge node data and block mesh data it announces.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace modelformat {

inline constexpr std::uint16_t kNone = 0xFFFF;

// The longest label name, in bytes: the size of a label record's name field.
// Every limit on a label name's length is this one.
inline constexpr std::size_t kLabelNameBytes = 16;

// Half-edge references, for the topology and for block meshes alike.
constexpr std::uint32_t HalfEdgeRef(std::uint32_t edge, std::uint32_t side) {
    return edge * 2 + side;
}
constexpr std::uint32_t EdgeOfRef(std::uint32_t ref) { return ref / 2; }
constexpr std::uint32_t SideOfRef(std::uint32_t ref) { return ref % 2; }
// The topology edges a reference can name: 0 .. kMaxReferencedEdges - 1.
inline constexpr std::uint32_t kMaxReferencedEdges = 32768;
// The mesh edges a block can have for all its half-edges to be referenced
// (mesh references have no none value: 0 .. 65535).
inline constexpr std::uint32_t kMaxMeshEdgesPerBlock = 32768;
// File positions (the label table offset) are taken as signed 32-bit values.
inline constexpr std::uint64_t kMaxFilePosition = 0x7FFFFFFF;

// A field of type T (std::uint8_t, std::uint16_t, std::uint32_t or float) at
// an offset from the start of its record.
template <class T>
struct Field {
    std::size_t offset;
    static constexpr std::size_t kSize = sizeof(T);
    constexpr std::size_t End() const { return offset + kSize; }
};
// Bytes of no fixed type: text, or bytes a reader skips (a writer fills
// them with zeros).
struct Bytes {
    std::size_t offset;
    std::size_t size;
    constexpr std::size_t End() const { return offset + size; }
};

using U8 = Field<std::uint8_t>;
using U16 = Field<std::uint16_t>;
using U32 = Field<std::uint32_t>;
using F32 = Field<float>;

// Whether the fields, given in order, cover [0, size) without gap or overlap.
template <class... Fields>
constexpr bool Tiles(std::size_t size, Fields... fields) {
    std::size_t at = 0;
    bool contiguous = true;
    ((contiguous = contiguous && fields.offset == at, at = fields.End()), ...);
    return contiguous && at == size;
}

// The magic and the highest version text accepted, at the start of the file.
struct Signature {
    static constexpr char kMagic[] = "EM";
    static constexpr char kVersion[] = " 300";  // a blank, then 300
    static constexpr Bytes kMagicField{0, sizeof kMagic - 1};
    static constexpr Bytes kVersionField{2, sizeof kVersion - 1};
    static constexpr std::size_t kSize = 6;
};
static_assert(Tiles(Signature::kSize, Signature::kMagicField, Signature::kVersionField));

// The header follows the signature; offsets are from the header's start.
struct Header {
    static constexpr std::size_t kFileOffset = Signature::kSize;
    static constexpr Bytes kUnused0{0, 6};
    static constexpr U16 kNumEdges{6};
    static constexpr U16 kNumVertices{8};
    static constexpr U16 kNumBlocks{10};
    static constexpr U16 kNumLabels{12};
    // Absolute position of the label table in the file.
    static constexpr U32 kLabelTableOffset{14};
    static constexpr Bytes kUnused1{18, 40};
    static constexpr std::size_t kSize = 58;
};
static_assert(Tiles(Header::kSize, Header::kUnused0, Header::kNumEdges, Header::kNumVertices,
                    Header::kNumBlocks, Header::kNumLabels, Header::kLabelTableOffset,
                    Header::kUnused1));

// Where the edge records begin.
inline constexpr std::size_t kRecordsStart = Header::kFileOffset + Header::kSize;

// One topology edge.
struct EdgeRecord {
    static constexpr Bytes kUnused{0, 14};
    // Mesh nodes inside the edge, its two end vertices not counted; the edge
    // node data holds that many EdgeNodeRecords for it.
    static constexpr U16 kNodeCount{14};
    static constexpr U16 kLabel{16};  // kNone: unlabelled
    // Half-edge references: the next half-edge leaving the vertex that each
    // half leaves (kNone: none).
    static constexpr U16 kNext0{18};
    static constexpr U16 kNext1{20};
    static constexpr std::size_t kSize = 22;
};
static_assert(Tiles(EdgeRecord::kSize, EdgeRecord::kUnused, EdgeRecord::kNodeCount,
                    EdgeRecord::kLabel, EdgeRecord::kNext0, EdgeRecord::kNext1));

// One topology vertex.
struct VertexRecord {
    static constexpr Bytes kUnused0{0, 2};
    static constexpr F32 kX{2};
    static constexpr F32 kY{6};
    // Half-edge reference: one half-edge of the ring leaving the vertex
    // (kNone: an isolated vertex, which is never active).
    static constexpr U16 kFirstHalfEdge{10};
    static constexpr Bytes kUnused1{12, 4};
    static constexpr U16 kLabel{16};  // kNone: unlabelled
    static constexpr std::size_t kSize = 18;
};
static_assert(Tiles(VertexRecord::kSize, VertexRecord::kUnused0, VertexRecord::kX, VertexRecord::kY,
                    VertexRecord::kFirstHalfEdge, VertexRecord::kUnused1, VertexRecord::kLabel));

// One block (region) of the topology.
struct BlockRecord {
    // Flags; when kNoBoundaryFlag is set the block has no boundary loop,
    // whatever kBoundaryStart holds. The other bits are not read.
    static constexpr U8 kFlags{0};
    static constexpr std::uint8_t kNoBoundaryFlag = 8;
    static constexpr Bytes kUnused{1, 1};
    static constexpr U16 kInteriorCount{2};  // mesh nodes inside the block
    static constexpr U16 kMeshEdgeCount{4};  // edges of the block's mesh; 0: not meshed
    static constexpr U16 kBoundaryCount{6};  // mesh nodes on the block's boundary
    // Index of another block (kNone: none); not read.
    static constexpr U16 kOtherBlock{8};
    // Half-edge reference: one half-edge of the block's boundary loop.
    static constexpr U16 kBoundaryStart{10};
    static constexpr U16 kLabel{12};  // kNone: unlabelled, so not meshed
    static constexpr std::size_t kSize = 14;
};
static_assert(Tiles(BlockRecord::kSize, BlockRecord::kFlags, BlockRecord::kUnused,
                    BlockRecord::kInteriorCount, BlockRecord::kMeshEdgeCount,
                    BlockRecord::kBoundaryCount, BlockRecord::kOtherBlock,
                    BlockRecord::kBoundaryStart, BlockRecord::kLabel));

// P, the first byte after the block records, where the edge node data begins.
constexpr std::uint64_t RecordsEnd(std::uint64_t numEdges, std::uint64_t numVertices,
                                   std::uint64_t numBlocks) {
    return kRecordsStart + EdgeRecord::kSize * numEdges + VertexRecord::kSize * numVertices +
           BlockRecord::kSize * numBlocks;
}

// One mesh node inside an edge, in the order from the head of half 1 to the
// head of half 0.
struct EdgeNodeRecord {
    static constexpr F32 kX{0};
    static constexpr F32 kY{4};
    static constexpr std::size_t kSize = 8;
};
static_assert(Tiles(EdgeNodeRecord::kSize, EdgeNodeRecord::kX, EdgeNodeRecord::kY));

// One edge of a block's mesh, in mesh edge order.
struct MeshEdgeRecord {
    // Mesh half-edge references: the next mesh half-edge leaving the node that
    // each half leaves.
    static constexpr U16 kNext0{0};
    static constexpr U16 kNext1{2};
    static constexpr std::size_t kSize = 4;
};
static_assert(Tiles(MeshEdgeRecord::kSize, MeshEdgeRecord::kNext0, MeshEdgeRecord::kNext1));

// One mesh node inside a block.
struct InteriorNodeRecord {
    static constexpr F32 kX{0};
    static constexpr F32 kY{4};
    // Mesh half-edge reference: one mesh half-edge leaving the node.
    static constexpr U16 kOutgoing{8};
    static constexpr std::size_t kSize = 10;
};
static_assert(Tiles(InteriorNodeRecord::kSize, InteriorNodeRecord::kX, InteriorNodeRecord::kY,
                    InteriorNodeRecord::kOutgoing));

// One entry of the label table; label number i is entry i.
struct LabelRecord {
    static constexpr U16 kFlags{0};  // not read; a writer puts 0
    // 8-bit characters, ended by a zero byte when shorter than
    // kLabelNameBytes; a name of exactly that many has none. Bytes after the
    // zero byte are ignored.
    static constexpr Bytes kName{2, kLabelNameBytes};
    static constexpr std::size_t kSize = 18;
};
static_assert(Tiles(LabelRecord::kSize, LabelRecord::kFlags, LabelRecord::kName));

// The bytes of a block's mesh data.
constexpr std::uint64_t BlockMeshBytes(std::uint64_t meshEdgeCount, std::uint64_t interiorCount) {
    return MeshEdgeRecord::kSize * meshEdgeCount + InteriorNodeRecord::kSize * interiorCount;
}

// Little-endian fields of a record. Get reads the field from the record that
// starts at `record`, Put writes it there.
template <class T>
T Get(const unsigned char* record, Field<T> field) {
    const unsigned char* p = record + field.offset;
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(Get(record, U32{field.offset}));
    } else {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < sizeof(T); ++k) value |= std::uint32_t{p[k]} << (8 * k);
        return static_cast<T>(value);
    }
}

// Copies up to field.size bytes of data into the field and zeroes the rest:
// a text shorter than the field ends with a zero byte.
inline void PutBytes(unsigned char* record, Bytes field, const void* data, std::size_t size) {
    const std::size_t n = size < field.size ? size : field.size;
    std::memcpy(record + field.offset, data, n);
    std::memset(record + field.offset + n, 0, field.size - n);
}

template <class T>
void Put(unsigned char* record, Field<T> field, T value) {
    unsigned char* p = record + field.offset;
    if constexpr (std::is_same_v<T, float>) {
        Put(record, U32{field.offset}, std::bit_cast<std::uint32_t>(value));
    } else {
        for (std::size_t k = 0; k < sizeof(T); ++k)
            p[k] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * k));
    }
}

}  // namespace modelformat
