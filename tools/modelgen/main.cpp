// modelgen: writes a model file of a meshed rectangle (see ModelGenerator.h),
// or of a gmsh geometry or mesh (GmshImport.h).
// Exit status: 0 written, 1 a refused or unreadable geometry or mesh or a
// failed write (nothing is written then), 2 a bad command line (the grid's
// options included).

#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/modelgen/GridTopology.h"
#if MODELGEN_WITH_GMSH
#include "tools/modelgen/GmshImport.h"
#endif
#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/PlanarMesh.h"
#include "tools/modelgen/SurfaceSplitter.h"
#include "tools/modelgen/TopologyModel.h"

namespace {

// Printed by main for --help as it stands. The defaults and limits quoted in it are plain text, so
// a change to a check in ParseCommandLine has to be repeated here by hand.
constexpr const char* kUsage = R"(Usage: modelgen -o FILE [options]
       modelgen -o FILE --geo GEOMETRY.geo [--size H]
       modelgen -o FILE --msh MESH.msh
Writes a model file of the rectangle [X0,X1] x [Y0,Y1], tiled into BX x BY
blocks, each block a grid of NX x NY cells of two triangles each, optionally
bent, rotated and shifted; or of a gmsh geometry that gmsh meshes, or of a
mesh that gmsh (or another tool) wrote.

gmsh geometries and meshes (through gmsh's library):
  --geo FILE              mesh the geometry with triangles, by gmsh's default
                          2-D algorithm unless the file chooses another
  --size H                mesh size at most H (Mesh.MeshSizeMax; the file's
                          own smaller sizes stay)
  --msh FILE              take the mesh of an MSH 4.1 file (text or binary,
                          with its entities); other versions are refused
  --threads N             gmsh meshes on N threads (default 1); faster, but
                          the mesh may differ from run to run
  --memory-limit MB       gmsh's process may take at most MB megabytes of
                          address space (default three quarters of the memory)
  --time-limit S          ... and at most S seconds (default 3600)
  gmsh runs in a process of its own: a crash, an abort or running out of
  memory or time in gmsh is a refusal naming the file. A mesh estimated from
  the areas and sizes to exceed the format (about 8e7 nodes) or the memory
  limit is refused before meshing.
  Each point becomes a vertex, each curve an edge through its mesh nodes,
  each surface a block; a surface in a physical group of surfaces is meshed
  and labelled with the group's name, a surface in none is a hole. Physical
  groups of curves and points label edges and vertices. Names hold at most 16
  bytes. Refused, with what to change: quadrangles, second-order elements,
  volumes, a labelled point on no curve, a mesh whose triangles do not meet
  the curves node by node, coordinates that are not finite. A surface whose
  mesh does not fit one block (32768 mesh edges, about 10900 nodes) becomes
  several blocks of its label, cut along mesh edges. A .geo file is a
  gmsh script, which can run commands (System): mesh only files you trust.

Geometry:
  --rect X0,X1,Y0,Y1      the rectangle (default 0,1,0,1)
  --blocks BXxBY          blocks along x and y (default 1x1)
  --cells NXxNY           cells of each block along x and y (default 1x1)
  --nodes N               choose blocks and cells for about N nodes, with
                          square cells and blocks as large as the format allows
                          (replaces --blocks and --cells)
Placement (applied in this order to the grid points before they are stored):
  --annulus R0,R1,T0,T1   bend the rectangle onto the annulus sector of radii
                          R0 < R1 and angles T0 < T1 (radians, less than a full
                          turn apart): grid x becomes the radius, grid y the
                          angle, so block sides become arcs and rays
  --rotate RAD[,CX,CY]    rotate by RAD radians counter-clockwise about (CX, CY)
                          (default the origin)
  --shift DX,DY           move by (DX, DY)
Irregular meshes:
  --jitter F              move every grid point that is no block corner by up
                          to F (0 to 0.4) times its cell along x and y, points
                          on block sides only along the side; moves that would
                          squash a cell are shortened, so no triangle folds
  --seed S                the moves' random seed (default 1): the same seed
                          gives the same file
  --random-diagonals      split each cell by one of its two diagonals, chosen
                          from the seed
Labels (names of at most 16 characters; items with one name share one label):
  --block-label NAME      label of every active block (default "Block")
  --block-label NAME@COLS,ROWS
                          label of the blocks in those columns and rows, each
                          a number, a range A-B or * for all (repeatable; a
                          later one wins over an earlier one and the list)
  --block-labels N1,N2,...
                          names block by block, row by row from the lower
                          left, repeated from the start when there are more
                          blocks (so 2x2 blocks with A,B,B,A: a checkerboard)
  --no-block-label        leave every block unlabelled, so none is meshed
  --bottom-label NAME     label of the edges along the bottom side
  --right-label NAME      ... along the right side
  --top-label NAME        ... along the top side
  --left-label NAME       ... along the left side
  --bottom-left-label NAME, --bottom-right-label NAME,
  --top-right-label NAME, --top-left-label NAME
                          label of that corner vertex
  --extra-label NAME      add a label nothing refers to (repeatable)
File structure:
  --inactive C,R          leave the block at column C, row R (from 0, counted
                          from the lower left) unlabelled: a hole (repeatable)
  --rim-label NAME@C,R    label the sides of the inactive block at column C,
                          row R where it borders meshed blocks: a hole's rim
                          with a condition of its own (repeatable)
  --no-outer-block        leave out the unmeshed block around the outside
  --label-padding BYTES   put the label table BYTES bytes after the mesh data
  --allow-empty           write a model with no meshed block (every block
                          unlabelled or inactive); refused otherwise
  Random diagonals and rim labels write the model through the general
  topology writer, which numbers edges and blocks its own way and always
  writes the outer block and no padding.
Output:
  -o, --output FILE       the model file to write
  -q, --quiet             print no summary and no progress line (the
                          progress line shows only on a terminal)
      --timings           print the time of each phase on standard error
  -h, --help              show this text
      --version           show the version
Exit status: 0 written; 1 a refused or unreadable geometry or mesh, or a
failed write (nothing is written then); 2 a bad command line, grid options
included (a grid the format cannot hold).
)";

// Thrown by the parsing helpers and ParseCommandLine, and caught by main around the parsing alone,
// where it ends in status 2 with a pointer to --help. Errors of a shape or a mesh use ShapeError
// instead.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Gives one part more than there are separators and keeps empty ones: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty part. The parts are views into text, so they must not
// outlive it.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the end of the text closes the final part like
    // a separator does.
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k == text.size() || text[k] == separator) {
            parts.push_back(text.substr(start, k - start));
            start = k + 1;
        }
    }
    return parts;
}

