/*
 * Turns the mesh tables into the entities, bounding boxes, oriented segments and physical groups
 * that both gmsh writers work from. CollectExportGroups makes one pass per table, checking each
 * row before its numbers are used as indices, and fills the label-to-tag arrays that later decide
 * which groups exist. Segments are oriented only after those checks, because OrientSegments
 * indexes by node without testing. Names take a separate path: the label's bytes are decoded to
 * UTF-8 first and have unsafe characters replaced afterwards.
 */
#include "converter/ExportGroups.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace meshdump {

namespace {

// Label numbers run from 0 to 65535, so arrays of this size can be indexed directly by any label
// that passed CheckLabel.
constexpr int kLabelSlots = 65536;

// Windows-1251 from 0x80 to 0xBF; 0xC0 .. 0xFF are U+0410 .. U+044F. The one
// byte without a character (0x98) becomes the replacement character.
constexpr std::uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Decodes each character in full rather than only matching bit patterns, so overlong forms,
// surrogates and values past U+10FFFF are rejected too. Empty text counts as valid.
bool IsValidUtf8(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size()) {
        auto byte = static_cast<unsigned char>(text[k]);
        int length = byte < 0x80           ? 1
                     : (byte >> 5) == 0x6  ? 2
                     : (byte >> 4) == 0xE  ? 3
                     : (byte >> 3) == 0x1E ? 4
                                           : 0;
        // Length 0 means a stray continuation byte or an impossible lead byte; the second test
        // catches a character cut off by the end of the text and keeps the loop below in bounds.
        if (length == 0 || k + length > text.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For D0 90 this gives 0x10, and the loop then makes 0x410.
        std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (int j = 1; j < length; ++j) {
            auto more = static_cast<unsigned char>(text[k + j]);
            if ((more & 0xC0) != 0x80) return false;
            code = (code << 6) | (more & 0x3F);
        }
        // Smallest code that needs each length; anything below it is an overlong form, such as C0
        // 80, which decodes to 0.
        static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        k += length;
    }
    return true;
}

// Writes at most three bytes, so code must not exceed 0xFFFF; every Windows-1251 character fits.
// For example, 0x0410 becomes D0 90 and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void CheckLabel(std::int32_t label, const char* table, std::int32_t row) {
    if (label < 0 || label >= kLabelSlots)
        throw std::runtime_error(std::string("label ") + std::to_string(label) + " of " + table +
                                 " row " + std::to_string(row) + " is out of range");
}

void CheckNode(const MeshTables& tables, std::int32_t node, const char* table, std::int32_t row) {
    if (node < 0 || node >= tables.numNodes)
        throw std::runtime_error(std::string("node ") + std::to_string(node) + " of " + table +
                                 " row " + std::to_string(row) + " is outside the node table");
}

// The first node has to replace the box: growing a zeroed box would pull the origin into it, so
// nodes at x = 5 and 7 would give a minimum of 0.
void Include(BoundingBox& box, const MeshNode& node, bool first) {
    if (first) {
        box = {{node.x, node.y}, {node.x, node.y}};
        return;
    }
    box.min[0] = std::min(box.min[0], node.x);
    box.min[1] = std::min(box.min[1], node.y);
    box.max[0] = std::max(box.max[0], node.x);
    box.max[1] = std::max(box.max[1], node.y);
}

// Adds the element's nodes to the entity of its label, creating the entity
// at the label's first appearance.
template <std::size_t Corners>
void AddElement(const MeshTables& tables, const std::int32_t (&nodes)[Corners], std::int32_t label,
                int dimension, std::vector<ExportEntity>& entities, std::vector<int>& ofLabel) {
    // A reference into the label array, so assigning it below records the new entity's tag. 0
    // means no entity yet, which is why tags start at 1 and tag - 1 is the index.
    int& tag = ofLabel[static_cast<std::size_t>(label)];
    if (tag == 0) {
        entities.push_back({dimension, static_cast<int>(entities.size()) + 1, label, {}, 0});
        tag = entities.back().tag;
    }
    ExportEntity& entity = entities[static_cast<std::size_t>(tag - 1)];
    for (std::size_t c = 0; c < Corners; ++c)
        Include(entity.box, tables.nodes[nodes[c]], entity.elements == 0 && c == 0);
    ++entity.elements;
}

}  // namespace

