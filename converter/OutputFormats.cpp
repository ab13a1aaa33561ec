#include "converter/OutputFormats.h"

#include "converter/GmshExport.h"
#include "converter/TextOutput.h"
#include "converter/VtuExport.h"

namespace meshdump {

namespace {

constexpr OutputFormat kFormats[] = {
    {"tables", "five text tables, lines ended by CR LF", WriteMeshTables},
    {"msh", "gmsh MSH 4.1 (text)", WriteMsh41},
    {"msh22", "gmsh MSH 2.2 (text)", WriteMsh22},
    {"vtu", "VTK XML unstructured grid, binary appended data (base64)", WriteVtu},
};

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

const OutputFormat& DefaultOutputFormat() { return kFormats[0]; }

const OutputFormat* FindOutputFormat(std::string_view name) {
    for (const OutputFormat& format : kFormats)
        if (format.name == name) return &format;
    return nullptr;
}

std::string OutputFormatNames() {
    std::string names;
    for (const OutputFormat& format : kFormats) {
        if (!names.empty()) names += ", ";
        names += format.name;
    }
    return names;
}

}  // namespace meshdump
