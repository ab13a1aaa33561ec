// FieldtabDemoRun, the window's tasks without a display, run as a user runs
// it: its command line, each task alone, the reason of a refusal, and the
// program's end on every stop signal at each step of the node task (Ctrl+C
// to the whole process group, SIGQUIT and SIGUSR1 to the program), with a
// converter that takes its time. The window is the real one, off screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/RunProcess.h"
#include "tests/common/TempFolder.h"

extern char** environ;

namespace {

using fixture::ReadAll;

const std::string kDemoRun = FIELDTAB_BUILD_DIR "/frontend/FieldtabDemoRun";
const std::string kMeshdump = FIELDTAB_BUILD_DIR "/converter/Meshdump";
const std::string kModelgen = MODELGEN_PATH;

// The sector of the README's "model that the grid does not cover".
const std::vector<std::string> kSector = {"--rect",       "1,2,0,1.5", "--blocks",      "3x3",
                                          "--cells",      "12x12",     "--inactive",    "1,1",
                                          "--annulus",    "1,2,0,1.5", "--block-label", "Steel",
                                          "--left-label", "Hot",       "--right-label", "Corner"};
const char* const kSectorProblem =
    "model  Teplo1_1.mod\n"
    "block  Steel  conductivity 50\n"
    "edge   Hot    temperature 100\n"
    "edge   Corner convection 10 20\n";

// Waits until the condition holds, at most about 30 s; gives whether it did.
template <class Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 30000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// Whether a process (not a zombie) runs with that id.
bool Running(pid_t pid) {
    if (!Alive(pid)) return false;
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class HeadlessRunTest : public ::testing::Test {
  protected:
    // A problem folder: the model made by modelgen with these arguments, the
    // problem file and the converter (the real one unless a script is given).
    void MakeFolder(const std::vector<std::string>& model, const std::string& problem,
                    const std::string& converterScript = {}) {
        std::vector<std::string> argv = {kModelgen, "-o", Path("Teplo1_1.mod")};
        argv.insert(argv.end(), model.begin(), model.end());
        const fixture::ProcessResult made = fixture::RunProcess(argv);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        folder_.Write("teplo1.pbm", problem);
        if (converterScript.empty()) {
            std::filesystem::copy_file(kMeshdump, Path("Meshdump"));
        } else {
            folder_.Write("Meshdump", "#!/bin/sh\n" + converterScript);
            ::chmod(Path("Meshdump").c_str(), 0755);
        }
    }
    std::string Path(const std::string& name) const { return (folder_.Path() / name).string(); }

    // Runs FieldtabDemoRun with the arguments on the folder, to its end.
    fixture::ProcessResult Run(const std::vector<std::string>& arguments) {
        ::setenv("VELTREX_PROBLEMS", folder_.Path().c_str(), 1);
        std::vector<std::string> argv = {kDemoRun};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        fixture::ProcessResult result = fixture::RunProcess(argv);
        ::unsetenv("VELTREX_PROBLEMS");
        return result;
    }

    // Starts FieldtabDemoRun in a process group of its own, as a shell starts
    // a job: Ctrl+C in the terminal goes to the whole group.
    pid_t Start(const std::vector<std::string>& arguments) {
        ::setenv("VELTREX_PROBLEMS", folder_.Path().c_str(), 1);
        std::vector<std::string> argv = {kDemoRun};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& word : argv) pointers.push_back(word.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, Path("out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, Path("err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        EXPECT_EQ(
            posix_spawn(&pid, kDemoRun.c_str(), &actions, &attributes, pointers.data(), environ),
            0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv("VELTREX_PROBLEMS");
        return pid;
    }
    // The wait status of the program's end; kills it when it does not end.
    int Finish(pid_t pid) {
        int status = -1;
        const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "FieldtabDemoRun did not end; it was killed";
        }
        return status;
    }
    // The converter's process id, written by a converter script.
    pid_t ConverterPid() {
        pid_t pid = -1;
        WaitFor([&] {
            const std::string text = ReadAll(Path("converter.pid"));
            if (text.empty() || text.back() != '\n') return false;
            pid = std::stoi(text);
            return true;
        });
        return pid;
    }
    // Whether a task holds the problem folder (its lock).
    bool FolderTaken() {
        int fd = ::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!taken) ::flock(fd, LOCK_UN);
        ::close(fd);
        return taken;
    }

    fixture::TempFolder folder_{"headless"};
};

// --help and a bad command line run nothing.
TEST_F(HeadlessRunTest, HelpAndBadArgumentsRunNothing) {
    MakeFolder(kSector, kSectorProblem);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* said;  // on standard output for 0, standard error otherwise
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: FieldtabDemoRun [--task grid|nodes|both]"},
        {{"--task", "mesh"}, 2, "--task takes grid, nodes or both, not 'mesh'"},
        {{"--task"}, 2, "unknown argument '--task'"},
        {{"--nodes"}, 2, "unknown argument '--nodes'"},
    };
    for (const Case& c : cases) {
        const fixture::ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.status) << c.arguments[0];
        const std::string& said = c.status == 0 ? result.out : result.err;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(folder_.Names(),
                  (std::vector<std::string>{"Meshdump", "Teplo1_1.mod", "teplo1.pbm"}));
    }
}

