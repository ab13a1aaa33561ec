// The file bytes of a model of any topology.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "converter/ModelFormat.h"
#include "tools/modelgen/TopologyModel.h"

namespace modelgen {

namespace {

namespace mf = modelformat;

// Appends a record of `size` zero bytes and gives its start.
unsigned char* Record(std::vector<std::uint8_t>& out, std::size_t size) {
    // resize can move the buffer, so a returned pointer holds until the next Record call and
    // callers take a new one for each record. The zero fill matters too: bytes that no Put writes,
    // such as the rest of a short label name, go to the file as zeros.
    out.resize(out.size() + size, 0);
    // The start is computed after the resize: with 10 bytes present and a record of 4, out has 14
    // bytes and the result points at offset 10.
    return out.data() + out.size() - size;
}

// Throws ShapeError when count is above limit; a count equal to the limit passes. 70000 vertices
// give "70000 vertices (points); a model file holds at most 65535 (use fewer points)".
void CheckCount(std::size_t count, std::size_t limit, const std::string& what,
                const std::string& change) {
    if (count > limit) {
        throw ShapeError(std::to_string(count) + " " + what + "; a model file holds at most " +
                         std::to_string(limit) + " (" + change + ")");
    }
}

}  // namespace

// Checks the counts first, then adds up the bytes of each section in the order TopologyModelBytes
// writes them. The two functions must change together, since the label table offset found here
// goes into the header before the data it points past is written.
ModelLayout DescribeTopologyModel(const TopologyModel& model) {
    CheckCount(model.edges.size(), kMaxEdges, "edges (curves)",
               "edge references are 16 bits: use fewer curves");
    CheckCount(model.vertices.size(), 0xFFFF, "vertices (points)", "use fewer points");
    CheckCount(model.blocks.size(), 0xFFFF, "blocks (surfaces and the regions between them)",
               "use fewer surfaces");
    CheckCount(model.labelNames.size(), 0xFFFF, "labels", "use fewer physical groups");
    ModelLayout layout;
    layout.numVertices = static_cast<int>(model.vertices.size());
    layout.numEdges = static_cast<int>(model.edges.size());
    layout.numBlocks = static_cast<int>(model.blocks.size());
    layout.numLabels = static_cast<int>(model.labelNames.size());
    // The sum is kept in 64 bits so that a model far over the limit is still reported with its
    // true size instead of a wrapped one.
    std::uint64_t size = mf::RecordsEnd(layout.numEdges, layout.numVertices, layout.numBlocks);
    for (const TopologyModel::Edge& e : model.edges) {
        CheckCount(e.nodes.size(), 0xFFFF, "mesh nodes inside one curve",
                   "split the curve or coarsen the mesh");
        size += mf::EdgeNodeRecord::kSize * std::uint64_t(e.nodes.size());
    }
    // The count checks cover unlabelled blocks as well, because each block record stores both
    // counts in 16 bits whether or not a mesh follows.
    for (const TopologyModel::Block& b : model.blocks) {
        // An odd length is a mistake of the code that built the model, not of the user's input,
        // hence logic_error and not ShapeError.
        if (b.meshNext.size() % 2 != 0) throw std::logic_error("block mesh of half an edge");
        CheckCount(b.meshNext.size() / 2, kMaxMeshEdgesPerBlock, "mesh edges in one block",
                   "mesh half-edge references are 16 bits: split the surface or coarsen the mesh");
        CheckCount(b.interior.size(), 0xFFFF, "mesh nodes inside one block",
                   "split the surface or coarsen the mesh");
        // This condition must stay the same as the one that skips blocks in TopologyModelBytes, or
        // the label table offset no longer matches.
        if (b.Meshed()) size += mf::BlockMeshBytes(b.meshNext.size() / 2, b.interior.size());
    }
    const std::uint64_t labels = mf::LabelRecord::kSize * std::uint64_t(layout.numLabels);
    // The label table counts towards the limit, and the test comes before the size is narrowed to
    // 32 bits for the offset below.
    if (size + labels > mf::kMaxFilePosition) {
        throw ShapeError("the model file would take " + std::to_string(size + labels) +
                         " bytes; the converter reads files of at most " +
                         std::to_string(kMaxFileSize) + " bytes (2 GiB - 1)");
    }
    layout.labelTableOffset = static_cast<std::uint32_t>(size);
    layout.fileSize = size + labels;
    return layout;
}

// Lays out signature, header, edge, vertex and block records, then edge nodes, block meshes and
// labels. DescribeTopologyModel runs first, so its refusals come before the buffer is allocated
// and the 16-bit casts below work on counts it has checked.
std::vector<std::uint8_t> TopologyModelBytes(const TopologyModel& model) {
    const ModelLayout layout = DescribeTopologyModel(model);
    for (const std::string& name : model.labelNames) {
        // The limit is in bytes, so a name with multi-byte UTF-8 characters reaches it with fewer
        // characters.
        if (name.size() > modelformat::kLabelNameBytes) {
            throw ShapeError("label name \"" + name + "\" has " + std::to_string(name.size()) +
                             " bytes; a label name holds at most " +
                             std::to_string(modelformat::kLabelNameBytes));
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(layout.fileSize));
    unsigned char* r = Record(out, mf::Signature::kSize);
    mf::PutBytes(r, mf::Signature::kMagicField, mf::Signature::kMagic,
                 mf::Signature::kMagicField.size);
    mf::PutBytes(r, mf::Signature::kVersionField, mf::Signature::kVersion,
                 mf::Signature::kVersionField.size);
    r = Record(out, mf::Header::kSize);
    mf::Put(r, mf::Header::kNumEdges, static_cast<std::uint16_t>(layout.numEdges));
    mf::Put(r, mf::Header::kNumVertices, static_cast<std::uint16_t>(layout.numVertices));
    mf::Put(r, mf::Header::kNumBlocks, static_cast<std::uint16_t>(layout.numBlocks));
    mf::Put(r, mf::Header::kNumLabels, static_cast<std::uint16_t>(layout.numLabels));
    mf::Put(r, mf::Header::kLabelTableOffset, layout.labelTableOffset);
    for (const TopologyModel::Edge& e : model.edges) {
        r = Record(out, mf::EdgeRecord::kSize);
        mf::Put(r, mf::EdgeRecord::kNodeCount, static_cast<std::uint16_t>(e.nodes.size()));
        mf::Put(r, mf::EdgeRecord::kLabel, e.label);
        mf::Put(r, mf::EdgeRecord::kNext0, e.next[0]);
        mf::Put(r, mf::EdgeRecord::kNext1, e.next[1]);
    }
    for (const TopologyModel::Vertex& v : model.vertices) {
        r = Record(out, mf::VertexRecord::kSize);
        mf::Put(r, mf::VertexRecord::kX, v.p.x);
        mf::Put(r, mf::VertexRecord::kY, v.p.y);
        mf::Put(r, mf::VertexRecord::kFirstHalfEdge, v.firstHalfEdge);
        mf::Put(r, mf::VertexRecord::kLabel, v.label);
    }
    for (const TopologyModel::Block& b : model.blocks) {
        r = Record(out, mf::BlockRecord::kSize);
        mf::Put(r, mf::BlockRecord::kInteriorCount, static_cast<std::uint16_t>(b.interior.size()));
        mf::Put(r, mf::BlockRecord::kMeshEdgeCount,
                static_cast<std::uint16_t>(b.meshNext.size() / 2));
        mf::Put(r, mf::BlockRecord::kBoundaryCount, b.boundaryCount);
        mf::Put(r, mf::BlockRecord::kOtherBlock, mf::kNone);
        mf::Put(r, mf::BlockRecord::kBoundaryStart, b.boundaryStart);
        mf::Put(r, mf::BlockRecord::kLabel, b.label);
    }
    // An edge record gets a node count but no position, so the nodes have to follow edge by edge
    // in the order of the records.
    for (const TopologyModel::Edge& e : model.edges) {
        for (const TopologyModel::Point& p : e.nodes) {
            r = Record(out, mf::EdgeNodeRecord::kSize);
            mf::Put(r, mf::EdgeNodeRecord::kX, p.x);
            mf::Put(r, mf::EdgeNodeRecord::kY, p.y);
        }
    }
    for (const TopologyModel::Block& b : model.blocks) {
        if (!b.Meshed()) continue;
        // Entries h and h + 1 are the two halves of one mesh edge: six entries make three records,
        // from (0, 1), (2, 3) and (4, 5). The even length checked in DescribeTopologyModel keeps h
        // + 1 in range.
        for (std::size_t h = 0; h < b.meshNext.size(); h += 2) {
            r = Record(out, mf::MeshEdgeRecord::kSize);
            mf::Put(r, mf::MeshEdgeRecord::kNext0, b.meshNext[h]);
            mf::Put(r, mf::MeshEdgeRecord::kNext1, b.meshNext[h + 1]);
        }
        for (const TopologyModel::InteriorNode& n : b.interior) {
            r = Record(out, mf::InteriorNodeRecord::kSize);
            mf::Put(r, mf::InteriorNodeRecord::kX, n.p.x);
            mf::Put(r, mf::InteriorNodeRecord::kY, n.p.y);
            mf::Put(r, mf::InteriorNodeRecord::kOutgoing, n.outgoing);
        }
    }
    // Guards the header's offset, which was computed before these bytes existed: a section sized
    // one way and written another stops here.
    if (out.size() != layout.labelTableOffset) {
        throw std::logic_error("topology writer: label table offset does not match the layout");
    }
    for (const std::string& name : model.labelNames) {
        r = Record(out, mf::LabelRecord::kSize);
        mf::Put(r, mf::LabelRecord::kFlags, std::uint16_t{0});
        mf::PutBytes(r, mf::LabelRecord::kName, name.data(), name.size());
    }
    return out;
}

void WriteTopologyModel(const TopologyModel& model, const std::string& path) {
    // All refusals happen on this line, before the file system is touched.
    const std::vector<std::uint8_t> bytes = TopologyModelBytes(model);  // refuses first
    // A temporary beside the target, renamed over it when complete.
    const std::filesystem::path target(path);
    // The temporary must lie in the target's folder because rename cannot cross file systems. A
    // bare "a.bin" has no parent path, so it becomes "./.a.bin.XXXXXX".
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp overwrites the six X in place, so from here on the string names the real file.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    // From here the stream owns fd, and fclose closes both. If fdopen fails, the pointer is null
    // and its deleter does not run, which is why the branch below closes fd itself.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "wb"), &std::fclose);
    // Takes the error as an argument because fclose and remove may change errno before the message
    // is built.
    auto fail = [&](int error) {
        file.reset();
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    };
    if (!file) {
        const int error = errno;
        ::close(fd);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) fail(errno);
    // Flushing here brings out write errors of buffered data, such as a full disk, while fail can
    // still clean up.
    if (std::fflush(file.get()) != 0) fail(errno);
    // mkstemp makes the file private; a model file is as readable as any other.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // Released first so that the deleter does not close the stream a second time; the close is
    // done by hand because its result counts, as some file systems report a write error only then.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
    // rename replaces an existing target in one step, so a reader finds the old file or the
    // complete new one. If it fails, the old target stays as it was.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

}  // namespace modelgen
