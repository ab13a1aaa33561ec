#include "converter/TextOutput.h"

#include <charconv>
#include <cstring>

namespace meshdump {

namespace {
constexpr std::size_t kLongestField = 64;
}

TextWriter::TextWriter(Sink sink, void* context, std::size_t chunkSize)
    : sink_(sink), context_(context), buffer_(chunkSize + kLongestField, '\0') {}

void TextWriter::Reserve(std::size_t bytes) {
    if (used_ + bytes > buffer_.size()) Flush();
}

void TextWriter::Flush() {
    if (used_ == 0) return;
    sink_(context_, buffer_.data(), used_);
    used_ = 0;
}

// Right-aligns the text that to_chars wrote at the end of the field.
static std::size_t Pad(char* field, std::size_t length, int width) {
    if (length >= static_cast<std::size_t>(width)) return length;
    std::size_t pad = static_cast<std::size_t>(width) - length;
    std::memmove(field + pad, field, length);
    std::memset(field, ' ', pad);
    return static_cast<std::size_t>(width);
}

void TextWriter::Real(double value, int width) {
    Reserve(kLongestField);
    char* field = buffer_.data() + used_;
    auto result = std::to_chars(field, field + kLongestField, value, std::chars_format::general, 5);
    used_ += Pad(field, static_cast<std::size_t>(result.ptr - field), width);
}

void TextWriter::Integer(std::int32_t value, int width) {
    Reserve(kLongestField);
    char* field = buffer_.data() + used_;
    auto result = std::to_chars(field, field + kLongestField, value);
    used_ += Pad(field, static_cast<std::size_t>(result.ptr - field), width);
}

void TextWriter::Text(const char* text) {
    std::size_t length = std::strlen(text);
    Reserve(length);
    if (length > buffer_.size()) {
        Flush();
        sink_(context_, text, length);
        return;
    }
    std::memcpy(buffer_.data() + used_, text, length);
    used_ += length;
}

void TextWriter::LineEnd() {
    Reserve(2);
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
}

void WriteMeshTables(const MeshTables& tables, TextWriter& out) {
    for (std::int32_t i = 0; i < tables.numNodes; ++i) {
        out.Real(tables.nodes[i].x, 14);
        out.Real(tables.nodes[i].y, 14);
        out.LineEnd();
    }
    for (std::int32_t i = 0; i < tables.numTriangles; ++i) {
        const MeshTriangle& row = tables.triangles[i];
        out.Integer(row.nodes[0], 5);
        out.Integer(row.nodes[1], 5);
        out.Integer(row.nodes[2], 5);
        out.Integer(row.label, 8);
        out.LineEnd();
    }
    for (std::int32_t i = 0; i < tables.numSegments; ++i) {
        const MeshSegment& row = tables.segments[i];
        out.Integer(row.nodes[0], 5);
        out.Integer(row.nodes[1], 5);
        out.Integer(row.label, 8);
        out.LineEnd();
    }
    for (std::int32_t i = 0; i < tables.numVertexLabels; ++i) {
        out.Integer(tables.vertexLabels[i].node, 5);
        out.Integer(tables.vertexLabels[i].label, 8);
        out.LineEnd();
    }
    for (std::int32_t i = 0; i < tables.numLabelNames; ++i) {
        out.Text(tables.labelNames[i].text);
        out.LineEnd();
    }
    out.Flush();
}

void PrintMeshTables(const MeshTables& tables, int fd) {
    DescriptorSink sink{fd, "standard output"};
    TextWriter writer(DescriptorSink::Write, &sink);
    WriteMeshTables(tables, writer);
}

std::string FormatMeshTables(const MeshTables& tables) {
    std::string text;
    TextWriter writer(AppendToString, &text, 1 << 16);
    WriteMeshTables(tables, writer);
    return text;
}

}  // namespace meshdump
