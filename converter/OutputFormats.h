#pragma once
// What Meshdump can write, one entry per format: the name --format takes, the
// line --help shows, and the writer. The option parser, the help text and
// Meshdump's dispatch all read this one table, so a new format is one entry
// here and its writer.

#include <span>
#include <string>
#include <string_view>

#include "converter/MeshTables.h"
#include "converter/OutputWriter.h"

namespace meshdump {

struct OutputFormat {
    std::string_view name;
    std::string_view help;
    // Writes the whole file and flushes the writer.
    void (*write)(const MeshTables& tables, OutputWriter& out);
};

// Every format; the first, the five text tables, is the default.
std::span<const OutputFormat> OutputFormats();
const OutputFormat& DefaultOutputFormat();
// The format of that name, or none.
const OutputFormat* FindOutputFormat(std::string_view name);
// "tables, msh, msh22, vtu".
std::string OutputFormatNames();

}  // namespace meshdump
