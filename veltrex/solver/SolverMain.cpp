// veltrex_solver: the package's multigrid solver, in processes of its own.
//
//   veltrex_solver --launch [--ranks N] [--hostfile FILE] [--tmpdir DIR] [--shmdir DIR] SYSTEM
//       starts `mpiexec` with N ranks of this program on SYSTEM, with Open
//       MPI's settings in mpiexec's environment only, its session files in
//       a private folder (under TMPDIR) and the ranks' shared memory in
//       another (under /dev/shm), both removed when mpiexec ends; the package
//       runs this.
//   mpiexec -n N veltrex_solver SYSTEM
//       the ranks themselves. Rank 0 reads commands from its standard input,
//       one a line: "setup" (read the matrix, scatter its rows, build the
//       multigrid hierarchy), "solve" (scatter the load and the guess, solve,
//       gather the solution into SYSTEM), "quit". It answers each with one
//       line on its standard output: "ready RANKS PID...", "prepared ...",
//       "solved ...", or "error REASON".
//
// SYSTEM is the file of veltrex/solver/SystemFile.h. When the standard input
// of rank 0 closes (the package has ended) the ranks end at once, even in the
// middle of a solve.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "veltrex/solver/SystemFile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace sf = veltrex::solverfile;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr const char* kUsage =
    "Usage: veltrex_solver --launch [--ranks N] [--hostfile FILE] [--tmpdir DIR] [--shmdir DIR] "
    "SYSTEM\n"
    "       mpiexec -n N veltrex_solver SYSTEM   (commands on rank 0's input: setup, solve, "
    "quit)\n";

// ---------------------------------------------------------------------------
// The launcher.

volatile sig_atomic_t gForward = 0;
void RememberSignal(int signal) { gForward = signal; }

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

// ---------------------------------------------------------------------------
// The ranks.

// Rank 0's input closing ends every rank at once, even within hypre: a
// thread watches it while the main thread computes.
class InputWatch {
  public:
    void Start() {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd input{0, POLLIN, 0};
                const int ready = ::poll(&input, 1, 50);
                if (ready <= 0) continue;
                if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) std::_Exit(3);
                // The package sends nothing during a command; more input is
                // the next command and waits for the main thread.
                ::usleep(50'000);
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ~InputWatch() { Stop(); }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string DescribeHypre(const char* what, HYPRE_Int code) {
    char text[256] = {0};
    HYPRE_DescribeError(code, text);
    HYPRE_ClearAllErrors();
    std::string description = text;
    while (!description.empty() && std::isspace(static_cast<unsigned char>(description.back())))
        description.pop_back();
    return std::string("hypre's ") + what + " failed (error " + std::to_string(code) +
           (description.empty() ? "" : ": " + description) + ")";
}

struct HypreFailure {
    std::string reason;
};

void Check(HYPRE_Int code, const char* what) {
    if (code != 0) throw HypreFailure{DescribeHypre(what, code)};
}

// The BoomerAMG settings, chosen by measurement on structured and jittered
// plates for one rank and many (docs/solver.md). VELTREX_AMG=key=value,...
// overrides them for measurements.
struct AmgSettings {
    int coarsen = 10;  // HMIS
    int interp = 6;    // extended+i
    int pmax = 4;
    int aggLevels = 1;
    int aggInterp = 4;                                  // multipass on the aggressive level
    int relaxDown = 13, relaxUp = 14, relaxCoarse = 9;  // l1 Gauss-Seidel, forward / backward
    int sweeps = 1;
    double theta = 0.25;

    std::string Parse(const char* text) {
        if (!text || !*text) return {};
        std::stringstream all(text);
        std::string item;
        const std::map<std::string, int*> integers = {
            {"coarsen", &coarsen}, {"interp", &interp},       {"pmax", &pmax},
            {"agg", &aggLevels},   {"agginterp", &aggInterp}, {"down", &relaxDown},
            {"up", &relaxUp},      {"coarse", &relaxCoarse},  {"sweeps", &sweeps},
        };
        while (std::getline(all, item, ',')) {
            const auto equals = item.find('=');
            const std::string key = item.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
            char* end = nullptr;
            if (key == "theta") {
                theta = std::strtod(value.c_str(), &end);
            } else if (auto found = integers.find(key); found != integers.end()) {
                *found->second = static_cast<int>(std::strtol(value.c_str(), &end, 10));
            } else {
                return "VELTREX_AMG: unknown setting \"" + key + "\"";
            }
            if (value.empty() || *end != 0) return "VELTREX_AMG: \"" + item + "\" is not a number";
        }
        return {};
    }
    std::string Describe() const {
        char text[200];
        std::snprintf(text, sizeof text,
                      "coarsen=%d,interp=%d,pmax=%d,agg=%d,agginterp=%d,down=%d,up=%d,coarse=%d,"
                      "sweeps=%d,theta=%g",
                      coarsen, interp, pmax, aggLevels, aggInterp, relaxDown, relaxUp, relaxCoarse,
                      sweeps, theta);
        return text;
    }
};

// Scaled two-norm over all ranks, safe from overflow.
double GlobalNorm(const double* values, std::int64_t count, MPI_Comm comm) {
    double largest = 0;
    for (std::int64_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(values[i]));
    if (!std::isfinite(largest)) largest = std::numeric_limits<double>::infinity();
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_DOUBLE, MPI_MAX, comm);
    if (largest == 0 || !std::isfinite(largest)) return largest;
    double sum = 0;
    for (std::int64_t i = 0; i < count; ++i) sum += (values[i] / largest) * (values[i] / largest);
    MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, comm);
    return largest * std::sqrt(sum);
}

