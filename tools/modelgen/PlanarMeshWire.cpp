/*
 * Turns a PlanarMesh into one string of raw bytes and back. Both directions walk the same fields
 * in the same order: a magic number, nodes, points, curves, surfaces and label names, each list
 * led by its count, so a change to one side must be made to the other. Writer appends to a string
 * that Take moves out; Reader keeps a position in the caller's bytes and throws a ShapeError
 * through Bad. Values go out in the host's byte order and type sizes, so both ends must agree on
 * them.
 */
#include "tools/modelgen/PlanarMeshWire.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace modelgen {

namespace {

class Writer {
  public:
    template <typename T>
    void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // Counts take 8 bytes on the wire whatever the width of size_t.
    void PutCount(std::size_t n) { Put(static_cast<std::uint64_t>(n)); }
    void PutBytes(const void* data, std::size_t size) {
        if (size > 0) out_.append(static_cast<const char*>(data), size);
    }
    std::string Take() { return std::move(out_); }

  private:
    std::string out_;
};

class Reader {
  public:
    Reader(std::string_view bytes, const std::string& what) : in_(bytes), what_(what) {}

    template <typename T>
    T Get() {
        T value{};
        Need(sizeof value);
        std::memcpy(&value, in_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // A count of items of `itemSize` bytes each that the rest must hold.
    std::size_t GetCount(std::size_t itemSize) {
        const auto n = Get<std::uint64_t>();
        // Dividing the rest avoids the overflow that n * itemSize could meet: with 10 bytes left
        // and items of 4, a count of 3 is refused because 10 / 4 is 2.
        if (itemSize > 0 && n > (in_.size() - at_) / itemSize) Bad();
        return static_cast<std::size_t>(n);
    }
    void GetBytes(void* data, std::size_t size) {
        Need(size);
        if (size == 0) return;  // an empty vector's data() may be null
        std::memcpy(data, in_.data() + at_, size);
        at_ += size;
    }
    bool AtEnd() const { return at_ == in_.size(); }
    [[noreturn]] void Bad() const { throw ShapeError("a damaged mesh came back from " + what_); }

  private:
    void Need(std::size_t size) const {
        // at_ stays at or below in_.size(), so this subtraction cannot wrap, while at_ + size
        // could.
        if (size > in_.size() - at_) Bad();
    }
    std::string_view in_;
    std::size_t at_ = 0;
    // Held by reference, so the string must outlive the reader.
    const std::string& what_;
};

constexpr std::uint32_t kMagic = 0x4D504C31;  // "MPL1"

}  // namespace

std::string EncodePlanarMesh(const PlanarMesh& mesh) {
    Writer w;
    w.Put(kMagic);
    w.PutCount(mesh.nodes.size());
    w.PutBytes(mesh.nodes.data(), mesh.nodes.size() * sizeof(PlanarMesh::Node));
    w.PutCount(mesh.points.size());
    for (const PlanarMesh::Point& p : mesh.points) {
        w.Put(p.tag);
        w.Put(p.node);
        w.Put(p.label);
    }
    w.PutCount(mesh.curves.size());
    for (const PlanarMesh::Curve& c : mesh.curves) {
        w.Put(c.tag);
        w.Put(c.label);
        w.PutCount(c.nodes.size());
        w.PutBytes(c.nodes.data(), c.nodes.size() * sizeof(int));
    }
    w.PutCount(mesh.surfaces.size());
    for (const PlanarMesh::Surface& s : mesh.surfaces) {
        w.Put(s.tag);
        w.Put(s.label);
        w.PutCount(s.triangles.size());
        w.PutBytes(s.triangles.data(), s.triangles.size() * sizeof(std::array<int, 3>));
    }
    w.PutCount(mesh.labelNames.size());
    for (const std::string& name : mesh.labelNames) {
        w.PutCount(name.size());
        w.PutBytes(name.data(), name.size());
    }
    return w.Take();
}

PlanarMesh DecodePlanarMesh(std::string_view bytes, const std::string& what) {
    Reader r(bytes, what);
    if (r.Get<std::uint32_t>() != kMagic) r.Bad();
    PlanarMesh mesh;
    mesh.nodes.resize(r.GetCount(sizeof(PlanarMesh::Node)));
    r.GetBytes(mesh.nodes.data(), mesh.nodes.size() * sizeof(PlanarMesh::Node));
    const auto nodes = static_cast<long long>(mesh.nodes.size());
    auto checkNode = [&](int n) {
        if (n < 0 || n >= nodes) r.Bad();
    };
    // Points are written field by field, without padding: 10 bytes each where int has 4.
    mesh.points.resize(r.GetCount(2 * sizeof(int) + sizeof(std::uint16_t)));
    for (PlanarMesh::Point& p : mesh.points) {
        p.tag = r.Get<int>();
        p.node = r.Get<int>();
        p.label = r.Get<std::uint16_t>();
        checkNode(p.node);
    }
    // The least a curve takes is its tag, label and 8-byte node count. That bounds the resize by
    // the length of the message before any of the curves is read.
    mesh.curves.resize(r.GetCount(sizeof(int) + sizeof(std::uint16_t) + 8));
    for (PlanarMesh::Curve& c : mesh.curves) {
        c.tag = r.Get<int>();
        c.label = r.Get<std::uint16_t>();
        c.nodes.resize(r.GetCount(sizeof(int)));
        r.GetBytes(c.nodes.data(), c.nodes.size() * sizeof(int));
        for (int n : c.nodes) checkNode(n);
    }
    mesh.surfaces.resize(r.GetCount(sizeof(int) + sizeof(std::uint16_t) + 8));
    for (PlanarMesh::Surface& s : mesh.surfaces) {
        s.tag = r.Get<int>();
        s.label = r.Get<std::uint16_t>();
        s.triangles.resize(r.GetCount(sizeof(std::array<int, 3>)));
        r.GetBytes(s.triangles.data(), s.triangles.size() * sizeof(std::array<int, 3>));
        for (const auto& t : s.triangles) {
            for (int n : t) checkNode(n);
        }
    }
    mesh.labelNames.resize(r.GetCount(8));
    for (std::string& name : mesh.labelNames) {
        name.resize(r.GetCount(1));
        r.GetBytes(name.data(), name.size());
    }
    // The names come last in the message, so labels can be checked only here; kNoLabel needs no
    // name.
    const auto labels = mesh.labelNames.size();
    auto checkLabel = [&](std::uint16_t label) {
        if (label != kNoLabel && label >= labels) r.Bad();
    };
    for (const auto& p : mesh.points) checkLabel(p.label);
    for (const auto& c : mesh.curves) checkLabel(c.label);
    for (const auto& s : mesh.surfaces) checkLabel(s.label);
    // Bytes left over count as damage too.
    if (!r.AtEnd()) r.Bad();
    return mesh;
}

}  // namespace modelgen