// The node task alone on a model that the grid does not cover: the grid task
// stops at its first point outside, the node task writes every node.
TEST_F(HeadlessRunTest, TheNodeTaskRunsAloneOnAModelThatTheGridDoesNotCover) {
    MakeFolder(kSector, kSectorProblem);
    const fixture::ProcessResult nodes = Run({"--task", "nodes"});
    EXPECT_EQ(nodes.exitCode, 0) << nodes.out << nodes.err;
    EXPECT_NE(nodes.out.find("К пункту 3.2: Расчет закончен!\n"), std::string::npos) << nodes.out;
    EXPECT_NE(nodes.out.find("  written: " + Path("TNodes.prn") + "\n"), std::string::npos)
        << nodes.out;
    EXPECT_EQ(nodes.out.find("К пункту 3.1"), std::string::npos) << nodes.out;
    const std::string records = ReadAll(Path("TNodes.prn"));
    EXPECT_GT(std::count(records.begin(), records.end(), '\n'), 100);
    EXPECT_FALSE(std::filesystem::exists(Path("teplo2.prn")));

    for (const char* task : {"grid", "both"}) {
        const fixture::ProcessResult grid = Run({"--task", task});
        EXPECT_EQ(grid.exitCode, 1) << task;
        EXPECT_NE(grid.err.find("Ошибка 1501"), std::string::npos) << grid.err;
        EXPECT_EQ(grid.out.find("К пункту 3.2"), std::string::npos) << grid.out;
        EXPECT_EQ(ReadAll(Path("TNodes.prn")), records) << task;
    }
}