std::string ExportNameFromBytes(std::string_view raw) {
    std::string name;
    // The whole name is read one way or the other, never mixed. CF EE fails as UTF-8 because EE is
    // no continuation byte, so it becomes U+041F U+043E.
    if (IsValidUtf8(raw)) {
        name.assign(raw);
    } else {
        for (char c : raw) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80)
                name += c;
            else if (byte < 0xC0)
                AppendUtf8(name, kCp1251High[byte - 0x80]);
            else
                AppendUtf8(name, 0x0410 + (byte - 0xC0));
        }
    }
    std::string safe;
    for (std::size_t k = 0; k < name.size(); ++k) {
        auto byte = static_cast<unsigned char>(name[k]);
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. All three bytes give a single '_',
        // hence the extra step of 2 on top of the loop's own.
        bool nonCharacter = byte == 0xEF && k + 2 < name.size() && name[k + 1] == '\xBF' &&
                            (name[k + 2] == '\xBE' || name[k + 2] == '\xBF');
        if (nonCharacter) {
            // Comparing single bytes is enough for the other replacements, since every byte of a
            // multi-byte UTF-8 character is 0x80 or above.
            safe += '_';
            k += 2;
        } else if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
            safe += '_';
        } else {
            safe += name[k];
        }
    }
    return safe;
}

std::string ExportName(const MeshTables& tables, int label) {
    if (label < 0 || label >= tables.numLabelNames) return "";
    const char* text = tables.labelNames[label].text;
    // The length is bounded by the slot size, so a name that fills its slot with no terminating
    // zero is still read correctly.
    return ExportNameFromBytes(std::string_view(text, strnlen(text, sizeof(LabelName::text))));
}

std::vector<MeshSegment> OrientSegments(const MeshTables& tables) {
    std::vector<MeshSegment> segments(tables.segments.get(),
                                      tables.segments.get() + tables.numSegments);
    if (segments.empty()) return segments;
    // Triangles on the left and on the right of each segment's line, from
    // the lower to the higher node number. Only triangle sides whose two
    // nodes both lie on segments are looked up.
    struct Sides {
        std::int64_t left = 0;
        std::int64_t right = 0;
    };
    // Puts the lower node in the upper 32 bits, so both directions of a side share one key: 7-3
    // and 3-7 both give 3 << 32 | 7.
    auto key = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint64_t>(std::min(a, b)) << 32 |
               static_cast<std::uint32_t>(std::max(a, b));
    };
    std::unordered_map<std::uint64_t, Sides> sides;
    std::vector<bool> onSegment(static_cast<std::size_t>(tables.numNodes), false);
    for (const MeshSegment& segment : segments) {
        sides.emplace(key(segment.nodes[0], segment.nodes[1]), Sides{});
        onSegment[static_cast<std::size_t>(segment.nodes[0])] = true;
        onSegment[static_cast<std::size_t>(segment.nodes[1])] = true;
    }
    for (std::int32_t t = 0; t < tables.numTriangles; ++t) {
        const std::int32_t* corner = tables.triangles[t].nodes;
        for (int c = 0; c < 3; ++c) {
            std::int32_t a = corner[c], b = corner[(c + 1) % 3], third = corner[(c + 2) % 3];
            // Cheap filter that spares most interior sides the hash lookup. Two nodes can pass it
            // without a segment joining them, so the lookup may still miss.
            if (!onSegment[static_cast<std::size_t>(a)] || !onSegment[static_cast<std::size_t>(b)])
                continue;
            auto found = sides.find(key(a, b));
            if (found == sides.end()) continue;
            const MeshNode& p = tables.nodes[std::min(a, b)];
            const MeshNode& q = tables.nodes[std::max(a, b)];
            const MeshNode& r = tables.nodes[third];
            // Positive when the third corner lies left of the line from p to q: with p (0,0), q
            // (1,0) and r (0,1) it is 1. A triangle of zero area counts for neither side.
            double cross = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
            if (cross > 0) ++found->second.left;
            if (cross < 0) ++found->second.right;
        }
    }
    for (MeshSegment& segment : segments) {
        const Sides& at = sides[key(segment.nodes[0], segment.nodes[1])];
        bool ascending = segment.nodes[0] < segment.nodes[1];
        // The counts refer to the ascending direction, so they trade places for a segment stored
        // from the higher node to the lower. A segment 7-3 with a triangle only to the left of 3-7
        // gets left 0 and right 1, and is turned into 3-7.
        std::int64_t left = ascending ? at.left : at.right;
        std::int64_t right = ascending ? at.right : at.left;
        // Segments with triangles on both sides, or on none, keep their direction.
        if (left == 0 && right > 0) std::swap(segment.nodes[0], segment.nodes[1]);
    }
    return segments;
}

