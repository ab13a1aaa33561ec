/*
 * Turns the command line into a MeshdumpOptions value and builds the help text. Parsing goes in
 * three stages: a loop takes options up to the model file, then checks across options run and the
 * output file's extension may choose the format, and last the arguments after the model file are
 * searched for misplaced options. What the parser refuses is thrown as a UsageError, which main
 * answers with the usage and status 2. Format names and extensions come from the shared format
 * table, so help and parsing follow it together.
 */
#include "converter/MeshdumpOptions.h"

#include <algorithm>
#include <string_view>

namespace meshdump {

const char* const kMeshdumpUsage =
    "Usage: Meshdump [--format FORMAT] [--output FILE] [--values RESULT] [--] MODEL-FILE\n";

namespace {

constexpr const char* kOptionsHelp =
    R"(  -h, --help            show this text
  -V, --version         show the version
  --                    ends the options (for a model file whose name begins with -)

Options come before the model file; other arguments after it are ignored.
Format names may be given in any case.
The MSH and VTU files hold the coordinates exactly as stored. Node tags are the
table's node numbers + 1, element tags count triangles, segments and labelled
vertices from 1 in table order, and gmsh physical tags are label numbers + 1.
Segments on the outer boundary and on the rims of holes run with the mesh on
their left; segments between two meshed blocks in their edge's direction.
A result record must lie at its node as the tables print it (five significant
digits); a result file for other nodes is refused.
Exit status: 0 written (--check: no fault found), 1 the model or the result file
could not be read or the output not written, 2 a bad command line, 3 --check
found folded triangles or triangles without area.
)";

// Tells whether an argument after the model file looks like one of this program's options, with or
// without an attached value. A lone "--" or an unknown option such as "-x" does not count.
bool IsOwnOption(std::string_view arg) {
    // The index is in range: an argument that starts with the option but is not equal to it has at
    // least one more character.
    for (std::string_view option :
         {"--format", "--output", "--values", "--check", "--help", "--version"})
        if (arg == option || (arg.starts_with(option) && arg[option.size()] == '=')) return true;
    // Only the second character is compared, so "-oout.txt" is recognised as well as "-o".
    return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' &&
           std::string_view("fohV").find(arg[1]) != std::string_view::npos;
}

const OutputFormat* ParseFormat(std::string_view name) {
    if (const OutputFormat* format = FindOutputFormat(name)) return format;
    throw UsageError("unknown format '" + std::string(name) + "' (formats: " + OutputFormatNames() +
                     ")");
}

}  // namespace

// Continues the usage line that main prints first, which is why the text opens with a second form
// indented to stand under "Meshdump" there.
std::string MeshdumpHelp() {
    std::string help =
        "       Meshdump --check [--] MODEL-FILE\n"
        "Reads a model file and writes its mesh: the nodes, the triangles, the labelled\n"
        "boundary segments, the labelled vertices and the label names.\n\n"
        "  -f, --format FORMAT   what to write (default " +
        std::string(DefaultOutputFormat().name) + "):\n";
    for (const OutputFormat& format : OutputFormats()) {
        std::string name(format.name);
        // Pads to 8 columns, or to one more than a longer name, so a space always separates name
        // and description: 4 characters get 4 spaces, 10 get 1.
        name.resize(std::max<std::size_t>(name.size() + 1, 8), ' ');
        help += "                          " + name + std::string(format.help) + "\n";
    }
    // Each entry ends in a comma and a space, so the "any other" clause can follow directly.
    // Formats without an extension are left out, since a file name cannot choose them.
    std::string chosen;
    for (const OutputFormat& format : OutputFormats())
        if (!format.extension.empty())
            chosen += std::string(format.extension) + " " + std::string(format.name) + ", ";
    help +=
        "  -o, --output FILE     write FILE, whole or not at all, instead of standard output\n"
        "                        (\"-\" is standard output); without --format the name's\n"
        "                        extension chooses: " +
        chosen + "any other " + std::string(DefaultOutputFormat().name) + "\n";
    help +=
        "      --values RESULT   attach a result file written for this model's nodes\n"
        "                        (TNodes.prn: x,y,temperature,flux x,flux y per node, in\n"
        "                        node order) as the point fields \"" +
        std::string(kTemperatureName) + "\" and\n                        \"" +
        std::string(kHeatFluxName) + "\" (" + OutputFormatNames(true) + ")\n";
    help +=
        "      --check           write nothing of the mesh, but check it: every triangle\n"
        "                        without area and every two triangles on the same side of\n"
        "                        an edge they share (the mesh folds over itself there),\n"
        "                        by their rows of the triangle table (counted from 0) and\n"
        "                        their blocks, or a line that there are none\n";
    return help + kOptionsHelp;
}

