// gmsh runs in a process of its own: whatever its reader or mesher does with
// a damaged file or an absurd request (a crash, an abort, an exception from
// its threads, all the memory, no end), modelgen refuses with status 1, a
// message naming the file and what happened, and no file. These run in the
// release build too, where gmsh's reader faults on the stored mutants.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/modelgen/MshMutants.h"

#if defined(__SANITIZE_ADDRESS__)
#define MODELGEN_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODELGEN_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

const std::string kData = MODELGEN_TEST_DATA;

// Status 1, the message, no model and nothing else left in the folder.
void ExpectRefused(const fixture::TempFolder& folder, const std::vector<std::string>& args,
                   const std::string& message, std::size_t filesBefore) {
    const std::string model = (folder.Path() / "out.mod").string();
    std::vector<std::string> command = {MODELGEN_PATH, "-o", model};
    command.insert(command.end(), args.begin(), args.end());
    const fixture::ProcessResult run = fixture::RunProcess(command);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(model));
    EXPECT_EQ(folder.Names().size(), filesBefore);
}

struct StoredMutant {
    const char* file;
    const char* message;
};

// Mutants on which gmsh's own reader crashes or aborts (in this process it
// would take modelgen down with it).
TEST(GmshIsolation, StoredMutantsThatBreakGmshsReaderAreRefused) {
    const fixture::TempFolder folder("modelgen-isolation");
    const std::vector<StoredMutant> cases = {
        {"triangle-node-minus-1.msh", "triangle-node-minus-1.msh: it crashed (signal 11)"},
        {"binary-nodes-count-0.msh", "binary-nodes-count-0.msh: it aborted (signal 6)"},
        {"binary-huge-count.msh", "binary-huge-count.msh: it aborted (signal 6)"},
    };
    for (const StoredMutant& c : cases) {
        SCOPED_TRACE(c.file);
#ifdef MODELGEN_TEST_UNDER_ASAN
        // The sanitizer takes gmsh's faults over and ends the child itself,
        // or gmsh's reader gets as far as its own error (the child no longer
        // takes gmsh's damaged model down, where the sanitizer stopped it).
        ExpectRefused(folder, {"--msh", kData + "/" + c.file}, kData + "/" + c.file + ": ", 0);
#else
        ExpectRefused(folder, {"--msh", kData + "/" + c.file},
                      std::string("gmsh could not read ") + kData + "/" + c.message, 0);
#endif
    }
    // The files they were made from are good.
    for (const char* good : {"square.msh", "square-binary.msh"}) {
        const std::string model = (folder.Path() / "good.mod").string();
        const fixture::ProcessResult run =
            fixture::RunProcess({MODELGEN_PATH, "-q", "-o", model, "--msh", kData + "/" + good});
        EXPECT_EQ(run.exitCode, 0) << good << ": " << run.err;
        EXPECT_TRUE(fs::exists(model));
        fs::remove(model);
    }
}

// A node off the plane at infinity, or not a number: refused, not taken as
// flat (an infinite z once made every node's z look small).
TEST(GmshIsolation, NodesWithCoordinatesThatAreNotFiniteAreRefused) {
    const fixture::TempFolder folder("modelgen-nonfinite");
    const std::string square = fixture::ReadAll(kData + "/square.msh");
    const std::size_t origin = square.find("\n0 0 0\n", square.find("$Nodes"));
    ASSERT_NE(origin, std::string::npos);
    for (const char* z : {"inf", "nan", "-inf"}) {
        SCOPED_TRACE(z);
        std::string msh = square;
        msh.replace(origin, 7, std::string("\n0 0 ") + z + "\n");
        const std::string path = folder.Write("node.msh", msh);
        ExpectRefused(folder, {"--msh", path}, "node 1 has the coordinate z = ", 1);
    }
    std::string x = square;
    x.replace(origin, 7, "\nnan 0 0\n");
    ExpectRefused(folder, {"--msh", folder.Write("node.msh", x)},
                  "node 1 has the coordinate x = ", 1);
}

// A generated set: every mutant is a model or a refusal without a file, never
// a signal or another status.
TEST(GmshIsolation, GeneratedMutantsEndInAModelOrARefusal) {
    const fixture::TempFolder folder("modelgen-mutants");
    int accepted = 0, refused = 0;
    for (const char* base : {"square.msh", "square-binary.msh"}) {
        const std::string original = fixture::ReadAll(kData + "/" + base);
        ASSERT_FALSE(original.empty()) << base;
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
            std::string what;
            const std::string msh =
                folder.Write("m.msh", modelcheck::MutateMsh(original, seed, &what));
            const std::string model = (folder.Path() / "m.mod").string();
            const fixture::ProcessResult run =
                fixture::RunProcess({MODELGEN_PATH, "-q", "-o", model, "--msh", msh});
            SCOPED_TRACE(std::string(base) + " seed " + std::to_string(seed) + ": " + what);
            EXPECT_EQ(run.signal, 0);
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << run.err;
            EXPECT_EQ(fs::exists(model), run.exitCode == 0) << run.err;
            if (run.exitCode == 1) {
                EXPECT_EQ(run.err.rfind("modelgen: ", 0), 0u) << run.err;
                ++refused;
            } else {
                ++accepted;
            }
            fs::remove(model);
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"m.msh"});
        }
    }
    // The mutants are damaged enough to be refused, mostly.
    EXPECT_GT(refused, 12) << accepted << " accepted";
}