// A problem that cannot be solved: the status line, the box's text and the
// package's reason.
TEST_F(HeadlessRunTest, ARefusalPrintsItsReason) {
    MakeFolder(kSector, "model Teplo1_1.mod\nblock Steel conductivity 50\nedge Corner flux 10\n");
    const fixture::ProcessResult result = Run({"--task", "nodes"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("К пункту 3.2: \n  message: Задача не может быть решена\n"
                              "  reason: the part of the mesh at"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("Задача не может быть решена: the part of the mesh at"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("written"), std::string::npos) << result.out;
}

// A converter that takes its time: it writes part of a node table and its
// process id, and then waits, ignoring the stop signals (so that only the
// program can end it) or not.
std::string SlowConverter(bool ignoresSignals) {
    std::string script;
    if (ignoresSignals) script += "trap '' INT TERM HUP QUIT USR1 USR2\n";
    script +=
        "echo '           0.1           0.2'\n"
        "echo $$ > \"${1%/*}/converter.pid\"\n";
    script += ignoresSignals ? "while :; do sleep 0.05; done\n" : "exec sleep 60\n";
    return script;
}

// Ctrl+C, SIGQUIT or SIGUSR1 while the converter runs: the program ends with
// 128 + the signal, shows no message, kills the converter and leaves the node
// file empty and the result file as it was.
TEST_F(HeadlessRunTest, AStopWhileTheConverterRunsKillsItAndLeavesNoNodeFile) {
    struct Case {
        const char* name;
        bool ignores;  // the converter ignores the signal
        bool group;    // sent to the whole process group (Ctrl+C), else to the program
        int signal;
    };
    const Case cases[] = {
        {"Ctrl+C, the converter ends with it", false, true, SIGINT},
        {"Ctrl+C, the converter ignores it", true, true, SIGINT},
        {"SIGQUIT to the program", true, false, SIGQUIT},
        {"SIGUSR1 to the program", true, false, SIGUSR1},
        {"SIGUSR1 to the group", false, true, SIGUSR1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::create_directory(folder_.Path());
        MakeFolder(kSector, kSectorProblem, SlowConverter(c.ignores));
        folder_.Write("TNodes.prn", "old\r\n");
        const pid_t program = Start({"--task", "nodes"});
        const pid_t converter = ConverterPid();
        ASSERT_TRUE(Running(converter));
        ::kill(c.group ? -program : program, c.signal);
        const int status = Finish(program);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_TRUE(WaitFor([&] { return !Running(converter); })) << "the converter lives on";
        EXPECT_EQ(ReadAll(Path("Nodes.txt")), "");
        EXPECT_EQ(ReadAll(Path("TNodes.prn")), "old\r\n");
        EXPECT_EQ(ReadAll(Path("err.txt")).find("message"), std::string::npos)
            << ReadAll(Path("err.txt"));
        ::kill(-program, SIGKILL);  // whatever is left of the group
    }
}

// The program killed outright (nothing to catch): the converter dies with it.
TEST_F(HeadlessRunTest, TheConverterDoesNotOutliveAKilledProgram) {
    MakeFolder(kSector, kSectorProblem, SlowConverter(true));
    const pid_t program = Start({"--task", "nodes"});
    const pid_t converter = ConverterPid();
    ASSERT_TRUE(Running(converter));
    ::kill(program, SIGKILL);
    Finish(program);
    EXPECT_TRUE(WaitFor([&] { return !Running(converter); })) << "the converter lives on";
    ::kill(converter, SIGKILL);
}

// A fault of the program itself (here sent by kill) ends it as the fault
// does, but the node file is emptied first and the converter dies with it.
TEST_F(HeadlessRunTest, AFaultOfTheProgramLeavesNoNodeFileAndNoConverter) {
    rlimit noCore{0, 0};
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    ::setrlimit(RLIMIT_CORE, &noCore);  // no core file of the program in the folder
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::create_directory(folder_.Path());
        MakeFolder(kSector, kSectorProblem, SlowConverter(true));
        folder_.Write("TNodes.prn", "old\r\n");
        const pid_t program = Start({"--task", "nodes"});
        const pid_t converter = ConverterPid();
        ASSERT_TRUE(Running(converter));
        ASSERT_TRUE(WaitFor([&] { return ReadAll(Path("Nodes.txt")) != ""; }));
        ::kill(program, signal);
        const int status = Finish(program);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(WaitFor([&] { return !Running(converter); })) << "the converter lives on";
        EXPECT_EQ(ReadAll(Path("Nodes.txt")), "");
        EXPECT_EQ(ReadAll(Path("TNodes.prn")), "old\r\n");
        ::kill(-program, SIGKILL);
    }
    ::setrlimit(RLIMIT_CORE, &core);
}

// Ctrl+C while the task waits in the package (a model that takes a while to
// solve) and while it writes a result pipe whose reader takes nothing.
TEST_F(HeadlessRunTest, CtrlCInThePackageOrAtTheResultFileEndsTheTaskCleanly) {
    const std::vector<std::string> large = {"--rect",        "0,2,0,1", "--blocks",     "8x4",
                                            "--cells",       "50x50",   "--left-label", "Hot",
                                            "--right-label", "Corner"};
    const char* problem =
        "model Teplo1_1.mod\nblock Block conductivity 1 source 2\n"
        "edge Hot temperature 0\nedge Corner convection 5 0\n";
    {
        SCOPED_TRACE("in the package");
        MakeFolder(large, problem);
        folder_.Write("Nodes.txt", "stale tables of an earlier run\n");
        folder_.Write("TNodes.prn", "old\r\n");
        const pid_t program = Start({"--task", "nodes"});
        ASSERT_TRUE(WaitFor([&] { return FolderTaken(); }));
        ::kill(-program, SIGINT);
        const int status = Finish(program);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
        EXPECT_EQ(ReadAll(Path("Nodes.txt")), "");
        EXPECT_EQ(ReadAll(Path("TNodes.prn")), "old\r\n");
    }
    {
        SCOPED_TRACE("at the result file");
        std::filesystem::remove(Path("TNodes.prn"));
        ASSERT_EQ(::mkfifo(Path("TNodes.prn").c_str(), 0644), 0);
        const int reader = ::open(Path("TNodes.prn").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        const pid_t program = Start({"--task", "nodes"});
        int waiting = 0;
        ASSERT_TRUE(
            WaitFor([&] { return ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting > 0; }));
        ::kill(-program, SIGINT);
        const int status = Finish(program);
        ::close(reader);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
        EXPECT_EQ(ReadAll(Path("Nodes.txt")), "");
    }
}

}  // namespace