enum Command : int { kQuit = 0, kSetup = 1, kSolve = 2 };

class Ranks {
  public:
    Ranks(MPI_Comm comm, std::string path) : comm_(comm), path_(std::move(path)) {
        MPI_Comm_rank(comm_, &rank_);
        MPI_Comm_size(comm_, &size_);
    }
    ~Ranks() {
        Release();
        if (map_) ::munmap(map_, mapSize_);
    }

    // Rank 0: opens and checks the system file; every rank learns its size.
    std::string Open(const AmgSettings& settings) {
        settings_ = settings;
        std::int64_t header[4] = {0, 0, 0, 0};  // rows, entries, max iterations, ok
        double tolerance = 0;
        std::string error;
        if (rank_ == 0) {
            error = MapFile();
            if (error.empty()) {
                header[0] = Header().rows;
                header[1] = Header().entries;
                header[2] = Header().maxIterations;
                header[3] = 1;
                tolerance = Header().tolerance;
            }
        }
        MPI_Bcast(header, 4, MPI_INT64_T, 0, comm_);
        MPI_Bcast(&tolerance, 1, MPI_DOUBLE, 0, comm_);
        if (!header[3]) return error.empty() ? "the system file could not be read" : error;
        rows_ = header[0];
        entries_ = header[1];
        maxIterations_ = static_cast<int>(std::min<std::int64_t>(header[2], 1'000'000));
        tolerance_ = tolerance;
        lo_ = First(rank_);
        hi_ = First(rank_ + 1);
        // Ranks on rank 0's machine read and write their parts of the file
        // themselves, at the same time; the others get them by messages.
        // VELTREX_SCATTER=messages sends every part, as to other machines.
        const char* scatter = std::getenv("VELTREX_SCATTER");
        const bool messages = scatter && std::string(scatter) == "messages";
        int direct = rank_ == 0;
        if (rank_ != 0 && !messages && MapFile().empty() && Header().rows == rows_ &&
            Header().entries == entries_)
            direct = 1;
        if (!direct && map_) {
            ::munmap(map_, mapSize_);
            map_ = nullptr;
        }
        rows_ = header[0];
        entries_ = header[1];
        direct_ = direct != 0;
        directRanks_.assign(rank_ == 0 ? size_ : 0, 0);
        MPI_Gather(&direct, 1, MPI_INT, directRanks_.data(), 1, MPI_INT, 0, comm_);
        return {};
    }

    int Rank() const { return rank_; }

    // Waits for rank 0's next command without spinning: ranks wait between
    // solves for as long as the window stays open.
    int NextCommand(int command) {
        MPI_Request request;
        MPI_Ibcast(&command, 1, MPI_INT, 0, comm_, &request);
        int done = 0;
        while (MPI_Test(&request, &done, MPI_STATUS_IGNORE), !done) ::usleep(1000);
        return command;
    }

