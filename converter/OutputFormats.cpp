/*
 * Keeps the output formats in one constant table and answers lookups by scanning it in order.
 * Results refer to the table's own entries, so they stay valid for the whole run. An unknown name
 * gives null, while an unknown extension falls back to the first entry.
 */
#include "converter/OutputFormats.h"

#include "converter/GmshExport.h"
#include "converter/TextOutput.h"
#include "converter/VtuExport.h"

namespace meshdump {

namespace {

constexpr OutputFormat kFormats[] = {
    {"tables", "five text tables, lines ended by CR LF", "", false,
     [](const MeshTables& tables, const NodeField*, OutputWriter& out) {
         // The field is dropped here because WriteMeshTables takes none.
         WriteMeshTables(tables, out);
     }},
    {"msh", "gmsh MSH 4.1 (text)", ".msh", true, WriteMsh41},
    {"msh22", "gmsh MSH 2.2 (text)", "", true, WriteMsh22},
    {"vtu", "VTK XML unstructured grid, binary appended data (base64)", ".vtu", true, WriteVtu},
};

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t k = 0; k < a.size(); ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    return true;
}

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

const OutputFormat& DefaultOutputFormat() { return kFormats[0]; }

const OutputFormat* FindOutputFormat(std::string_view name) {
    for (const OutputFormat& format : kFormats)
        if (SameLetters(format.name, name)) return &format;
    return nullptr;
}

const OutputFormat& OutputFormatForFile(std::string_view path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is the file name.
    std::string_view file = path.substr(path.find_last_of('/') + 1);
    std::size_t dot = file.find_last_of('.');
    // A leading dot starts no extension: "out/.msh" gets the tables, while "out/a.b.VTU" yields
    // ".VTU" and matches ".vtu".
    if (dot != std::string_view::npos && dot > 0) {
        for (const OutputFormat& format : kFormats)
            if (!format.extension.empty() && SameLetters(format.extension, file.substr(dot)))
                return format;
    }
    return DefaultOutputFormat();
}

std::string OutputFormatNames(bool onlyCarryingValues) {
    std::string names;
    for (const OutputFormat& format : kFormats) {
        if (onlyCarryingValues && !format.carriesValues) continue;
        if (!names.empty()) names += ", ";
        names += format.name;
    }
    return names;
}

}  // namespace meshdump