// The whole text must be the number. from_chars skips no spaces and takes no plus sign, and it
// accepts a minus only for signed types, so "--seed -1" is refused while "--shift"-like negative
// values belong to ParseReal. A value too large for Int is refused and not wrapped.
template <typename Int>
Int ParseInt(std::string_view text, std::string_view option) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw UsageError(std::string(option) + ": \"" + std::string(text) +
                         "\" is not a whole number in range");
    }
    return value;
}

double ParseReal(std::string_view text, std::string_view option) {
    // strtod needs a terminated string, which a view does not promise, hence the copy.
    std::string copy(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    // Text left after the number, as in "1.5m", is refused through end. strtod also reads "inf"
    // and "nan", so callers that need a finite value or a range test for it themselves.
    if (copy.empty() || end != copy.c_str() + copy.size() || errno == ERANGE) {
        throw UsageError(std::string(option) + ": \"" + copy + "\" is not a number");
    }
    return value;
}

// "AxB" (or "A,B") as two integers.
std::pair<int, int> ParsePair(std::string_view text, std::string_view option) {
    // An x anywhere selects x as the separator: "3x2" and "3,2" both give {3, 2}, while "3x2,1"
    // splits into "3" and "2,1" and fails in ParseInt.
    char separator = text.find('x') != std::string_view::npos ? 'x' : ',';
    std::vector<std::string_view> parts = SplitAt(text, separator);
    if (parts.size() != 2) {
        throw UsageError(std::string(option) + ": expected two numbers as AxB, got \"" +
                         std::string(text) + "\"");
    }
    return {ParseInt<int>(parts[0], option), ParseInt<int>(parts[1], option)};
}

// A column or row selection: "N", "A-B" or "*" (all of 0 .. count - 1 is
// resolved by the shape; * gives the widest range).
std::pair<int, int> ParseRange(std::string_view text, std::string_view option) {
    // The number of blocks is not final while options are read, since --nodes can still change it.
    // The largest int therefore stands for "to the end", and main replaces it with the last column
    // or row.
    if (text == "*") return {0, std::numeric_limits<int>::max()};
    // The search starts at the second character so that a leading minus stays part of the number:
    // "2-5" gives {2, 5}, "-3" gives {-3, -3}. The order of the two ends is not checked here.
    const std::size_t dash = text.find('-', 1);
    if (dash == std::string_view::npos) {
        const int n = ParseInt<int>(text, option);
        return {n, n};
    }
    return {ParseInt<int>(text.substr(0, dash), option),
            ParseInt<int>(text.substr(dash + 1), option)};
}

// "NAME@COLS,ROWS"; the name may hold any character, the last @ ends it.
modelgen::BlockLabelRule ParseBlockLabelRule(std::string_view text, std::string_view option) {
    // The caller has already found an @ in the text. With "A@B@0-2,*" the last one counts: the
    // name is "A@B", the columns are 0 to 2 and the rows run to the end.
    const std::size_t at = text.rfind('@');
    std::vector<std::string_view> parts = SplitAt(text.substr(at + 1), ',');
    if (parts.size() != 2) {
        throw UsageError(std::string(option) + ": expected NAME@COLS,ROWS, got \"" +
                         std::string(text) + "\"");
    }
    modelgen::BlockLabelRule rule;
    rule.name = std::string(text.substr(0, at));
    std::tie(rule.column0, rule.column1) = ParseRange(parts[0], option);
    std::tie(rule.row0, rule.row1) = ParseRange(parts[1], option);
    return rule;
}

// Comma-separated reals, `count` of them, or any count in [minCount, count].
std::vector<double> ParseReals(std::string_view text, std::string_view option, std::size_t minCount,
                               std::size_t count, const char* form) {
    std::vector<std::string_view> parts = SplitAt(text, ',');
    // Checks only that the number of parts lies in the range; a caller for which a count in
    // between is wrong, like --rotate with two numbers, tests that itself.
    if (parts.size() < minCount || parts.size() > count) {
        throw UsageError(std::string(option) + ": expected " + form + ", got \"" +
                         std::string(text) + "\"");
    }
    std::vector<double> values;
    for (std::string_view part : parts) values.push_back(ParseReal(part, option));
    return values;
}

// What the command line asked for, filled by ParseCommandLine and then read by main and the Write
// functions. Optional members tell "not given" from a value, so that checks and library defaults
// can depend on it.
struct Options {
    std::string geo, msh;
    std::optional<double> size;
    int threads = 1;
    std::optional<double> memoryMB, timeLimit;
    // Lets ParseCommandLine refuse grid options together with --geo or --msh, even when a given
    // value equals the default.
    bool gridOptions = false;  // any option of the grid given
    modelgen::ModelShape shape;
    modelgen::GridExtras extras;
    bool allowEmpty = false;
    bool timings = false;
    bool version = false;
    // Applied in main after parsing, so --nodes replaces --blocks and --cells wherever it stands
    // on the command line.
    std::optional<std::int64_t> nodes;
    std::string output;
    bool quiet = false;
    bool help = false;
};

// Reads the arguments in one pass, then checks how they combine. Single values are overwritten by
// a later use of the same option, while label rules, rim labels, inactive blocks and extra labels
// pile up. Reading goes on after --help, so a bad option behind it is still an error.
Options ParseCommandLine(int argc, char** argv) {
    Options options;
    modelgen::ModelShape& shape = options.shape;
    for (int k = 1; k < argc; ++k) {
        std::string_view arg = argv[k];
        std::optional<std::string_view> inlineValue;
        // Long options also take their value after an equals sign. The first one splits, so
        // "--top-label=a=b" gives the value "a=b". Short options are left whole, which makes
        // "-o=FILE" an unknown option.
        if (arg.starts_with("--")) {
            if (std::size_t eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // Each call may use up the next argument, so a branch must call it once and keep the
        // result. The next argument is taken even when it starts with a dash, which "--rotate
        // -0.5" needs.
        auto value = [&]() -> std::string_view {
            if (inlineValue) return *inlineValue;
            if (k + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
            return argv[++k];
        };
        // Options without a value call this so that "--quiet=no" is refused instead of being read
        // as --quiet. A new branch has to call either flag or value, or an inline value would be
        // dropped silently.
        auto flag = [&]() {
            if (inlineValue) throw UsageError(std::string(arg) + " takes no value");
        };
        auto label = [&]() { return std::optional<std::string>(std::string(value())); };
        // Marks an option as one of the grid when it matches no name in this list. The mark is set
        // on reaching "--version" without a match, so that name must stay last and a new option
        // that is not about the grid must go before it.
        for (const char* general : {"-h", "--help", "-o", "--output", "-q", "--quiet", "--geo",
                                    "--msh", "--size", "--threads", "--memory-limit",
                                    "--time-limit", "--allow-empty", "--timings", "--version"}) {
            if (arg == general) break;
            if (std::string_view(general) == "--version") options.gridOptions = true;
        }

        if (arg == "-h" || arg == "--help") {
            flag();
            options.help = true;
        } else if (arg == "-o" || arg == "--output") {
            options.output = value();
        } else if (arg == "-q" || arg == "--quiet") {
            flag();
            options.quiet = true;
        } else if (arg == "--geo") {
            options.geo = value();
        } else if (arg == "--msh") {
            options.msh = value();
        } else if (arg == "--size") {
            options.size = ParseReal(value(), arg);
        } else if (arg == "--threads") {
            options.threads = ParseInt<int>(value(), arg);
            if (options.threads < 1 || options.threads > 1024) {
                throw UsageError("--threads: expected 1 to 1024 threads");
            }
        } else if (arg == "--memory-limit") {
            options.memoryMB = ParseReal(value(), arg);
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too; the time limit below does the same.
            if (!(*options.memoryMB >= 64 && *options.memoryMB <= 1e9)) {
                throw UsageError("--memory-limit: expected 64 to 1e9 megabytes");
            }
        } else if (arg == "--time-limit") {
            options.timeLimit = ParseReal(value(), arg);
            if (!(*options.timeLimit > 0 && *options.timeLimit <= 1e7)) {
                throw UsageError("--time-limit: expected seconds above 0 (at most 1e7)");
            }
        } else if (arg == "--rect") {
            const std::vector<double> v = ParseReals(value(), arg, 4, 4, "X0,X1,Y0,Y1");
            shape.x0 = v[0];
            shape.x1 = v[1];
            shape.y0 = v[2];
            shape.y1 = v[3];
        } else if (arg == "--annulus") {
            const std::vector<double> v = ParseReals(value(), arg, 4, 4, "R0,R1,T0,T1");
            shape.annulus = modelgen::AnnulusSector{v[0], v[1], v[2], v[3]};
        } else if (arg == "--rotate") {
            const std::vector<double> v = ParseReals(value(), arg, 1, 3, "RAD or RAD,CX,CY");
            // The count range of 1 to 3 lets two numbers through, but a centre needs both
            // coordinates.
            if (v.size() == 2) {
                throw UsageError("--rotate: expected RAD or RAD,CX,CY, got two numbers");
            }
            shape.rotation = v[0];
            // Set back to the origin when no centre is given, so a second --rotate does not keep
            // the centre of the first.
            shape.rotationCenterX = v.size() == 3 ? v[1] : 0;
            shape.rotationCenterY = v.size() == 3 ? v[2] : 0;
        } else if (arg == "--shift") {
            const std::vector<double> v = ParseReals(value(), arg, 2, 2, "DX,DY");
            shape.shiftX = v[0];
            shape.shiftY = v[1];
        } else if (arg == "--blocks") {
            std::tie(shape.blocksX, shape.blocksY) = ParsePair(value(), arg);
        } else if (arg == "--cells") {
            std::tie(shape.cellsX, shape.cellsY) = ParsePair(value(), arg);
        } else if (arg == "--nodes") {
            options.nodes = ParseInt<std::int64_t>(value(), arg);
        } else if (arg == "--block-label") {
            const std::string_view text = value();
            // An @ decides between a default for all blocks and a rule for some, so a default
            // label cannot contain one. Rules are kept in the order given, which matters because a
            // later one wins.
            if (text.find('@') == std::string_view::npos) {
                shape.blockLabel = std::string(text);
            } else {
                shape.blockLabelRules.push_back(ParseBlockLabelRule(text, arg));
            }
        } else if (arg == "--block-labels") {
            // A second --block-labels replaces the first list instead of extending it.
            shape.blockLabelList.clear();
            for (std::string_view name : SplitAt(value(), ',')) {
                shape.blockLabelList.emplace_back(name);
            }
        } else if (arg == "--random-diagonals") {
            flag();
            options.extras.randomDiagonals = true;
        } else if (arg == "--rim-label") {
            const std::string_view text = value();
            // As with block label rules, the last @ ends the name: "rim@1,0" labels the rim of the
            // block at column 1, row 0. The position goes through ParsePair, so "1x0" works as
            // well.
            const std::size_t at = text.rfind('@');
            if (at == std::string_view::npos) {
                throw UsageError("--rim-label: expected NAME@C,R, got \"" + std::string(text) +
                                 "\"");
            }
            const auto [column, row] = ParsePair(text.substr(at + 1), arg);
            options.extras.rimLabels.push_back({{column, row}, std::string(text.substr(0, at))});
        } else if (arg == "--allow-empty") {
            flag();
            options.allowEmpty = true;
        } else if (arg == "--timings") {
            flag();
            options.timings = true;
        } else if (arg == "--version") {
            flag();
            options.version = true;
        } else if (arg == "--jitter") {
            shape.jitter = ParseReal(value(), arg);
        } else if (arg == "--seed") {
            shape.seed = ParseInt<std::uint64_t>(value(), arg);
        } else if (arg == "--no-block-label") {
            flag();
            // Clears just the default label; rules and the list stay, and a later --block-label
            // NAME sets the default again.
            shape.blockLabel.reset();
        } else if (arg == "--bottom-label") {
            shape.sideLabels[modelgen::kBottom] = label();
        } else if (arg == "--right-label") {
            shape.sideLabels[modelgen::kRight] = label();
        } else if (arg == "--top-label") {
            shape.sideLabels[modelgen::kTop] = label();
        } else if (arg == "--left-label") {
            shape.sideLabels[modelgen::kLeft] = label();
        } else if (arg == "--bottom-left-label") {
            shape.cornerLabels[modelgen::kBottomLeft] = label();
        } else if (arg == "--bottom-right-label") {
            shape.cornerLabels[modelgen::kBottomRight] = label();
        } else if (arg == "--top-right-label") {
            shape.cornerLabels[modelgen::kTopRight] = label();
        } else if (arg == "--top-left-label") {
            shape.cornerLabels[modelgen::kTopLeft] = label();
        } else if (arg == "--extra-label") {
            shape.extraLabels.emplace_back(value());
        } else if (arg == "--inactive") {
            auto [column, row] = ParsePair(value(), arg);
            shape.inactiveBlocks.push_back({column, row});
        } else if (arg == "--no-outer-block") {
            flag();
            shape.outerBlock = false;
        } else if (arg == "--label-padding") {
            shape.labelTablePadding = ParseInt<std::uint32_t>(value(), arg);
        } else {
            throw UsageError("unknown option \"" + std::string(arg) + "\"");
        }
    }
    // The checks from here on compare options with each other, so they wait until all are read and
    // the order on the command line does not matter.
    if (!options.geo.empty() && !options.msh.empty()) {
        throw UsageError("--geo and --msh exclude each other");
    }
    if (options.size && options.geo.empty()) throw UsageError("--size needs --geo");
    // ParseReal lets infinity and NaN through, so finiteness is tested here along with the sign.
    if (options.size && !(std::isfinite(*options.size) && *options.size > 0)) {
        throw UsageError("--size needs a mesh size above 0");
    }
    // These limits govern the gmsh process, which a grid does not start. An explicit "--threads 1"
    // equals the default and is not noticed here.
    if ((options.threads != 1 || options.memoryMB || options.timeLimit) && options.geo.empty() &&
        options.msh.empty()) {
        throw UsageError("--threads, --memory-limit and --time-limit need --geo or --msh");
    }
    if ((!options.geo.empty() || !options.msh.empty()) && options.gridOptions) {
        throw UsageError("the grid's options do not apply to --geo and --msh");
    }
    // --help and --version write no model, so they are exempt from needing an output file.
    if (!options.help && !options.version && options.output.empty())
        throw UsageError("no output file given (-o FILE)");
    return options;
}

// Shared by the plain grid path in main and, as the default message, by WritePlanarMesh.
constexpr const char* kEmpty =
    "the model has no meshed block (every block is unlabelled or inactive); give a block "
    "label, or --allow-empty to write it anyway";

// Counts of the converter's tables for a summary line.
void PrintSummary(const std::string& path, const modelgen::PlanarMesh& mesh,
                  const modelgen::TopologyModel& model, const modelgen::ModelLayout& layout) {
    // One mark per mesh node, so that a node shared by several triangles or surfaces is counted
    // once: two triangles with a common side count four nodes, not six.
    std::vector<char> used(mesh.nodes.size(), 0);
    std::size_t nodes = 0, triangles = 0, meshed = 0;
    for (const modelgen::PlanarMesh::Surface& s : mesh.surfaces) {
        // Surfaces without a label are holes and get no mesh in the file, so their nodes and
        // triangles stay out of the counts.
        if (s.label == modelgen::kNoLabel) continue;
        ++meshed;
        triangles += s.triangles.size();
        for (const auto& t : s.triangles) {
            for (int n : t) {
                if (!used[n]) ++nodes;
                used[n] = 1;
            }
        }
    }
    std::printf(
        "modelgen: wrote %s: %zu nodes, %zu triangles, %zu blocks (%zu meshed), %zu edges, "
        "%zu vertices, %zu labels, %llu bytes\n",
        path.c_str(), nodes, triangles, model.blocks.size(), meshed, model.edges.size(),
        model.vertices.size(), model.labelNames.size(),
        static_cast<unsigned long long>(layout.fileSize));
}

// Needs a surface that has both a label and triangles; a labelled but empty surface does not make
// a model non-empty.
bool HasTriangles(const modelgen::PlanarMesh& mesh) {
    for (const modelgen::PlanarMesh::Surface& s : mesh.surfaces) {
        if (s.label != modelgen::kNoLabel && !s.triangles.empty()) return true;
    }
    return false;
}

// Used for gmsh input, where the cure for an empty model is a physical group in the geometry and
// not one of the grid's label options.
constexpr const char* kNoSurfaceGroup =
    "no surface is in a physical group, and a surface in none is a hole: the model would have "
    "no meshed block; put the surfaces to mesh in a physical group (Physical Surface(\"Name\") = "
    "{...};), or --allow-empty to write it anyway";

// Uses the steady clock, so a change of the system time during a run does not distort the phase
// times.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A progress line on standard error, only on a terminal and without -q.
bool Progress(const Options& options) { return !options.quiet && ::isatty(STDERR_FILENO) == 1; }

// One line that the next overwrites; Done() clears it.
class ProgressLine {
  public:
    // When on is false, Show returns early and shown_ stays false, so the object prints nothing at
    // all and callers need no test of their own.
    explicit ProgressLine(bool on) : on_(on) {}
    // Clears the line when an exception leaves the scope as well. Unwinding ends before main's
    // handler prints, so the error message starts on an empty line.
    ~ProgressLine() { Done(); }
    void Show(const char* text) {
        if (!on_) return;
        // Returns to the start of the line, prints, then erases to its end so that a shorter text
        // leaves no rest of a longer one. No newline is sent, which is why Show flushes.
        std::fprintf(stderr, "\rmodelgen: %s\033[K", text);
        std::fflush(stderr);
        shown_ = true;
    }
    void Done() {
        // Acts only if something is shown, so calling Done and then running the destructor clears
        // once.
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

  private:
    bool on_, shown_ = false;
};

// The common end of the gmsh path and of grids with extras: refuses an empty mesh, builds the
// topology, writes it and reports. It returns 0 or throws, and main turns the exception into an
// exit status.
int WritePlanarMesh(const modelgen::PlanarMesh& mesh, const Options& options,
                    const char* emptyMessage = kEmpty) {
    // Tested before the blocks are built, so an empty model costs no work and leaves an existing
    // output file alone.
    if (!HasTriangles(mesh) && !options.allowEmpty) throw modelgen::ShapeError(emptyMessage);
    ProgressLine progress(Progress(options));
    progress.Show("building the blocks");
    auto start = std::chrono::steady_clock::now();
    modelgen::TopologyTimes steps;
    const modelgen::TopologyModel model = modelgen::BuildTopology(mesh, &steps);
    const double build = Seconds(start);
    start = std::chrono::steady_clock::now();
    // Needed here for the byte count in the summary; WriteTopologyModel works out the layout again
    // for itself. A model over the limits is refused at this point, before the progress line
    // speaks of writing.
    const modelgen::ModelLayout layout = modelgen::DescribeTopologyModel(model);
    progress.Show(("writing " + options.output).c_str());
    modelgen::WriteTopologyModel(model, options.output);
    // Cleared before the timings, which go to the same stream and would otherwise run on after the
    // progress text.
    progress.Done();
    if (options.timings) {
        std::fprintf(stderr,
                     "modelgen: topology and block meshes %.3f s: curves and sides %.3f s, loops "
                     "and joining edges %.3f s, block meshes %.3f s; writing %.3f s\n",
                     build, steps.curves, steps.loops, steps.blocks, Seconds(start));
    }
    if (!options.quiet) PrintSummary(options.output, mesh, model, layout);
    return 0;
}

// Turns the grid into a PlanarMesh first, so that random diagonals and rim labels take the same
// route to the file as a gmsh mesh.
int WriteGridTopology(const modelgen::ModelShape& shape, const Options& options) {
    return WritePlanarMesh(modelgen::GridPlanarMesh(shape, options.extras), options);
}

// Gets a mesh from gmsh, splits surfaces too large for one block, and passes the result to
// WritePlanarMesh. Without gmsh support it throws ShapeError, which main reports with status 1
// because --geo or --msh was given.
int WriteGmshModel(const Options& options) {
#if MODELGEN_WITH_GMSH
    modelgen::GmshPhases phases;
    modelgen::GmshOptions gmsh;
    gmsh.size = options.size;
    gmsh.threads = options.threads;
    // A limit is set only when given; otherwise the default in GmshOptions stays. Megabytes count
    // as 1048576 bytes, so 64 becomes 67108864.
    if (options.memoryMB)
        gmsh.limits.memoryBytes = static_cast<std::uint64_t>(*options.memoryMB * 1048576.0);
    if (options.timeLimit) gmsh.limits.seconds = *options.timeLimit;
    gmsh.limits.progress = Progress(options);
    // ParseCommandLine refuses --geo together with --msh, and main calls this function with at
    // least one of them, so an empty geo means that msh is set.
    modelgen::PlanarMesh mesh = options.geo.empty()
                                    ? modelgen::ReadGmshMesh(options.msh, gmsh, &phases)
                                    : modelgen::MeshGmshGeometry(options.geo, gmsh, &phases);
    if (options.timings) {
        std::fprintf(stderr,
                     "modelgen: gmsh reading %.3f s, gmsh meshing %.3f s, taking the mesh %.3f s, "
                     "handing it over (process start, pipe, unpacking) %.3f s\n",
                     phases.open, phases.mesh, phases.take, phases.handOver);
    }
    const auto start = std::chrono::steady_clock::now();
    // Has to come before WritePlanarMesh: a surface with more mesh edges than one block holds
    // would be refused by DescribeTopologyModel.
    const modelgen::SplitCounts split = modelgen::SplitLargeSurfaces(mesh);
    if (options.timings) {
        std::fprintf(stderr,
                     "modelgen: splitting %zu surfaces into %zu blocks (%zu cut curves, %zu cut "
                     "points) %.3f s: adjacency %.3f s, partition %.3f s, cuts %.3f s\n",
                     split.surfacesSplit, split.pieces, split.cutCurves, split.cutPoints,
                     Seconds(start), split.adjacencySeconds, split.partitionSeconds,
                     split.cutSeconds);
    }
    return WritePlanarMesh(mesh, options, kNoSurfaceGroup);
#else
    (void)options;
    throw modelgen::ShapeError("this modelgen was built without gmsh's library (libgmsh-dev)");
#endif
}

}  // namespace

// Parses, answers --help and --version, then picks one of three routes: gmsh input, a grid with
// extras through the topology writer, or a plain grid through WriteModelFile.
int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "modelgen: %s\nTry 'modelgen --help'.\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
#if MODELGEN_WITH_GMSH
        std::string gmsh;
        // A failure to get gmsh's version is printed in its place, so --version still shows
        // modelgen's own version and returns 0.
        try {
            gmsh = modelgen::GmshVersion();
        } catch (const std::exception& e) {
            gmsh = e.what();
        }
        std::printf("modelgen %s (gmsh %s)\n", FIELDTAB_VERSION, gmsh.c_str());
#else
        std::printf("modelgen %s (without gmsh)\n", FIELDTAB_VERSION);
#endif
        return 0;
    }
    try {
        if (!options.geo.empty() || !options.msh.empty()) return WriteGmshModel(options);
        modelgen::ModelShape shape = options.shape;
        // Must come before the ranges are resolved below, since it chooses the number of blocks
        // that "*" is resolved against.
        if (options.nodes) shape = modelgen::ShapeForNodeCount(*options.nodes, shape);
        // A "*" range ends at the last block.
        for (modelgen::BlockLabelRule& rule : shape.blockLabelRules) {
            // With 4 columns, "*" was stored as 0 to the largest int and now becomes 0 to 3.
            if (rule.column1 == std::numeric_limits<int>::max()) rule.column1 = shape.blocksX - 1;
            if (rule.row1 == std::numeric_limits<int>::max()) rule.row1 = shape.blocksY - 1;
        }
        if (options.extras.Any()) return WriteGridTopology(shape, options);
        // Describes the shape before writing, so the empty check below can refuse it while no file
        // has been touched; the summary reuses the same counts.
        const modelgen::ModelLayout layout = modelgen::DescribeModel(shape);
        if (layout.numTriangles == 0 && !options.allowEmpty) throw modelgen::ShapeError(kEmpty);
        modelgen::WriteModelFile(shape, options.output);
        if (!options.quiet) {
            std::printf(
                "modelgen: wrote %s: %lld nodes, %lld triangles, %dx%d blocks of %dx%d cells, "
                "%llu bytes\n",
                options.output.c_str(), static_cast<long long>(layout.numNodes),
                static_cast<long long>(layout.numTriangles), shape.blocksX, shape.blocksY,
                shape.cellsX, shape.cellsY, static_cast<unsigned long long>(layout.fileSize));
        }
    } catch (const modelgen::ShapeError& e) {
        // The grid is described by the command line alone; a geometry or a
        // mesh is an input file.
        std::fprintf(stderr, "modelgen: %s\n", e.what());
        // With --geo or --msh the refusal concerns an input file and gives 1; for a grid the
        // options themselves are at fault, which counts as a bad command line and gives 2.
        return options.geo.empty() && options.msh.empty() ? 2 : 1;
    } catch (const std::exception& e) {
        // Failures other than ShapeError, such as a write that did not succeed, end here with
        // status 1 for grids too. This handler must stay after the more specific one, or it would
        // take over if ShapeError derives from std::exception.
        std::fprintf(stderr, "modelgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
