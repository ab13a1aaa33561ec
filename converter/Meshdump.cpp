// Meshdump [--format FORMAT] [--output FILE] [--values RESULT] [--] MODEL-FILE:
// writes the mesh of a model file as five text tables (the default, and all
// that `Meshdump MODEL-FILE` ever writes), as gmsh MSH 4.1 or 2.2, or as VTK
// XML, the last three with the solution of a result file if asked.
//
// Meshdump --check MODEL-FILE reports the folded triangles and those without
// area instead, with status 3 when it finds any.
//
// Any failure while reading is reported on standard error, one report that
// begins "Meshdump: ", and ends the program with status 1 before anything is
// written. A bad command line gets the usage on standard error and status 2.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "converter/MeshCheck.h"
#include "converter/MeshdumpOptions.h"
#include "converter/NodeField.h"
#include "converter/OutputFormats.h"
#include "converter/OutputSink.h"
#include "converter/OutputWriter.h"
#include "converter/ReadSequence.h"
#include "converter/ReplacingFile.h"
#include "fileio/WholeFile.h"

#ifndef MESHDUMP_VERSION
#define MESHDUMP_VERSION "unknown"
#endif

namespace {

using meshdump::MeshTables;

constexpr const char* kUnknownError = "Unknown error occured.\nCannot continue";

// Why the run ends early: its reports, each written on standard error after
// "Meshdump: ", and the exit status. The steps hand it back as a value; main
// reports it and ends the program, the one place that does.
struct Failure {
    std::vector<std::string> reports;
    int status = 1;
};

// A step's result, or the failure that ends the run.
template <typename T>
using Outcome = std::variant<T, Failure>;

int Report(const Failure& failure) {
    for (const std::string& text : failure.reports) {
        std::string line = "Meshdump: " + text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::fflush(stderr);
    return failure.status;
}

// Runs the read sequence.
Outcome<MeshTables> ReadMesh(const char* path) {
    try {
        return meshdump::ReadMeshTables(path);
    } catch (const meshdump::FileError& error) {
        return Failure{{error.Report()}};
    } catch (const meshdump::CorruptModelError& error) {
        return Failure{
            {kUnknownError, std::string("corrupt model file '") + path + "': " + error.what()}};
    } catch (...) {
        return Failure{{kUnknownError}};
    }
}

// Reads the --values result file for the nodes of the tables, before anything
// is written.
Outcome<std::optional<meshdump::NodeField>> ReadValues(const MeshTables& tables,
                                                       const meshdump::MeshdumpOptions& options) {
    if (!options.values) return std::nullopt;
    try {
        return meshdump::ReadNodeField(*options.values, tables, options.modelFile);
    } catch (const meshdump::NodeFieldError& error) {
        return Failure{{error.what()}};
    } catch (const std::bad_alloc&) {
        return Failure{{"cannot read the result file '" + *options.values + "': out of memory"}};
    }
}

// Writes the tables (and the field, if any) in the format to the
// descriptor, named in errors.
void WriteExport(const MeshTables& tables, const meshdump::NodeField* field,
                 const meshdump::OutputFormat& format, int fd, const std::string& name) {
    meshdump::DescriptorSink sink(fd, name);
    meshdump::OutputWriter out(sink);
    format.write(tables, field, out);
}

std::optional<Failure> Write(const MeshTables& tables, const meshdump::NodeField* field,
                             const meshdump::MeshdumpOptions& options) {
    std::string name = options.output ? "'" + *options.output + "'" : "standard output";
    try {
        if (!options.output) {
            WriteExport(tables, field, *options.format, STDOUT_FILENO, name);
            return std::nullopt;
        }
        meshdump::ReplacingFile file(*options.output);
        WriteExport(tables, field, *options.format, file.Descriptor(), name);
        file.Commit();
        return std::nullopt;
    } catch (const fileio::FileError& error) {
        return Failure{{"cannot write " + name + ": " + error.Describe()}};
    } catch (const std::system_error& error) {
        return Failure{{"cannot write " + name + ": " + error.code().message()}};
    } catch (const std::bad_alloc&) {
        return Failure{{"cannot write " + name + ": out of memory"}};
    } catch (const std::exception& error) {
        return Failure{{"cannot write " + name + ": " + error.what()}};
    }
}

// --check: the faults of the mesh on standard output; status 3 when there
// are any.
std::optional<Failure> Check(const MeshTables& tables, const meshdump::MeshdumpOptions& options) {
    std::string name = std::filesystem::path(options.modelFile).filename().string();
    try {
        const meshdump::MeshFaults faults = meshdump::FindMeshFaults(tables);
        const std::string report = meshdump::DescribeMeshFaults(tables, faults, name);
        meshdump::DescriptorSink(STDOUT_FILENO, "standard output")
            .Write(report.data(), report.size());
        if (!faults.Empty()) return Failure{{}, 3};
        return std::nullopt;
    } catch (const std::system_error& error) {
        return Failure{{"cannot write standard output: " + error.code().message()}};
    } catch (const std::bad_alloc&) {
        return Failure{{"cannot check '" + std::string(options.modelFile) + "': out of memory"}};
    }
}

// Everything after the command line: read, then check or write.
std::optional<Failure> Run(const meshdump::MeshdumpOptions& options) {
    Outcome<MeshTables> read = ReadMesh(options.modelFile);
    if (auto* failure = std::get_if<Failure>(&read)) return std::move(*failure);
    MeshTables& tables = std::get<MeshTables>(read);
    if (options.check) return Check(tables, options);
    Outcome<std::optional<meshdump::NodeField>> field = ReadValues(tables, options);
    if (auto* failure = std::get_if<Failure>(&field)) return std::move(*failure);
    const auto& values = std::get<std::optional<meshdump::NodeField>>(field);
    std::optional<Failure> written = Write(tables, values ? &*values : nullptr, options);
    meshdump::FreeMeshTables(tables);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit, or a reader that has gone, makes a write fail (and
    // the output be discarded, with a report and status 1) rather than end
    // the program.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    meshdump::MeshdumpOptions options;
    try {
        options = meshdump::ParseMeshdumpOptions(argc, argv);
    } catch (const meshdump::UsageError& error) {
        Report(Failure{{error.what()}});
        std::fputs(meshdump::kMeshdumpUsage, stderr);
        std::fputs("Try 'Meshdump --help' for more information.\n", stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(meshdump::kMeshdumpUsage, stdout);
        std::fputs(meshdump::MeshdumpHelp().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::fputs("Meshdump " MESHDUMP_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    std::optional<Failure> failure = Run(options);
    return failure ? Report(*failure) : 0;
}
