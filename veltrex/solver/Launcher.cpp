#include "veltrex/solver/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace veltrex::solver {

namespace {

volatile sig_atomic_t gForward = 0;
void RememberSignal(int signal) { gForward = signal; }

}  // namespace

int Launch(int argc, char** argv) {
    long ranks = 1;
    std::string hostfile, tmpdir, shmdir, system;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--ranks" || arg == "--hostfile" || arg == "--tmpdir" || arg == "--shmdir") &&
            i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--ranks") {
                char* end = nullptr;
                ranks = std::strtol(value.c_str(), &end, 10);
                if (*end != 0 || ranks < 1 || ranks > 4096) {
                    std::fprintf(stderr, "veltrex_solver: --ranks: \"%s\" is not 1 to 4096\n",
                                 value.c_str());
                    return 2;
                }
            } else if (arg == "--hostfile") {
                hostfile = value;
            } else if (arg == "--shmdir") {
                shmdir = value;
            } else {
                tmpdir = value;
            }
        } else if (system.empty() && !arg.empty() && arg[0] != '-') {
            system = arg;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (system.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Open MPI keeps its session files under TMPDIR and the ranks' shared
    // memory in /dev/shm; folders of our own are removed whatever is left.
    auto makeFolder = [](const std::string& base, std::string& folder) {
        if (!folder.empty()) return true;
        std::string pattern = base + "/veltrex-solver-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "veltrex_solver: cannot make a private folder in %s: %s\n",
                         base.c_str(), std::strerror(errno));
            return false;
        }
        folder = pattern;
        return true;
    };
    auto removeFolder = [&] {
        std::error_code ignored;
        for (const std::string& folder : {tmpdir, shmdir})
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    };
    const char* base = std::getenv("TMPDIR");
    if (!makeFolder(base && *base ? base : "/tmp", tmpdir)) return 1;
    std::error_code noShm;
    if (shmdir.empty() && !std::filesystem::is_directory("/dev/shm", noShm)) shmdir = tmpdir;
    if (!makeFolder("/dev/shm", shmdir)) {
        removeFolder();
        return 1;
    }

    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "veltrex_solver: cannot find its own program: %s\n",
                     std::strerror(errno));
        removeFolder();
        return 1;
    }
    self[length] = 0;

    std::vector<std::string> args = {"mpiexec", "-n", std::to_string(ranks), "--bind-to", "none"};
    if (hostfile.empty()) {
        // One machine: shared memory between the ranks, no network at all,
        // and more ranks than cores when asked for.
        args.insert(args.end(), {"--oversubscribe", "--mca", "btl", "self,vader"});
    } else {
        args.insert(args.end(), {"--hostfile", hostfile, "--mca", "btl", "self,vader,tcp"});
    }
    // Open MPI's messaging layer for fast networks took 0.2 s to start. A
    // rank that waits for the others yields its core: on a machine busy
    // with other work, ranks spinning in their waits took the 8-rank solve
    // of a 2.5 x 10^5-node plate from 0.30 s to 4.5 s.
    args.insert(args.end(), {"--mca", "btl_vader_backing_directory", shmdir, "--mca", "pml", "ob1",
                             "--mca", "mpi_yield_when_idle", "1", self, system});

    // Open MPI's settings in mpiexec's environment alone; hypre has no
    // threads, and a threaded BLAS in every rank would only compete.
    std::map<std::string, std::string> settings = {
        {"TMPDIR", tmpdir},
        {"OMPI_MCA_orte_tmpdir_base", tmpdir},
        {"OMP_NUM_THREADS", "1"},
        {"OPENBLAS_NUM_THREADS", "1"},
    };
    if (::geteuid() == 0) {
        settings["OMPI_ALLOW_RUN_AS_ROOT"] = "1";
        settings["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1";
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!settings.count(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Signals that end the launcher are passed on to mpiexec, which ends the
    // ranks; SIGPIPE is ignored so that mpiexec outlives a reader that is
    // gone and still ends its ranks.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &previous);
    struct sigaction forward {};
    forward.sa_handler = RememberSignal;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &forward, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "veltrex_solver: pipe: %s\n", std::strerror(errno));
        removeFolder();
        return 1;
    }
    const pid_t launcher = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "veltrex_solver: cannot start mpiexec: %s\n", std::strerror(errno));
        removeFolder();
        return 1;
    }
    if (child == 0) {
        // mpiexec ends with the launcher, whatever ends the launcher (it has
        // a single thread, so its thread's death is its own).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != launcher) ::_exit(1);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::execvpe("mpiexec", argp.data(), envp.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int execError = 0;
    const bool execFailed = ::read(report[0], &execError, sizeof execError) == sizeof execError;
    ::close(report[0]);
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    bool forwarded = false;
    for (;;) {
        // A signal that came while it was blocked is passed on here.
        if (gForward && !forwarded) {
            ::kill(child, gForward);
            forwarded = true;
        }
        if (::waitpid(child, &status, 0) >= 0 || errno != EINTR) break;
    }
    removeFolder();
    if (execFailed) {
        std::fprintf(
            stderr, "veltrex_solver: cannot start mpiexec (%s)%s\n", std::strerror(execError),
            execError == ENOENT ? "; Open MPI's launcher is in the package openmpi-bin" : "");
        return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace veltrex::solver