MeshdumpOptions ParseMeshdumpOptions(int argc, char** argv) {
    MeshdumpOptions options;
    if (argc < 2) return options;  // no model file: the read reports it
    int k = 1;
    bool formatGiven = false;
    bool outputGiven = false;
    for (; k < argc; ++k) {
        std::string_view arg = argv[k];
        if (arg == "--") {
            ++k;
            break;
        }
        // An empty argument ends the options too and is then taken as the model file.
        if (arg.size() < 2 || arg[0] != '-') break;  // the model file ("-" too)

        // The option's name and its value, from "--name=value", "--name value",
        // "-xvalue" or "-x value".
        std::string_view name = arg;
        // Absent and empty differ: "--output=" holds an empty value, so the next argument is not
        // used in its place.
        std::optional<std::string_view> value;
        if (arg.starts_with("--")) {
            // Only the first equals sign splits, so "--output=a=b" names the file "a=b".
            if (std::size_t equals = arg.find('='); equals != std::string_view::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else {
            // "-oout.txt" gives "-o" and "out.txt". An equals sign stays in the value here, and
            // flags cannot be joined: "-hV" is "-h" with the value "V", which noValue refuses.
            name = arg.substr(0, 2);
            if (arg.size() > 2) value = arg.substr(2);
        }
        auto takeValue = [&]() -> std::string_view {
            if (value) return *value;
            if (k + 1 >= argc) throw UsageError("option " + std::string(name) + " needs a value");
            // Moves the loop's own index, so the value is not parsed again as an option. It is
            // taken even when it begins with a dash.
            return argv[++k];
        };
        auto noValue = [&] {
            if (value) throw UsageError("option " + std::string(name) + " takes no value");
        };

        if (name == "-f" || name == "--format") {
            if (formatGiven) throw UsageError("the format is given twice");
            formatGiven = true;
            options.format = ParseFormat(takeValue());
        } else if (name == "-o" || name == "--output") {
            if (outputGiven) throw UsageError("the output file is given twice");
            // A separate flag is needed because "-o -" leaves options.output unset, yet must still
            // count as given for the repeat test and for --check.
            outputGiven = true;
            std::string_view file = takeValue();
            if (file.empty()) throw UsageError("the output file name is empty");
            if (file != "-") options.output = std::string(file);  // "-": standard output
        } else if (name == "--values") {
            // No flag is needed here, since an accepted name is always stored. Unlike --output,
            // "-" has no special meaning.
            if (options.values) throw UsageError("the result file is given twice");
            std::string_view file = takeValue();
            if (file.empty()) throw UsageError("the result file name is empty");
            options.values = std::string(file);
        } else if (name == "--check") {
            noValue();
            options.check = true;
        } else if (name == "-h" || name == "--help") {
            noValue();
            options.help = true;
        } else if (name == "-V" || name == "--version") {
            noValue();
            options.version = true;
        } else {
            throw UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    // Returns before the checks below, so help and version need no model file and may stand beside
    // options that would otherwise conflict. Errors found in the loop are still thrown.
    if (options.help || options.version) return options;
    if (options.check && (formatGiven || outputGiven || options.values))
        throw UsageError(
            "--check writes its report on standard output and takes no --format, "
            "--output or --values");
    // An explicit --format wins over the extension. This must come before the --values check,
    // which tests the format finally chosen.
    if (!formatGiven && options.output) options.format = &OutputFormatForFile(*options.output);
    if (options.values && !options.format->carriesValues)
        throw UsageError("--values needs a format that carries them (" + OutputFormatNames(true) +
                         "), not " + std::string(options.format->name));
    // Reached when options were given but nothing follows them, as in "Meshdump --check"; a
    // command line with no arguments at all has already returned above.
    if (k >= argc) throw UsageError("no model file given");
    // Keeps the pointer into argv, not a copy, so argv must outlive the options.
    options.modelFile = argv[k];
    // Without this search, "Meshdump MODEL-FILE --check" would ignore the option and write the
    // mesh. It also applies after "--", which only frees the model file's own name from option
    // parsing.
    for (int rest = k + 1; rest < argc; ++rest) {
        if (IsOwnOption(argv[rest]))
            throw UsageError("option '" + std::string(argv[rest]) +
                             "' after the model file; options go before it");
    }
    return options;
}

}  // namespace meshdump
