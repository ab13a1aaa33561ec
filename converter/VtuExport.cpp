/*
 * Writes the mesh in two passes over the same list of arrays: first an XML head that states where
 * each array will start, then the arrays themselves as base64. The starts are computed from the
 * array sizes before any data exists, so the head and the data must name the arrays in the same
 * order and with the same sizes. Data flows from a fill function into a staging buffer, through
 * the base64 encoder and into the writer. A last check compares the length written with the length
 * promised.
 */
#include "converter/VtuExport.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/ExportGroups.h"

namespace meshdump {

namespace {

constexpr std::uint8_t kVtkVertex = 1;
constexpr std::uint8_t kVtkLine = 3;
constexpr std::uint8_t kVtkTriangle = 5;

// The result goes between double quotes, so an apostrophe can stay as it is. Working character by
// character keeps the ampersands of the replacements from being escaped again.
std::string XmlAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Values are added in pairs, so half the size of the list is the number of tuples.
struct NamedArray {
    std::string name;
    std::vector<std::int32_t> values;  // label, dimension, label, dimension ...
};

// Groups that share a name are merged into one array, in order of first appearance, and unnamed
// groups are left out. Label 3 of dimension 1 and label 5 of dimension 2, both named "wall", give
// one array "wall" with 3, 1, 5, 2.
std::vector<NamedArray> FieldArrays(const ExportGroups& groups) {
    std::vector<NamedArray> arrays;
    for (const PhysicalGroup& group : groups.groups) {
        if (group.name.empty()) continue;
        NamedArray* array = nullptr;
        for (NamedArray& candidate : arrays)
            if (candidate.name == group.name) array = &candidate;
        // Growing the vector can move its elements, so the pointer is looked up afresh for each
        // group and not kept.
        if (array == nullptr) array = &arrays.emplace_back(NamedArray{group.name, {}});
        array->values.push_back(group.label);
        array->values.push_back(group.dimension);
    }
    return arrays;
}

// Base64 of one array (its UInt64 byte count, then its bytes), written as the
// bytes arrive; Finish() adds the padding.
class Base64Array {
  public:
    explicit Base64Array(OutputWriter& out) : out_(out) {}

    // Takes the size without the 8-byte count and adds it here. The sum is rounded up to whole
    // triples of 4 characters: 4 bytes of data make 12 with the count, so 14 / 3 = 4 triples and
    // 16 characters.
    static std::uint64_t EncodedSize(std::uint64_t bytes) { return (8 + bytes + 2) / 3 * 4; }

    // Pieces of any size can be passed, since up to two bytes wait in triple_ for the next call.
    // The 8-byte count, for instance, leaves two bytes waiting, and the first data byte completes
    // their triple. Padding between pieces would break the array into separate base64 runs.
    void Put(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (pending_ > 0 && pending_ < 3 && size > 0) {
            triple_[pending_++] = *bytes++;
            --size;
        }
        if (pending_ == 3) {
            Encode(triple_, 1);
            pending_ = 0;
        }
        std::size_t triples = size / 3;
        // A triple becomes 4 characters, so this many fit one claim of the writer's chunk size.
        // The chunk must hold at least 4 characters, or the loop below would not advance.
        const std::size_t perClaim = out_.ChunkSize() / 4;
        for (std::size_t done = 0; done < triples;) {
            std::size_t now = std::min(perClaim, triples - done);
            Encode(bytes + 3 * done, now);
            done += now;
        }
        bytes += 3 * triples;
        size -= 3 * triples;
        // Bytes can be left here only when nothing is pending, so these one or two start a new
        // triple.
        for (; size > 0; --size) triple_[pending_++] = *bytes++;
    }

    // Call once, after the last Put. One waiting byte gives two digits and two padding signs, two
    // bytes give three digits and one. A single byte 77 becomes 77 * 65536, whose top six bits are
    // 19 and next six 16, hence "TQ==".
    void Finish() {
        if (pending_ == 0) return;
        static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned value = triple_[0] << 16 | (pending_ > 1 ? triple_[1] << 8 : 0);
        char* place = out_.Claim(4);
        place[0] = kDigits[value >> 18];
        place[1] = kDigits[(value >> 12) & 63];
        place[2] = pending_ > 1 ? kDigits[(value >> 6) & 63] : '=';
        place[3] = '=';
        out_.Commit(4);
        pending_ = 0;
    }

  private:
    // Three bytes form a 24-bit number that is cut into four 6-bit digits; the top digit needs no
    // mask because nothing lies above it. The caller keeps the claim within one chunk.
    void Encode(const unsigned char* bytes, std::size_t triples) {
        static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        char* place = out_.Claim(4 * triples);
        for (std::size_t t = 0; t < triples; ++t, bytes += 3, place += 4) {
            unsigned value = bytes[0] << 16 | bytes[1] << 8 | bytes[2];
            place[0] = kDigits[value >> 18];
            place[1] = kDigits[(value >> 12) & 63];
            place[2] = kDigits[(value >> 6) & 63];
            place[3] = kDigits[value & 63];
        }
        out_.Commit(4 * triples);
    }

