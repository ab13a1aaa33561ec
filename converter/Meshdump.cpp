// Meshdump MODEL-FILE: prints the mesh of a model file as five text tables.
//
// Any failure while reading is reported on standard error, one report that
// begins "Meshdump: ", and ends the program with status 1 before anything is
// written to standard output.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "converter/ReadSequence.h"
#include "converter/TextOutput.h"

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

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : nullptr;
    MeshTables tables = ReadMesh(path);
    try {
        meshdump::PrintMeshTables(tables, STDOUT_FILENO);
    } catch (const std::system_error& error) {
        Report(std::string("cannot write the tables: ") + error.code().message());
        return 1;
    }
    meshdump::FreeMeshTables(tables);
    return 0;
}