// Must use the same test as the writer of the names section, which prints this count ahead of the
// named groups it lists.
std::size_t ExportGroups::NamedGroups() const {
    return static_cast<std::size_t>(std::count_if(
        groups.begin(), groups.end(), [](const PhysicalGroup& g) { return !g.name.empty(); }));
}

ExportGroups CollectExportGroups(const MeshTables& tables) {
    ExportGroups result;
    result.surfaceOfLabel.assign(kLabelSlots, 0);
    result.curveOfLabel.assign(kLabelSlots, 0);
    std::vector<bool> pointLabels(kLabelSlots, false);

    for (std::int32_t i = 0; i < tables.numTriangles; ++i) {
        const MeshTriangle& row = tables.triangles[i];
        for (std::int32_t node : row.nodes) CheckNode(tables, node, "triangle", i);
        CheckLabel(row.label, "triangle", i);
        AddElement(tables, row.nodes, row.label, 2, result.surfaces, result.surfaceOfLabel);
    }
    for (std::int32_t i = 0; i < tables.numSegments; ++i) {
        const MeshSegment& row = tables.segments[i];
        // Node and label checks come before AddElement, which indexes the node table and the label
        // array with them, and before OrientSegments below.
        for (std::int32_t node : row.nodes) CheckNode(tables, node, "segment", i);
        CheckLabel(row.label, "segment", i);
        AddElement(tables, row.nodes, row.label, 1, result.curves, result.curveOfLabel);
    }
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        const MeshVertexLabel& row = tables.vertexLabels[i];
        CheckNode(tables, row.node, "vertex label", i);
        CheckLabel(row.label, "vertex label", i);
        const MeshNode& node = tables.nodes[row.node];
        // Each row gets its own point entity, even when a label or node repeats; pointLabels then
        // merges equal labels into one group.
        result.points.push_back({0, i + 1, row.label, {{node.x, node.y}, {node.x, node.y}}, 1});
        pointLabels[static_cast<std::size_t>(row.label)] = true;
    }
    // Tag 1 cannot clash here, because no surface entity exists.
    if (result.surfaces.empty() && tables.numNodes > 0) result.nodeSurface = 1;
    result.segments = OrientSegments(tables);

    // Scanning labels upwards gives each group once and in label order, whatever the table order;
    // the calls below set the order of dimensions.
    auto addGroups = [&](int dimension, auto used) {
        for (int label = 0; label < kLabelSlots; ++label)
            if (used(label)) result.groups.push_back({dimension, label, ExportName(tables, label)});
    };
    addGroups(2, [&](int label) { return result.surfaceOfLabel[label] != 0; });
    addGroups(1, [&](int label) { return result.curveOfLabel[label] != 0; });
    addGroups(0, [&](int label) { return static_cast<bool>(pointLabels[label]); });
    return result;
}

}  // namespace meshdump