    OutputWriter& out_;
    // Bytes still waiting here are lost if Finish() is not called, as no destructor writes them.
    unsigned char triple_[3] = {};
    int pending_ = 0;
};

// Encodes `count` items of `width` bytes each, filled by fill(i, place) into
// a staging buffer.
template <typename Fill>
void PutItems(Base64Array& array, std::int64_t count, std::size_t width, Fill fill) {
    // 49152 bytes, a multiple of the item widths used here (1, 4, 8, 12 and 24) and of 3. A full
    // batch therefore leaves the number of waiting bytes unchanged. An item wider than the buffer
    // would make perBatch zero.
    constexpr std::size_t kStaging = 3 << 14;
    char staging[kStaging];
    const std::int64_t perBatch = static_cast<std::int64_t>(kStaging / width);
    for (std::int64_t first = 0; first < count; first += perBatch) {
        std::int64_t last = std::min(count, first + perBatch);
        char* place = staging;
        for (std::int64_t i = first; i < last; ++i, place += width) fill(i, place);
        array.Put(staging, static_cast<std::size_t>(place - staging));
    }
}

// One whole array: the byte count, the items, the padding.
template <typename Fill>
void AppendArray(OutputWriter& out, std::int64_t count, std::size_t width, Fill fill) {
    Base64Array array(out);
    // The count is that of the raw bytes, not of the base64 characters, and goes through the same
    // encoder so that no padding separates it from the items.
    std::uint64_t bytes = static_cast<std::uint64_t>(count) * width;
    array.Put(&bytes, sizeof bytes);
    PutItems(array, count, width, fill);
    array.Finish();
}

// The type of value decides how many bytes are written, so it must match the width given for the
// array. Copying avoids any demand on the alignment of place.
template <typename T>
void Put(char* place, T value) {
    std::memcpy(place, &value, sizeof value);
}

}  // namespace

void WriteVtu(const MeshTables& tables, const NodeField* field, OutputWriter& out) {
    ExportGroups groups = CollectExportGroups(tables);
    std::vector<NamedArray> fieldArrays = FieldArrays(groups);
    const std::int64_t triangles = tables.numTriangles;
    const std::int64_t segments = tables.numSegments;
    const std::int64_t vertices = tables.numVertexLabels;
    const std::int64_t cells = triangles + segments + vertices;
    // Two triangles, three segments and one vertex give 6 + 6 + 1 = 13 entries. This is also the
    // last and largest value in the offsets array, hence the limit below.
    const std::int64_t corners = 3 * triangles + 2 * segments + vertices;
    if (corners > INT32_MAX) throw std::runtime_error("too many cells for 32-bit offsets");
    // Both checks come before the first output, so a mismatch leaves the writer untouched.
    if (field != nullptr &&
        (field->temperature.size() != static_cast<std::size_t>(tables.numNodes) ||
         field->flux.size() != 2 * field->temperature.size()))
        throw std::logic_error("the field does not match the node table");
    const std::string temperatureName(kTemperatureName), fluxName(kHeatFluxName);

    // Offsets of the arrays in the appended text.
    std::uint64_t offset = 0;
    // Returns the start of the next array and moves past it, so it must be called once per array,
    // in the order of writing. With no named groups and 10 nodes, Points starts at 0 and its 120
    // bytes take 172 characters, so connectivity starts at 172.
    auto next = [&offset](std::uint64_t bytes) {
        std::uint64_t here = offset;
        offset += Base64Array::EncodedSize(bytes);
        return std::to_string(here);
    };
    // The name is inserted as given, so a caller with free text must escape it first.
    auto dataArray = [](const char* type, const std::string& name, int components,
                        const std::string& at, const std::string& extra = "") {
        return "<DataArray type=\"" + std::string(type) + "\" Name=\"" + name + "\"" +
               (components == 1 ? ""
                                : " NumberOfComponents=\"" + std::to_string(components) + "\"") +
               extra + " format=\"appended\" offset=\"" + at + "\"/>\n";
    };

    std::string head = "<?xml version=\"1.0\"?>\n";
    head += "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"";
    head += std::endian::native == std::endian::little ? "LittleEndian" : "BigEndian";
    head += "\" header_type=\"UInt64\">\n<UnstructuredGrid>\n";
    if (!fieldArrays.empty()) {
        head += "<FieldData>\n";
        for (const NamedArray& array : fieldArrays) {
            // Field data belongs to neither points nor cells, so its length has to be stated.
            std::size_t tuples = array.values.size() / 2;
            head += dataArray("Int32", XmlAttribute(array.name), 2, next(array.values.size() * 4),
                              " NumberOfTuples=\"" + std::to_string(tuples) + "\"");
        }
        head += "</FieldData>\n";
    }
    head += "<Piece NumberOfPoints=\"" + std::to_string(tables.numNodes) + "\" NumberOfCells=\"" +
            std::to_string(cells) + "\">\n";
    // Three floats make 12 bytes. Widening before the product matters: in 32 bits it would
    // overflow from 178956971 nodes on.
    head += "<Points>\n" +
            dataArray("Float32", "Points", 3, next(std::uint64_t(tables.numNodes) * 12)) +
            "</Points>\n";
    head += "<Cells>\n";
    head += dataArray("Int32", "connectivity", 1, next(std::uint64_t(corners) * 4));
    head += dataArray("Int32", "offsets", 1, next(std::uint64_t(cells) * 4));
    head += dataArray("UInt8", "types", 1, next(std::uint64_t(cells)));
    head += "</Cells>\n";
    if (field != nullptr) {
        head += "<PointData Scalars=\"" + temperatureName + "\" Vectors=\"" + fluxName + "\">\n";
        head += dataArray("Float64", temperatureName, 1, next(std::uint64_t(tables.numNodes) * 8));
        head += dataArray("Float64", fluxName, 3, next(std::uint64_t(tables.numNodes) * 24));
        head += "</PointData>\n";
    }
    head += "<CellData Scalars=\"label\">\n";
    head += dataArray("Int32", "label", 1, next(std::uint64_t(cells) * 4));
    // Offsets count from the character after the underscore, so nothing may be put between it and
    // the first array.
    head += "</CellData>\n</Piece>\n</UnstructuredGrid>\n<AppendedData encoding=\"base64\">\n_";
    out.Text(head);
    const std::uint64_t start = out.Position();

    for (const NamedArray& array : fieldArrays) {
        AppendArray(out, static_cast<std::int64_t>(array.values.size()), 4,
                    [&](std::int64_t i, char* place) { Put(place, array.values[i]); });
    }
    AppendArray(out, tables.numNodes, 12, [&](std::int64_t i, char* place) {
        // The nodes were widened from single precision, so this is exact.
        Put(place, static_cast<float>(tables.nodes[i].x));
        Put(place + 4, static_cast<float>(tables.nodes[i].y));
        Put(place + 8, 0.0f);
    });
    {
        // One array drawn from three sources with different item widths, so a single encoder runs
        // through all of them and is finished once.
        Base64Array connectivity(out);
        std::uint64_t bytes = static_cast<std::uint64_t>(corners) * 4;
        connectivity.Put(&bytes, sizeof bytes);
        PutItems(connectivity, triangles, 12, [&](std::int64_t i, char* place) {
            std::memcpy(place, tables.triangles[i].nodes, 12);
        });
        // The node pairs come from the groups but the labels below from the table, so entry i must
        // be the same segment in both.
        PutItems(connectivity, segments, 8, [&](std::int64_t i, char* place) {
            std::memcpy(place, groups.segments[static_cast<std::size_t>(i)].nodes, 8);
        });
        PutItems(connectivity, vertices, 4,
                 [&](std::int64_t i, char* place) { Put(place, tables.vertexLabels[i].node); });
        connectivity.Finish();
    }
    AppendArray(out, cells, 4, [&](std::int64_t i, char* place) {
        // The end of cell i in the connectivity, exclusive. With two triangles, three segments and
        // one vertex the ends are 3, 6, 8, 10, 12 and 13; the last is 13 - (6 - 5 - 1).
        std::int64_t end = i < triangles              ? 3 * (i + 1)
                           : i < triangles + segments ? 3 * triangles + 2 * (i - triangles + 1)
                                                      : corners - (cells - i - 1);
        Put(place, static_cast<std::int32_t>(end));
    });
    AppendArray(out, cells, 1, [&](std::int64_t i, char* place) {
        *place = static_cast<char>(i < triangles              ? kVtkTriangle
                                   : i < triangles + segments ? kVtkLine
                                                              : kVtkVertex);
    });
    if (field != nullptr) {
        AppendArray(out, tables.numNodes, 8,
                    [&](std::int64_t i, char* place) { Put(place, field->temperature[i]); });
        // The field holds two flux components per node, so node 4 reads entries 8 and 9, while a
        // VTK vector needs a third.
        AppendArray(out, tables.numNodes, 24, [&](std::int64_t i, char* place) {
            Put(place, field->flux[2 * i]);
            Put(place + 8, field->flux[2 * i + 1]);
            Put(place + 16, 0.0);
        });
    }
    AppendArray(out, cells, 4, [&](std::int64_t i, char* place) {
        // Cell numbers run on across the tables, so the earlier tables' sizes are subtracted: in
        // the example above, cell 4 is segment row 2.
        std::int32_t label = i < triangles ? tables.triangles[i].label
                             : i < triangles + segments
                                 ? tables.segments[i - triangles].label
                                 : tables.vertexLabels[i - triangles - segments].label;
        Put(place, label);
    });
    // Catches an array that was left out or has the wrong size, but not two arrays written in
    // swapped order.
    if (out.Position() - start != offset)
        throw std::logic_error("the appended data does not match its offsets");
    out.Text("\n</AppendedData>\n</VTKFile>\n");
    out.Flush();
}

}  // namespace meshdump
