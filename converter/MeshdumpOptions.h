#pragma once
// The command line of Meshdump:
//   Meshdump MODEL-FILE                       the five tables on standard output
//   Meshdump [OPTION]... [--] MODEL-FILE      with --format, --output, --values
//   Meshdump --check [--] MODEL-FILE          the folded triangles and those without area
// Options come before the model file. As always, arguments after the model
// file are ignored, except one of Meshdump's own options, which is an error
// there rather than silently left out.

#include <optional>
#include <stdexcept>
#include <string>

#include "converter/OutputFormats.h"

namespace meshdump {

struct MeshdumpOptions {
    const OutputFormat* format = &DefaultOutputFormat();  // never none
    std::optional<std::string> output;                    // none: standard output ("-o -" too)
    std::optional<std::string> values;                    // the result file to attach, if any
    // None: no model file given. Only a command line without any argument
    // gets that far; it is reported by the read, as it always was.
    const char* modelFile = nullptr;
    bool check = false;  // report the mesh's faults instead of writing it
    bool help = false;
    bool version = false;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

MeshdumpOptions ParseMeshdumpOptions(int argc, char** argv);

extern const char* const kMeshdumpUsage;  // the first line of the usage text
// What --help shows after the usage line, the formats from their table.
std::string MeshdumpHelp();

}  // namespace meshdump
