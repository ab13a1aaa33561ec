#pragma once
// The five tables as text, in the converter's fixed line formats:
//   nodes "%14.5lg%14.5lg", triangles "%5d%5d%5d%8d", segments "%5d%5d%8d",
//   vertex labels "%5d%8d", label names "%s", each line ended by CR LF.
// Formatting uses std::to_chars, which gives the same digits as printf's %g
// without its per-call cost and independent of the locale.

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/MeshTables.h"
#include "converter/OutputSink.h"

namespace meshdump {

// Appends formatted text to a buffer and hands full chunks to a sink.
class TextWriter {
  public:
    using Sink = OutputSink;

    TextWriter(Sink sink, void* context, std::size_t chunkSize = 1 << 20);
    ~TextWriter() = default;

    // printf("%W.5lg", value) for the given width.
    void Real(double value, int width);
    // printf("%Wd", value).
    void Integer(std::int32_t value, int width);
    void Text(const char* text);
    void LineEnd();
    void Flush();

  private:
    void Reserve(std::size_t bytes);

    Sink sink_;
    void* context_;
    std::string buffer_;
    std::size_t used_ = 0;
};

void WriteMeshTables(const MeshTables& tables, TextWriter& out);

// Writes the tables to a file descriptor; throws std::system_error when the
// descriptor refuses the text.
void PrintMeshTables(const MeshTables& tables, int fd);

// The same text in a string (for tests and tools).
std::string FormatMeshTables(const MeshTables& tables);

}  // namespace meshdump