const char* kSquare = R"(
Point(1) = {0, 0, 0, 0.3}; Point(2) = {1, 0, 0, 0.3}; Point(3) = {1, 1, 0, 0.3};
Point(4) = {0, 1, 0, 0.3};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};
Physical Surface("Plate") = {1};
)";

struct GeoCase {
    const char* name;
    std::string geo;
    std::vector<std::string> options;
    const char* message;
};

// Requests gmsh would crash, abort or run out of memory on, or take minutes
// over: each is refused in well under a second (the time limit's case
// excepted, which takes its one second).
TEST(GmshIsolation, AbsurdGeometriesAndSizesAreRefusedNamingTheReason) {
    const fixture::TempFolder folder("modelgen-absurd");
    auto withSize = [](const char* lc) {
        std::string geo = kSquare;
        for (std::size_t at = geo.find("0.3}"); at != std::string::npos; at = geo.find("0.3}"))
            geo.replace(at, 3, lc);
        return geo;
    };
    std::string infinite = kSquare;
    infinite.replace(infinite.find("{1, 1, 0"), 8, "{1e300 * 1e300, 1, 0");
    std::string nanZ = kSquare;
    nanZ.replace(nanZ.find("{0, 1, 0,"), 9, "{0, 1, (1e300 * 1e300) - (1e300 * 1e300),");
    const std::vector<GeoCase> cases = {
        {"NegativePointSize", withSize("-1"), {}, "mesh sizes fall to"},
        {"TinyPointSize", withSize("1e-9"), {}, "below a millionth of the model's extent"},
        {"TinySizeOption", kSquare, {"--size", "1e-9"}, "about 1.15e+18 nodes"},
        {"SizeOfAHundredMillionNodes", kSquare, {"--size", "1e-4"}, "about 1.15e+08 nodes"},
        {"PointAtInfinity", infinite, {}, "point 3 has the coordinate x = inf"},
        {"PointAtNanZ", nanZ, {}, "point 4 has the coordinate z = "},
        {"EndlessScript",
         "For i In {1 : 1e12}\nEndFor\n",
         {"--time-limit", "1"},
         "ran past the time limit of 1 s"},
    };
    for (const GeoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string geo = folder.Write("shape.geo", c.geo);
        std::vector<std::string> args = {"--geo", geo};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ExpectRefused(folder, args, c.message, 1);
    }
}

TEST(GmshIsolation, BadLimitsAndThreadsAreABadCommandLine) {
    const fixture::TempFolder folder("modelgen-limits");
    const std::string geo = folder.Write("shape.geo", kSquare);
    const std::string model = (folder.Path() / "out.mod").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--geo", geo, "--threads", "0"},      {"--geo", geo, "--threads", "x"},
        {"--geo", geo, "--memory-limit", "1"}, {"--geo", geo, "--time-limit", "0"},
        {"--geo", geo, "--size", "inf"},       {"--threads", "2"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> command = {MODELGEN_PATH, "-o", model};
        command.insert(command.end(), args.begin(), args.end());
        const fixture::ProcessResult run = fixture::RunProcess(command);
        EXPECT_EQ(run.exitCode, 2) << args[args.size() - 2] << " " << args.back() << run.err;
        EXPECT_FALSE(fs::exists(model));
    }
    // Two threads mesh a geometry as well as one (the meshes may differ).
    const fixture::ProcessResult threads =
        fixture::RunProcess({MODELGEN_PATH, "-o", model, "--geo", geo, "--threads", "2"});
    EXPECT_EQ(threads.exitCode, 0) << threads.err;
    EXPECT_NE(threads.out.find("nodes"), std::string::npos);
    // Not on a terminal: no progress line on standard error.
    EXPECT_EQ(threads.err, "");
}

// On a terminal (given by `script`) a progress line shows what gmsh does,
// then the building and writing of the model; -q keeps it quiet.
TEST(GmshIsolation, AProgressLineShowsOnlyOnATerminalAndNotWithQuiet) {
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "util-linux's script is missing: no terminal to try the progress line on";
    }
    const fixture::TempFolder folder("modelgen-progress");
    const std::string geo = folder.Write("shape.geo", kSquare);
    const std::string model = (folder.Path() / "out.mod").string();
    auto onTerminal = [&](const std::string& quiet) {
        return fixture::RunProcess(
            {"/usr/bin/script", "-qec",
             std::string(MODELGEN_PATH) + quiet + " --geo " + geo + " -o " + model, "/dev/null"});
    };
    const fixture::ProcessResult shown = onTerminal("");
    EXPECT_EQ(shown.exitCode, 0) << "out: " << shown.out << "\nerr: " << shown.err;
    for (const char* line : {"modelgen: gmsh meshing ", "modelgen: writing "}) {
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
    }
    const fixture::ProcessResult quiet = onTerminal(" -q");
    EXPECT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.out.find("modelgen: "), std::string::npos) << quiet.out;
}

}  // namespace