    // Agrees on success over all ranks; rank 0 gets the first failing rank's reason.
    std::string Agree(const std::string& local) {
        int failed = local.empty() ? 0 : 1;
        MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, comm_);
        if (!failed) return {};
        constexpr int kLength = 300;
        std::vector<char> mine(kLength, 0), all(rank_ == 0 ? kLength * size_ : 0);
        std::strncpy(mine.data(), local.c_str(), kLength - 1);
        MPI_Gather(mine.data(), kLength, MPI_CHAR, all.data(), kLength, MPI_CHAR, 0, comm_);
        if (rank_ != 0) return "failed";
        for (int r = 0; r < size_; ++r)
            if (all[r * kLength])
                return (size_ > 1 ? "rank " + std::to_string(r) + ": " : std::string()) +
                       std::string(&all[r * kLength]);
        return "failed";
    }

    std::string Setup(std::string& reply) {
        const auto start = Clock::now();
        Release();
        std::string error = Scatter();
        error = Agree(error);
        if (!error.empty()) return error;
        const double scatter = SecondsSince(start);
        const auto built = Clock::now();
        try {
            Build();
        } catch (const HypreFailure& failure) {
            error = failure.reason;
        }
        error = Agree(error);
        if (!error.empty()) return error;
        char text[200];
        std::snprintf(text, sizeof text, "prepared %.6f %.6f %s", scatter, SecondsSince(built),
                      settings_.Describe().c_str());
        reply = text;
        return {};
    }

    std::string Solve(std::string& reply) {
        if (!cg_) return "the solver has no matrix (no setup)";
        const auto start = Clock::now();
        // Rank 0 scales the load by the power of two of its largest entry:
        // exactly, and so that loads up to the largest doubles solve
        // without overflow.
        double largest = 0;
        std::string error;
        if (rank_ == 0) {
            const double* load = Array(Layout().load);
            for (std::int64_t i = 0; i < rows_; ++i) largest = std::max(largest, std::abs(load[i]));
            if (!std::isfinite(largest)) error = "the load is not finite";
        }
        MPI_Bcast(&largest, 1, MPI_DOUBLE, 0, comm_);
        if (!std::isfinite(largest)) return error;
        const std::int64_t mine = hi_ - lo_;
        std::vector<double> load(mine), guess(mine);
        if (largest == 0) {
            // No load: the answer is zero, exactly.
            if (rank_ == 0) std::fill_n(Array(Layout().solution), rows_, 0.0);
            reply = "solved 0 1 0 0 0 0";
            return {};
        }
        int loadExponent = 0;
        std::frexp(largest, &loadExponent);
        ScatterVectors(loadExponent, load, guess);
        const double scatter = SecondsSince(start);
        const auto solving = Clock::now();

        int iterations = 0;
        double residual = std::numeric_limits<double>::infinity(), backward = residual;
        bool converged = false;
        try {
            std::vector<HYPRE_BigInt> index(mine);
            for (std::int64_t i = 0; i < mine; ++i) index[i] = static_cast<HYPRE_BigInt>(lo_ + i);
            const auto count = static_cast<HYPRE_Int>(mine);
            Check(HYPRE_IJVectorSetValues(b_, count, index.data(), load.data()),
                  "IJVectorSetValues");
            Check(HYPRE_IJVectorSetValues(x_, count, index.data(), guess.data()),
                  "IJVectorSetValues");
            HYPRE_ParCSRMatrix A;
            HYPRE_ParVector b, x, r;
            Check(HYPRE_IJMatrixGetObject(A_, reinterpret_cast<void**>(&A)), "IJMatrixGetObject");
            Check(HYPRE_IJVectorGetObject(b_, reinterpret_cast<void**>(&b)), "IJVectorGetObject");
            Check(HYPRE_IJVectorGetObject(x_, reinterpret_cast<void**>(&x)), "IJVectorGetObject");
            Check(HYPRE_IJVectorGetObject(r_, reinterpret_cast<void**>(&r)), "IJVectorGetObject");
            // Scaled by powers of two, the system keeps its relative
            // residual: |b^ - A^ y| / |b^| = |b - A x| / |b|. CG's own test
            // is on the residual it updates; the true one decides, and a
            // tighter tolerance is tried from the last answer when the two
            // disagree. Where the load is small beside what A x adds up
            // (a plate held at 0.2 on one corner, 10^6 nodes) rounding alone
            // leaves 1.5e-12 of it: the answer is then taken when its
            // backward error |b - A x| / (|A| |x| + |b|) is within the
            // tolerance, which is as close as the doubles allow.
            const double loadNorm = GlobalNorm(load.data(), mine, comm_);
            std::vector<double> rest(mine);
            double tolerance = tolerance_;
            for (int attempt = 0; attempt < 4; ++attempt) {
                Check(HYPRE_PCGSetTol(cg_, tolerance), "PCGSetTol");
                Check(HYPRE_PCGSetMaxIter(cg_, std::max(1, maxIterations_ - iterations)),
                      "PCGSetMaxIter");
                const HYPRE_Int code = HYPRE_ParCSRPCGSolve(cg_, A, b, x);
                // Not converging is told by the flag below; every other
                // error is a failure.
                if (code != 0 && !HYPRE_CheckError(code, HYPRE_ERROR_CONV))
                    throw HypreFailure{DescribeHypre("PCG solve", code)};
                HYPRE_ClearAllErrors();
                HYPRE_Int used = 0, flag = 0;
                Check(HYPRE_PCGGetNumIterations(cg_, &used), "PCGGetNumIterations");
                Check(HYPRE_PCGGetConverged(cg_, &flag), "PCGGetConverged");
                iterations += static_cast<int>(used);
                // rest = b^ - A^ y
                Check(HYPRE_IJVectorSetValues(r_, count, index.data(), load.data()),
                      "IJVectorSetValues");
                Check(HYPRE_ParCSRMatrixMatvec(-1.0, A, x, 1.0, r), "ParCSRMatrixMatvec");
                Check(HYPRE_IJVectorGetValues(r_, count, index.data(), rest.data()),
                      "IJVectorGetValues");
                const double restNorm = GlobalNorm(rest.data(), mine, comm_);
                residual = restNorm / loadNorm;
                Check(HYPRE_IJVectorGetValues(x_, count, index.data(), guess.data()),
                      "IJVectorGetValues");
                const double answerNorm = GlobalNorm(guess.data(), mine, comm_);
                backward = restNorm / (matrixNorm_ * answerNorm + loadNorm);
                converged = flag != 0 && (residual <= tolerance_ || backward <= tolerance_);
                if (converged || !flag || !std::isfinite(residual) || iterations >= maxIterations_)
                    break;
                tolerance =
                    std::max(1e-16, tolerance * std::max(1e-4, 0.5 * tolerance_ / residual));
            }
            Check(HYPRE_IJVectorGetValues(x_, count, index.data(), guess.data()),
                  "IJVectorGetValues");
        } catch (const HypreFailure& failure) {
            error = failure.reason;
        }
        error = Agree(error);
        if (!error.empty()) return error;
        const double solve = SecondsSince(solving);
        const auto gathering = Clock::now();
        error = GatherSolution(loadExponent, guess);
        if (!error.empty()) return error;
        char text[200];
        std::snprintf(text, sizeof text, "solved %d %d %.6e %.6f %.6f %.6f %.6e", iterations,
                      converged ? 1 : 0, residual, scatter, solve, SecondsSince(gathering),
                      backward);
        reply = text;
        return {};
    }

  private:
    std::int64_t First(int rank) const { return rows_ * rank / size_; }
    const sf::SystemHeader& Header() const { return *static_cast<const sf::SystemHeader*>(map_); }
    sf::Layout Layout() const { return sf::LayoutFor(rows_, entries_); }
    double* Array(std::int64_t offset) const {
        return reinterpret_cast<double*>(static_cast<char*>(map_) + offset);
    }
    // The matrix in compressed rows, as it lies in the mapped file.
    struct MappedMatrix {
        const std::int64_t* starts;
        const std::int32_t* columns;
        const double* values;
    };
    MappedMatrix Matrix() const {
        const auto layout = Layout();
        const char* base = static_cast<const char*>(map_);
        return {reinterpret_cast<const std::int64_t*>(base + layout.rowStarts),
                reinterpret_cast<const std::int32_t*>(base + layout.columns), Array(layout.values)};
    }

    std::string MapFile() {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return "cannot open the system file " + path_ + ": " + std::strerror(errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0 ||
            info.st_size < static_cast<off_t>(sizeof(sf::SystemHeader))) {
            ::close(fd);
            return "the system file " + path_ + " is too short";
        }
        mapSize_ = static_cast<std::size_t>(info.st_size);
        map_ = ::mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            return std::string("cannot map the system file: ") + std::strerror(errno);
        }
        const sf::SystemHeader& header = Header();
        if (!sf::HasMagic(header)) return "the system file " + path_ + " is not a linear system";
        const sf::Layout layout = sf::LayoutFor(header.rows, header.entries);
        if (layout.size < 0 || static_cast<std::uint64_t>(layout.size) > mapSize_)
            return "the system file " + path_ + " is shorter than its header says";
        if (header.rows < 1 || header.rows >= std::numeric_limits<HYPRE_Int>::max())
            return "the system has " + std::to_string(header.rows) +
                   " rows; this solver takes 1 to 2^31 - 2";
        if (!(header.tolerance > 0 && header.tolerance < 1) || header.maxIterations < 1)
            return "the system file asks for a tolerance or iterations out of range";
        rows_ = header.rows;
        entries_ = header.entries;
        return {};
    }

    // Rank 0 checks the matrix and sends every rank its rows, scaled by the
    // power of two of the largest diagonal entry: exactly, and so that
    // coefficients up to the largest doubles give no overflow in the
    // hierarchy. (Scaling by the diagonal itself bends the constant vector
    // that multigrid's interpolation is built to keep: it took CG from 22 to
    // 40 iterations on a structured plate.)
    std::string Scatter() {
        std::string error;
        if (rank_ == 0) error = CheckMatrix();
        int ok = error.empty();
        MPI_Bcast(&ok, 1, MPI_INT, 0, comm_);
        if (!ok) return error;
        const std::int64_t mine = hi_ - lo_;
        if (rank_ == 0) {
            const auto [starts, columns, values] = Matrix();
            double largest = 0;
            for (std::int64_t i = 0; i < rows_; ++i)
                for (std::int64_t p = starts[i]; p < starts[i + 1]; ++p)
                    if (columns[p] == i) largest = std::max(largest, values[p]);
            std::frexp(largest, &matrixExponent_);
        }
        MPI_Bcast(&matrixExponent_, 1, MPI_INT, 0, comm_);
        if (direct_) ReadOwnRows();
        if (rank_ == 0) {
            const auto [starts, columns, values] = Matrix();
            for (int r = size_ - 1; r >= 1; --r) {
                if (directRanks_[r]) continue;
                const std::int64_t lo = First(r), hi = First(r + 1);
                const std::int64_t count = starts[hi] - starts[lo];
                std::vector<HYPRE_Int> rowSizes(hi - lo);
                std::vector<HYPRE_BigInt> cols(count);
                std::vector<double> scaled(count);
                for (std::int64_t i = lo; i < hi; ++i) {
                    rowSizes[i - lo] = static_cast<HYPRE_Int>(starts[i + 1] - starts[i]);
                    for (std::int64_t p = starts[i]; p < starts[i + 1]; ++p) {
                        cols[p - starts[lo]] = columns[p];
                        scaled[p - starts[lo]] = std::ldexp(values[p], -matrixExponent_);
                    }
                }
                {
                    const int n = static_cast<int>(hi - lo), c = static_cast<int>(count);
                    MPI_Send(&c, 1, MPI_INT, r, 1, comm_);
                    MPI_Send(rowSizes.data(), n, MPI_INT, r, 2, comm_);
                    MPI_Send(cols.data(), c, MPI_INT, r, 3, comm_);
                    MPI_Send(scaled.data(), c, MPI_DOUBLE, r, 4, comm_);
                }
            }
        } else if (!direct_) {
            static_assert(sizeof(HYPRE_Int) == sizeof(int) && sizeof(HYPRE_BigInt) == sizeof(int));
            int count = 0;
            MPI_Recv(&count, 1, MPI_INT, 0, 1, comm_, MPI_STATUS_IGNORE);
            rowSizes_.resize(mine);
            columns_.resize(count);
            values_.resize(count);
            const int n = static_cast<int>(mine);
            MPI_Recv(rowSizes_.data(), n, MPI_INT, 0, 2, comm_, MPI_STATUS_IGNORE);
            MPI_Recv(columns_.data(), count, MPI_INT, 0, 3, comm_, MPI_STATUS_IGNORE);
            MPI_Recv(values_.data(), count, MPI_DOUBLE, 0, 4, comm_, MPI_STATUS_IGNORE);
        }
        return {};
    }

    // This rank's rows from its own mapping of the file, scaled.
    void ReadOwnRows() {
        const auto [starts, columns, values] = Matrix();
        const std::int64_t first = starts[lo_], count = starts[hi_] - first;
        rowSizes_.resize(hi_ - lo_);
        columns_.resize(count);
        values_.resize(count);
        for (std::int64_t i = lo_; i < hi_; ++i)
            rowSizes_[i - lo_] = static_cast<HYPRE_Int>(starts[i + 1] - starts[i]);
        for (std::int64_t p = 0; p < count; ++p) {
            columns_[p] = columns[first + p];
            values_[p] = std::ldexp(values[first + p], -matrixExponent_);
        }
    }

    // The whole matrix must be well formed before any rank uses it: sorted
    // rows, columns in range, a positive finite diagonal, finite entries,
    // and at most 2^31 - 1 entries on any rank (hypre's indices).
    std::string CheckMatrix() const {
        const auto [starts, columns, values] = Matrix();
        if (starts[0] != 0 || starts[rows_] != entries_)
            return "the system file's row starts do not match its entries";
        for (std::int64_t i = 0; i < rows_; ++i) {
            if (starts[i + 1] < starts[i] || starts[i + 1] > entries_)
                return "row " + std::to_string(i) + " of the system file has a bad start";
            bool diagonal = false;
            for (std::int64_t p = starts[i]; p < starts[i + 1]; ++p) {
                if (columns[p] < 0 || columns[p] >= rows_ ||
                    (p > starts[i] && columns[p] <= columns[p - 1]))
                    return "row " + std::to_string(i) + " has columns out of range or order";
                if (!std::isfinite(values[p]))
                    return "row " + std::to_string(i) + " has an entry that is not finite";
                if (columns[p] == i) {
                    if (!(values[p] > 0))
                        return "the matrix is not positive definite (row " + std::to_string(i) +
                               " has a diagonal of " + std::to_string(values[p]) + ")";
                    diagonal = true;
                }
            }
            if (!diagonal) return "row " + std::to_string(i) + " has no diagonal entry";
        }
        for (int r = 0; r < size_; ++r)
            if (starts[First(r + 1)] - starts[First(r)] > std::numeric_limits<int>::max())
                return "a rank would hold more than 2^31 - 1 entries; run with more ranks";
        return {};
    }

    void Build() {
        const std::int64_t mine = hi_ - lo_;
        const HYPRE_BigInt lo = static_cast<HYPRE_BigInt>(lo_),
                           hi = static_cast<HYPRE_BigInt>(hi_ - 1);
        Check(HYPRE_IJMatrixCreate(comm_, lo, hi, lo, hi, &A_), "IJMatrixCreate");
        Check(HYPRE_IJMatrixSetObjectType(A_, HYPRE_PARCSR), "IJMatrixSetObjectType");
        std::vector<HYPRE_Int> diag(mine, 0), offd(mine, 0);
        std::vector<HYPRE_BigInt> index(mine);
        {
            std::size_t p = 0;
            for (std::int64_t i = 0; i < mine; ++i) {
                index[i] = static_cast<HYPRE_BigInt>(lo_ + i);
                for (HYPRE_Int k = 0; k < rowSizes_[i]; ++k, ++p)
                    (columns_[p] >= lo && columns_[p] <= hi ? diag[i] : offd[i])++;
            }
        }
        Check(HYPRE_IJMatrixSetDiagOffdSizes(A_, diag.data(), offd.data()),
              "IJMatrixSetDiagOffdSizes");
        Check(HYPRE_IJMatrixInitialize(A_), "IJMatrixInitialize");
        if (mine > 0)
            Check(HYPRE_IJMatrixSetValues(A_, static_cast<HYPRE_Int>(mine), rowSizes_.data(),
                                          index.data(), columns_.data(), values_.data()),
                  "IJMatrixSetValues");
        Check(HYPRE_IJMatrixAssemble(A_), "IJMatrixAssemble");
        // |A| (the largest row sum, which bounds the two-norm of a symmetric
        // matrix) for the backward error of the answers.
        matrixNorm_ = 0;
        {
            std::size_t p = 0;
            for (std::int64_t i = 0; i < mine; ++i) {
                double sum = 0;
                for (HYPRE_Int k = 0; k < rowSizes_[i]; ++k, ++p) sum += std::abs(values_[p]);
                matrixNorm_ = std::max(matrixNorm_, sum);
            }
        }
        MPI_Allreduce(MPI_IN_PLACE, &matrixNorm_, 1, MPI_DOUBLE, MPI_MAX, comm_);
        columns_ = {};
        values_ = {};
        rowSizes_ = {};
        for (HYPRE_IJVector* vector : {&b_, &x_, &r_}) {
            Check(HYPRE_IJVectorCreate(comm_, lo, hi, vector), "IJVectorCreate");
            Check(HYPRE_IJVectorSetObjectType(*vector, HYPRE_PARCSR), "IJVectorSetObjectType");
            Check(HYPRE_IJVectorInitialize(*vector), "IJVectorInitialize");
            Check(HYPRE_IJVectorAssemble(*vector), "IJVectorAssemble");
        }

        Check(HYPRE_BoomerAMGCreate(&amg_), "BoomerAMGCreate");
        const AmgSettings& s = settings_;
        Check(HYPRE_BoomerAMGSetPrintLevel(amg_, 0), "BoomerAMGSetPrintLevel");
        Check(HYPRE_BoomerAMGSetCoarsenType(amg_, s.coarsen), "BoomerAMGSetCoarsenType");
        Check(HYPRE_BoomerAMGSetInterpType(amg_, s.interp), "BoomerAMGSetInterpType");
        Check(HYPRE_BoomerAMGSetPMaxElmts(amg_, s.pmax), "BoomerAMGSetPMaxElmts");
        Check(HYPRE_BoomerAMGSetAggNumLevels(amg_, s.aggLevels), "BoomerAMGSetAggNumLevels");
        Check(HYPRE_BoomerAMGSetAggInterpType(amg_, s.aggInterp), "BoomerAMGSetAggInterpType");
        Check(HYPRE_BoomerAMGSetStrongThreshold(amg_, s.theta), "BoomerAMGSetStrongThreshold");
        Check(HYPRE_BoomerAMGSetNumSweeps(amg_, s.sweeps), "BoomerAMGSetNumSweeps");
        // A symmetric cycle (forward sweeps down, backward up) as CG needs.
        Check(HYPRE_BoomerAMGSetCycleRelaxType(amg_, s.relaxDown, 1), "BoomerAMGSetCycleRelaxType");
        Check(HYPRE_BoomerAMGSetCycleRelaxType(amg_, s.relaxUp, 2), "BoomerAMGSetCycleRelaxType");
        Check(HYPRE_BoomerAMGSetCycleRelaxType(amg_, s.relaxCoarse, 3),
              "BoomerAMGSetCycleRelaxType");
        Check(HYPRE_BoomerAMGSetMaxIter(amg_, 1), "BoomerAMGSetMaxIter");  // one V-cycle a use
        Check(HYPRE_BoomerAMGSetTol(amg_, 0), "BoomerAMGSetTol");
        Check(HYPRE_ParCSRPCGCreate(comm_, &cg_), "ParCSRPCGCreate");
        Check(HYPRE_PCGSetTol(cg_, tolerance_), "PCGSetTol");
        Check(HYPRE_PCGSetMaxIter(cg_, maxIterations_), "PCGSetMaxIter");
        Check(HYPRE_PCGSetTwoNorm(cg_, 1), "PCGSetTwoNorm");
        Check(HYPRE_PCGSetPrintLevel(cg_, 0), "PCGSetPrintLevel");
        Check(
            HYPRE_PCGSetPrecond(cg_, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                                reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg_),
            "PCGSetPrecond");
        HYPRE_ParCSRMatrix A;
        HYPRE_ParVector b, x;
        Check(HYPRE_IJMatrixGetObject(A_, reinterpret_cast<void**>(&A)), "IJMatrixGetObject");
        Check(HYPRE_IJVectorGetObject(b_, reinterpret_cast<void**>(&b)), "IJVectorGetObject");
        Check(HYPRE_IJVectorGetObject(x_, reinterpret_cast<void**>(&x)), "IJVectorGetObject");
        Check(HYPRE_ParCSRPCGSetup(cg_, A, b, x), "PCG setup (the multigrid hierarchy)");
    }

    // Rank 0 scales the load and the guess into the scaled system's terms
    // and sends every rank its part.
    void ScatterVectors(int loadExponent, std::vector<double>& load, std::vector<double>& guess) {
        auto scaleInto = [&](std::int64_t lo, std::int64_t hi, double* bs, double* ys) {
            const auto layout = Layout();
            const double* b = Array(layout.load);
            const double* x = Array(layout.solution);
            for (std::int64_t i = lo; i < hi; ++i) {
                bs[i - lo] = std::ldexp(b[i], -loadExponent);
                const double y = std::ldexp(x[i], matrixExponent_ - loadExponent);
                ys[i - lo] = std::isfinite(y) ? y : 0.0;  // no guess is better than a wrong one
            }
        };
        if (direct_) scaleInto(lo_, hi_, load.data(), guess.data());
        if (rank_ == 0) {
            for (int r = 1; r < size_; ++r) {
                if (directRanks_[r]) continue;
                const std::int64_t lo = First(r), hi = First(r + 1);
                std::vector<double> bs(hi - lo), ys(hi - lo);
                scaleInto(lo, hi, bs.data(), ys.data());
                const int n = static_cast<int>(hi - lo);
                MPI_Send(bs.data(), n, MPI_DOUBLE, r, 6, comm_);
                MPI_Send(ys.data(), n, MPI_DOUBLE, r, 7, comm_);
            }
        } else if (!direct_) {
            const int n = static_cast<int>(hi_ - lo_);
            MPI_Recv(load.data(), n, MPI_DOUBLE, 0, 6, comm_, MPI_STATUS_IGNORE);
            MPI_Recv(guess.data(), n, MPI_DOUBLE, 0, 7, comm_, MPI_STATUS_IGNORE);
        }
    }

    // Every rank's part of the solution into the file, unscaled; the
    // reason when it does not fit in a double.
    std::string GatherSolution(int loadExponent, const std::vector<double>& scaled) {
        int tooLarge = 0;
        auto unscaleInto = [&](std::int64_t lo, const double* part, std::int64_t count) {
            double* x = Array(Layout().solution) + lo;
            for (std::int64_t i = 0; i < count; ++i) {
                x[i] = std::ldexp(part[i], loadExponent - matrixExponent_);
                if (!std::isfinite(x[i])) tooLarge = 1;
            }
        };
        if (direct_) unscaleInto(lo_, scaled.data(), hi_ - lo_);
        if (rank_ == 0) {
            for (int r = 1; r < size_; ++r) {
                if (directRanks_[r]) continue;
                const std::int64_t lo = First(r), hi = First(r + 1);
                std::vector<double> part(hi - lo);
                MPI_Recv(part.data(), static_cast<int>(hi - lo), MPI_DOUBLE, r, 8, comm_,
                         MPI_STATUS_IGNORE);
                unscaleInto(lo, part.data(), hi - lo);
            }
        } else if (!direct_) {
            MPI_Send(scaled.data(), static_cast<int>(scaled.size()), MPI_DOUBLE, 0, 8, comm_);
        }
        MPI_Allreduce(MPI_IN_PLACE, &tooLarge, 1, MPI_INT, MPI_MAX, comm_);
        return tooLarge ? "the solution is too large for a double" : "";
    }

    void Release() {
        if (cg_) HYPRE_ParCSRPCGDestroy(cg_);
        if (amg_) HYPRE_BoomerAMGDestroy(amg_);
        if (A_) HYPRE_IJMatrixDestroy(A_);
        for (HYPRE_IJVector* v : {&b_, &x_, &r_})
            if (*v) HYPRE_IJVectorDestroy(*v);
        cg_ = amg_ = nullptr;
        A_ = nullptr;
        b_ = x_ = r_ = nullptr;
    }

    MPI_Comm comm_;
    std::string path_;
    int rank_ = 0, size_ = 1;
    void* map_ = nullptr;
    std::size_t mapSize_ = 0;
    std::int64_t rows_ = 0, entries_ = 0, lo_ = 0, hi_ = 0;
    int maxIterations_ = 500;
    double tolerance_ = 1e-12;
    AmgSettings settings_;
    bool direct_ = false;           // this rank maps the file itself
    std::vector<int> directRanks_;  // rank 0: which ranks do
    int matrixExponent_ = 0;
    double matrixNorm_ =
        0;  // of the scaled matrix  // rank 0: the matrix is scaled by 2^-matrixExponent_
    std::vector<HYPRE_Int> rowSizes_;
    std::vector<HYPRE_BigInt> columns_;
    std::vector<double> values_;
    HYPRE_IJMatrix A_ = nullptr;
    HYPRE_IJVector b_ = nullptr, x_ = nullptr, r_ = nullptr;
    HYPRE_Solver amg_ = nullptr, cg_ = nullptr;
};

