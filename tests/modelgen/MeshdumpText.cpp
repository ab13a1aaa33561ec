/*
 * Reads the converter's text output in one forward pass and sorts its lines into tables. The
 * current table is a state that only moves forward: a line that does not fit it is tried at once
 * against the next shape, so one line can pass several empty tables and end as a name. Bad line
 * ends are noted as problems and the line is still parsed, so a caller must look at the problems
 * as well as the tables.
 */
#include "tests/modelgen/MeshdumpText.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace modelcheck {

namespace {

// A right-aligned field: blanks, then the value filling the rest.
std::string_view Trimmed(std::string_view field) {
    // A field of blanks only gives an empty view, which both number readers reject.
    std::size_t start = field.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view() : field.substr(start);
}

std::optional<std::int32_t> IntegerField(std::string_view field) {
    std::string_view text = Trimmed(field);
    std::int32_t value = 0;
    // from_chars does not skip leading blanks, so they are trimmed first. The number must also use
    // up the rest of the field: "  12" gives 12, while "12 " and "1.5" give nothing.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

std::optional<double> RealField(std::string_view field) {
    std::string_view text = Trimmed(field);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

// Integers in columns of the given widths filling the whole line.
template <std::size_t N>
std::optional<std::array<std::int32_t, N>> IntegerColumns(std::string_view line,
                                                          const std::array<int, N>& widths) {
    std::size_t total = 0;
    for (int w : widths) total += w;
    // The exact length tells the tables apart before a digit is read: 23 characters for a
    // triangle, 18 for a segment, 13 for a vertex label, against 28 for a node.
    if (line.size() != total) return {};
    std::array<std::int32_t, N> values{};
    std::size_t at = 0;
    for (std::size_t k = 0; k < N; ++k) {
        auto value = IntegerField(line.substr(at, widths[k]));
        if (!value) return {};
        values[k] = *value;
        at += widths[k];
    }
    return values;
}

}  // namespace

DumpTables ParseMeshdumpText(const std::string& text) {
    DumpTables tables;
    enum Table { kNodes, kTriangles, kSegments, kVertexLabels, kNames } table = kNodes;
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            tables.problems.push_back("line " + std::to_string(lineNumber) + " has no line end");
            end = text.size();
        } else if (end == start || text[end - 1] != '\r') {
            tables.problems.push_back("line " + std::to_string(lineNumber) +
                                      " does not end in CR LF");
        }
        // The CR is cut off only when there is one, so a line ending in a bare LF still keeps its
        // full text.
        std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        std::string_view line(text.data() + start, stop - start);
        // For a last line without a line end this is one past the text size, which ends the loop.
        start = end + 1;

        // Each table continues until a line of another shape; later tables
        // never give way to earlier ones.
        if (table == kNodes) {
            auto x = line.size() == 28 ? RealField(line.substr(0, 14)) : std::nullopt;
            auto y = line.size() == 28 ? RealField(line.substr(14, 14)) : std::nullopt;
            if (x && y) {
                tables.nodes.push_back({*x, *y});
                continue;
            }
            // No continue here: the line that ended the nodes may be the first triangle, so it
            // drops through to the next test.
            table = kTriangles;
        }
        if (table == kTriangles) {
            if (auto row = IntegerColumns<4>(line, {5, 5, 5, 8})) {
                tables.triangles.push_back(*row);
                continue;
            }
            table = kSegments;
        }
        if (table == kSegments) {
            if (auto row = IntegerColumns<3>(line, {5, 5, 8})) {
                tables.segments.push_back(*row);
                continue;
            }
            table = kVertexLabels;
        }
        if (table == kVertexLabels) {
            if (auto row = IntegerColumns<2>(line, {5, 8})) {
                tables.vertexLabels.push_back(*row);
                continue;
            }
            table = kNames;
        }
        // Once here the state stays, so a later name that looks like a row of numbers is still
        // kept as a name, blanks included.
        tables.names.emplace_back(line);
    }
    return tables;
}

}  // namespace modelcheck
