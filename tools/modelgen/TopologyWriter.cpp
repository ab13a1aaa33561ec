// The file bytes of a model of any topology.

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tools/modelgen/TopologyModel.h"

namespace modelgen {

namespace {

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void AppendF32(std::vector<std::uint8_t>& out, float v) {
    AppendU32(out, std::bit_cast<std::uint32_t>(v));
}
void AppendZeros(std::vector<std::uint8_t>& out, std::size_t count) {
    out.insert(out.end(), count, 0);
}

void CheckCount(std::size_t count, std::size_t limit, const std::string& what,
                const std::string& change) {
    if (count > limit) {
        throw ShapeError(std::to_string(count) + " " + what + "; a model file holds at most " +
                         std::to_string(limit) + " (" + change + ")");
    }
}

}  // namespace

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
    std::uint64_t size = 64 + 22 * std::uint64_t(layout.numEdges) +
                         18 * std::uint64_t(layout.numVertices) +
                         14 * std::uint64_t(layout.numBlocks);
    for (const TopologyModel::Edge& e : model.edges) {
        CheckCount(e.nodes.size(), 0xFFFF, "mesh nodes inside one curve",
                   "split the curve or coarsen the mesh");
        size += 8 * std::uint64_t(e.nodes.size());
    }
    for (const TopologyModel::Block& b : model.blocks) {
        if (b.meshNext.size() % 2 != 0) throw std::logic_error("block mesh of half an edge");
        CheckCount(b.meshNext.size() / 2, kMaxMeshEdgesPerBlock, "mesh edges in one block",
                   "mesh half-edge references are 16 bits: split the surface or coarsen the mesh");
        CheckCount(b.interior.size(), 0xFFFF, "mesh nodes inside one block",
                   "split the surface or coarsen the mesh");
        if (b.Meshed()) size += 2 * std::uint64_t(b.meshNext.size()) + 10 * b.interior.size();
    }
    if (size + 18 * std::uint64_t(layout.numLabels) > kMaxFileSize) {
        throw ShapeError("the model file would take " +
                         std::to_string(size + 18 * std::uint64_t(layout.numLabels)) +
                         " bytes; the converter reads files of at most " +
                         std::to_string(kMaxFileSize) + " bytes (2 GiB - 1)");
    }
    layout.labelTableOffset = static_cast<std::uint32_t>(size);
    layout.fileSize = size + 18 * std::uint64_t(layout.numLabels);
    return layout;
}

std::vector<std::uint8_t> TopologyModelBytes(const TopologyModel& model) {
    const ModelLayout layout = DescribeTopologyModel(model);
    for (const std::string& name : model.labelNames) {
        if (name.size() > 16) {
            throw ShapeError("label name \"" + name + "\" has " + std::to_string(name.size()) +
                             " bytes; a label name holds at most 16");
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(layout.fileSize));
    for (const char c : {'E', 'M', ' ', '3', '0', '0'}) out.push_back(static_cast<std::uint8_t>(c));
    AppendZeros(out, 6);
    AppendU16(out, static_cast<std::uint16_t>(layout.numEdges));
    AppendU16(out, static_cast<std::uint16_t>(layout.numVertices));
    AppendU16(out, static_cast<std::uint16_t>(layout.numBlocks));
    AppendU16(out, static_cast<std::uint16_t>(layout.numLabels));
    AppendU32(out, layout.labelTableOffset);
    AppendZeros(out, 40);
    for (const TopologyModel::Edge& e : model.edges) {
        AppendZeros(out, 14);
        AppendU16(out, static_cast<std::uint16_t>(e.nodes.size()));
        AppendU16(out, e.label);
        AppendU16(out, e.next[0]);
        AppendU16(out, e.next[1]);
    }
    for (const TopologyModel::Vertex& v : model.vertices) {
        AppendZeros(out, 2);
        AppendF32(out, v.p.x);
        AppendF32(out, v.p.y);
        AppendU16(out, v.firstHalfEdge);
        AppendZeros(out, 4);
        AppendU16(out, v.label);
    }
    for (const TopologyModel::Block& b : model.blocks) {
        out.push_back(0);  // flags
        out.push_back(0);
        AppendU16(out, static_cast<std::uint16_t>(b.interior.size()));
        AppendU16(out, static_cast<std::uint16_t>(b.meshNext.size() / 2));
        AppendU16(out, b.boundaryCount);
        AppendU16(out, kNoReference);  // other block
        AppendU16(out, b.boundaryStart);
        AppendU16(out, b.label);
    }
    for (const TopologyModel::Edge& e : model.edges) {
        for (const TopologyModel::Point& p : e.nodes) {
            AppendF32(out, p.x);
            AppendF32(out, p.y);
        }
    }
    for (const TopologyModel::Block& b : model.blocks) {
        if (!b.Meshed()) continue;
        for (std::uint16_t next : b.meshNext) AppendU16(out, next);
        for (const TopologyModel::InteriorNode& n : b.interior) {
            AppendF32(out, n.p.x);
            AppendF32(out, n.p.y);
            AppendU16(out, n.outgoing);
        }
    }
    if (out.size() != layout.labelTableOffset) {
        throw std::logic_error("topology writer: label table offset does not match the layout");
    }
    for (const std::string& name : model.labelNames) {
        AppendU16(out, 0);  // flags
        for (const char c : name) out.push_back(static_cast<std::uint8_t>(c));
        AppendZeros(out, 16 - name.size());
    }
    return out;
}

void WriteTopologyModel(const TopologyModel& model, const std::string& path) {
    const std::vector<std::uint8_t> bytes = TopologyModelBytes(model);  // refuses first
    // A temporary beside the target, renamed over it when complete.
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "wb"), &std::fclose);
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
    if (std::fflush(file.get()) != 0) fail(errno);
    // mkstemp makes the file private; a model file is as readable as any other.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

}  // namespace modelgen