void Answer(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One line of the reason: the package reads answers by lines.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

int RunRanks(const std::string& path) {
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        std::fputs("veltrex_solver: MPI could not be started\n", stderr);
        return 1;
    }
    HYPRE_Init();
    int status = 0;
    {
        Ranks ranks(MPI_COMM_WORLD, path);
        AmgSettings settings;
        std::string error = settings.Parse(std::getenv("VELTREX_AMG"));
        if (error.empty()) error = ranks.Open(settings);
        const int rank = ranks.Rank();
        int pid = static_cast<int>(::getpid()), size = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        std::vector<int> pids(rank == 0 ? size : 0);
        MPI_Gather(&pid, 1, MPI_INT, pids.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (!error.empty()) {
            if (rank == 0) Answer("error " + OneLine(error));
            status = 1;
        } else {
            if (rank == 0) {
                std::string ready = "ready " + std::to_string(size);
                for (int p : pids) ready += " " + std::to_string(p);
                Answer(ready);
            }
            InputWatch watch;
            char line[256];
            for (;;) {
                int command = kQuit;
                if (rank == 0) {
                    if (std::fgets(line, sizeof line, stdin)) {
                        const std::string text(line, std::strcspn(line, "\r\n"));
                        if (text == "setup")
                            command = kSetup;
                        else if (text == "solve")
                            command = kSolve;
                        else if (text == "quit")
                            command = kQuit;
                        else {
                            Answer("error unknown command \"" + OneLine(text) + "\"");
                            continue;
                        }
                    }
                    if (command != kQuit) watch.Start();
                }
                command = ranks.NextCommand(command);
                if (command == kQuit) break;
                std::string reply;
                error = command == kSetup ? ranks.Setup(reply) : ranks.Solve(reply);
                if (rank == 0) {
                    watch.Stop();
                    Answer(error.empty() ? reply : "error " + OneLine(error));
                }
            }
        }
    }
    HYPRE_Finalize();
    MPI_Finalize();
    return status;
}

}  // namespace

// In the sanitizer build: MPI keeps what it allocated at its start until
// the process ends, in libraries built without frame pointers; the exact
// unwinder tells those stacks apart so that only MPI's are not reported.
extern "C" {
const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
const char* __lsan_default_options() { return "print_suppressions=0"; }
const char* __lsan_default_suppressions() {
    return "leak:libmpi.so\n"
           "leak:libopen-pal.so\n"
           "leak:libopen-rte.so\n"
           "leak:libpmix.so\n"
           "leak:libhwloc.so\n"
           "leak:libevent\n"
           "leak:/openmpi/lib/openmpi3/mca_\n";
}
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--launch") return Launch(argc, argv);
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, argc == 2 && std::string(argv[1]) == "--help" ? stdout : stderr);
        return argc == 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    return RunRanks(argv[1]);
}
