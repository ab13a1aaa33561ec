#pragma once
// What Meshdump can write, one entry per format: the name --format takes (in
// any case), the line --help shows, the file extension that chooses it when
// --output is given without --format, whether it carries --values, and the
// writer. The option parser, the help text and Meshdump's dispatch all read
// this one table, so a new format is one entry here and its writer.

#include <span>
#include <string>
#include <string_view>

#include "converter/MeshTables.h"
#include "converter/NodeField.h"
#include "converter/OutputWriter.h"

namespace meshdump {

struct OutputFormat {
    std::string_view name;
    std::string_view help;
    std::string_view extension;  // empty: chosen by name only
    bool carriesValues;
    // Writes the whole file and flushes the writer; `field` is none without
    // --values (and always for a format that carries none).
    void (*write)(const MeshTables& tables, const NodeField* field, OutputWriter& out);
};

// Every format; the first, the five text tables, is the default.
std::span<const OutputFormat> OutputFormats();
const OutputFormat& DefaultOutputFormat();
// The format of that name, compared without regard to case, or none.
const OutputFormat* FindOutputFormat(std::string_view name);
// The format an output file's extension (in any case) asks for: .msh MSH
// 4.1, .vtu VTU, and the tables for any other name.
const OutputFormat& OutputFormatForFile(std::string_view path);
// "tables, msh, msh22, vtu", or only those that carry --values.
std::string OutputFormatNames(bool onlyCarryingValues = false);

}  // namespace meshdump
