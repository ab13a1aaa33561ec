// Meshdump [--format FORMAT] [--output FILE] [--values RESULT] [--] MODEL-FILE:
// writes the mesh of a model file as five text tables (the default, and all
// that `Meshdump MODEL-FILE` ever writes), as gmsh MSH 4.1 or 2.2, or as VTK
// XML, the last three with the solution of a result file if asked.
//
// Any failure while reading is reported on standard error, one report that
// begins "Meshdump: ", and ends the program with status 1 before anything is
// written. A bad command line gets the usage on standard error and status 2.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>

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

void Report(const std::string& text) {
    std::string line = "Meshdump: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

constexpr const char* kUnknownError = "Unknown error occured.\nCannot continue";

// Runs the read sequence; on an error it reports and ends the program.
MeshTables ReadMesh(const char* path) {
    try {
        return meshdump::ReadMeshTables(path);
    } catch (const meshdump::FileError& error) {
        Report(error.Report());
    } catch (const meshdump::CorruptModelError& error) {
        Report(kUnknownError);
        Report(std::string("corrupt model file '") + path + "': " + error.what());
    } catch (...) {
        Report(kUnknownError);
    }
    std::exit(1);
}

// Reads the --values result file for the nodes of the tables; on an error it
// reports and ends the program, before anything is written.
std::optional<meshdump::NodeField> ReadValues(const MeshTables& tables,
                                              const meshdump::MeshdumpOptions& options) {
    if (!options.values) return std::nullopt;
    try {
        return meshdump::ReadNodeField(*options.values, tables, options.modelFile);
    } catch (const meshdump::NodeFieldError& error) {
        Report(error.what());
    } catch (const std::bad_alloc&) {
        Report("cannot read the result file '" + *options.values + "': out of memory");
    }
    std::exit(1);
}

// Writes the tables (and the field, if any) in the format to the
// descriptor, named in errors.
void WriteExport(const MeshTables& tables, const meshdump::NodeField* field,
                 const meshdump::OutputFormat& format, int fd, const std::string& name) {
    meshdump::DescriptorSink sink(fd, name);
    meshdump::OutputWriter out(sink);
    format.write(tables, field, out);
}

int Write(const MeshTables& tables, const meshdump::NodeField* field,
          const meshdump::MeshdumpOptions& options) {
    std::string name = options.output ? "'" + *options.output + "'" : "standard output";
    try {
        if (!options.output) {
            WriteExport(tables, field, *options.format, STDOUT_FILENO, name);
            return 0;
        }
        meshdump::ReplacingFile file(*options.output);
        WriteExport(tables, field, *options.format, file.Descriptor(), name);
        file.Commit();
        return 0;
    } catch (const fileio::FileError& error) {
        Report("cannot write " + name + ": " + error.Describe());
    } catch (const std::system_error& error) {
        Report("cannot write " + name + ": " + error.code().message());
    } catch (const std::bad_alloc&) {
        Report("cannot write " + name + ": out of memory");
    } catch (const std::exception& error) {
        Report("cannot write " + name + ": " + error.what());
    }
    return 1;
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
        Report(error.what());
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

    MeshTables tables = ReadMesh(options.modelFile);
    std::optional<meshdump::NodeField> field = ReadValues(tables, options);
    int status = Write(tables, field ? &*field : nullptr, options);
    meshdump::FreeMeshTables(tables);
    return status;
}
