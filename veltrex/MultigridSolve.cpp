/*
 * Solves a large symmetric linear system in separate MPI processes, talking to their launcher over
 * a socket and two pipes. Prepare writes the matrix into a memory file, starts the processes if
 * none run, and has them build the multigrid hierarchy; Solve and SolveRough then pass load,
 * starting guess and solution through the same mapping. A prepared state is required before a
 * solve, and Stop drops it together with the processes and their folders. Errors of the solver
 * program come back as text, while failing to size or map the shared file throws std::bad_alloc.
 */
#include "veltrex/MultigridSolve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include "veltrex/Parallel.h"
#include "veltrex/solver/Protocol.h"
#include "veltrex/solver/RankCount.h"
#include "veltrex/solver/SystemFile.h"

extern char** environ;

namespace veltrex {

namespace {

using Clock = std::chrono::steady_clock;
namespace sf = solverfile;
namespace protocol = solverprotocol;

// The steady clock keeps waits and reported times unaffected when the system time is set.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The solver program: VELTREX_SOLVER, else beside the running program, else
// where this build put it.
std::string FindProgram() {
    // A variable that is set but empty counts as unset, here and for the other variables read
    // below.
    if (const char* path = std::getenv("VELTREX_SOLVER"); path && *path) return path;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / "veltrex_solver";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
#ifdef VELTREX_SOLVER_PATH
    return VELTREX_SOLVER_PATH;
#else
    return "veltrex_solver";
#endif
}

// Resetting the descriptor to -1 makes a second call harmless. Stop relies on this, since it may
// run on an object that is partly started or already stopped, and a number closed twice could by
// then belong to another open file.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

MultigridSolve::Settings MultigridSolve::SettingsFromEnvironment() {
    Settings settings;
    settings.program = FindProgram();
    if (const char* text = std::getenv("VELTREX_RANKS"); text && *text) {
        char* end = nullptr;
        errno = 0;
        const long ranks = std::strtol(text, &end, 10);
        // The whole text must be a number: "8x" leaves end at the x, and an overflowing value sets
        // errno, which is why errno is cleared first. "0" is refused too; only leaving the
        // variable out lets Start choose the number. The message is kept in settings.error, so
        // construction succeeds and Start reports it.
        if (*end != 0 || errno != 0 || ranks < 1 || ranks > 4096)
            settings.error = std::string("VELTREX_RANKS=\"") + text +
                             "\" is not a number of ranks from 1 to 4096";
        else
            settings.ranks = static_cast<int>(ranks);
    }
    if (const char* path = std::getenv("VELTREX_HOSTFILE"); path && *path) settings.hostfile = path;
    return settings;
}

MultigridSolve::MultigridSolve() : MultigridSolve(SettingsFromEnvironment()) {}

MultigridSolve::MultigridSolve(Settings settings) : settings_(std::move(settings)) {}

MultigridSolve::~MultigridSolve() {
    if (launcher_ > 0) {
        // A clean end first: the ranks finish MPI and the launcher removes
        // the session folder.
        static constexpr char kQuit[] = "quit\n";
        (void)!::send(input_, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL);
        CloseFd(input_);
        const auto start = Clock::now();
        int status = 0;
        while (::waitpid(launcher_, &status, WNOHANG) == 0 && SecondsSince(start) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The loop above may already have reaped the launcher, in which case this call returns -1
        // and not 0. So 0 means that it still runs after five seconds and must be ended by force;
        // any other result means its pid is no longer ours to signal.
        if (::waitpid(launcher_, &status, WNOHANG) == 0) {
            Stop();
        } else {
            launcher_ = -1;
        }
    }
    // After a clean end, launcher_ is -1 and this only closes the descriptors and removes leftover
    // folders. It also covers an object whose processes were never started.
    Stop();
    if (map_) ::munmap(map_, mapSize_);
    CloseFd(memory_);
}

// The limit holds for one command, not for a whole sequence. With 10 million stored entries it is
// 120 + 100 = 220 seconds; a positive timeLimit in the settings replaces the rule entirely.
double MultigridSolve::Limit() const {
    if (settings_.timeLimit > 0) return settings_.timeLimit;
    // Ten times what the slowest measured machine needed, and never less
    // than two minutes.
    return 120 + 1e-5 * static_cast<double>(entries_);
}

// Leaves launcher_ set and sends no signal, so that the processes notice nothing but the closed
// link.
void MultigridSolve::DropLinkForTest() {
    CloseFd(input_);
    CloseFd(output_);
    CloseFd(errors_);
}

// Ends the processes, waits for them and returns the object to the state before Start. It may be
// called at any stage and repeatedly. The shared file and its mapping stay, so a later Prepare of
// the same size can reuse them with new processes.
void MultigridSolve::Stop() {
    CloseFd(input_);
    if (launcher_ > 0) {
        // The launcher passes SIGTERM on to mpiexec, which ends the ranks;
        // whatever is left of the group then is killed.
        ::kill(launcher_, SIGTERM);
        const auto start = Clock::now();
        int status = 0;
        pid_t done = 0;
        // Polls rather than blocks, because a launcher that does not react to SIGTERM must not
        // hold up the caller for more than about five seconds.
        while ((done = ::waitpid(launcher_, &status, WNOHANG)) == 0 && SecondsSince(start) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(-launcher_, SIGKILL);
        // Ranks of this machine that are still in the group (a stopped one
        // ignores SIGTERM); a pid that has since gone to another process is
        // in another group.
        for (pid_t rank : rankIds_)
            if (::getpgid(rank) == launcher_) ::kill(rank, SIGKILL);
        // Only a launcher not yet reaped is waited for here. It has just been sent SIGKILL, which
        // cannot be ignored, so the blocking wait collects it and leaves no zombie.
        if (done == 0) ::waitpid(launcher_, &status, 0);
        launcher_ = -1;
    }
    CloseFd(output_);
    CloseFd(errors_);
    // Both names may be the same folder when there is no /dev/shm; the second removal then finds
    // nothing, which is no error.
    for (std::string* folder : {&folder_, &shmFolder_}) {
        std::error_code ignored;
        if (!folder->empty()) std::filesystem::remove_all(*folder, ignored);
        folder->clear();
    }
    rankIds_.clear();
    pending_.clear();
    prepared_ = false;
}

// Chooses the number of ranks, makes the folders and channels and spawns the launcher without
// waiting for its answer, so that Prepare can write the matrix meanwhile. The shared file must
// exist and its header must be filled before this is called.
std::optional<std::string> MultigridSolve::Start(std::int64_t rows) {
    if (!settings_.error.empty()) return settings_.error;
    int ranks = settings_.ranks;
    report_.freeCores = 0;
    report_.slots = 0;
    if (!settings_.hostfile.empty()) {
        // Never more ranks than the hostfile has slots: mpiexec would refuse
        // to start them, and every solve would fall back to the factor.
        const solver::HostSlots slots = solver::ReadHostfile(settings_.hostfile, UsableCores());
        if (!slots.error.empty()) return slots.error;
        report_.slots = slots.slots;
        const std::int64_t byRows = std::max<std::int64_t>(1, rows / kLeastRowsPerRank);
        // The slots cap a requested number as well as a computed one. With 8 slots, a request for
        // 12 ranks gives 8; without a request, 1,000,000 rows allow 50 ranks by size and also end
        // at 8, while 60,000 rows give 3.
        ranks = static_cast<int>(
            std::min<std::int64_t>(ranks > 0 ? ranks : std::min(byRows, slots.slots), slots.slots));
    } else if (ranks <= 0) {
        // The thread that counted the rows was busy meanwhile and will not
        // be while the ranks run.
        const solver::FreeCoreSampler::Seen seen = freeCores_.Look(1);
        report_.freeCores = seen.idle;
        report_.otherTasks = seen.others;
        ranks = solver::RanksFor(rows, seen, kMostRanks);
    }
    // No rank may be left without a row: 16 ranks asked for on 3 rows become 3. The upper bound
    // needs rows to be at least 1, which Prepare checks before it comes here.
    ranks = static_cast<int>(std::clamp<std::int64_t>(ranks, 1, rows));
    // AwaitReady compares the solver's first answer with this number.
    report_.ranks = ranks;

    // Private folders for Open MPI's session files and the ranks' shared
    // memory; the launcher removes them when mpiexec ends, and so does Stop.
    const char* tmp = std::getenv("TMPDIR");
    // The order matters: folder_ is made first, because the shared memory folder falls back to it
    // when /dev/shm is not a directory.
    for (auto [base, folder] : {std::pair{std::string(tmp && *tmp ? tmp : "/tmp"), &folder_},
                                std::pair{std::string("/dev/shm"), &shmFolder_}}) {
        // mkdtemp replaces the six X in place and creates the folder with access for this user
        // alone, so several solvers can run side by side.
        std::string made = base + "/veltrex-solver-XXXXXX";
        std::error_code noFolder;
        if (folder == &shmFolder_ && !std::filesystem::is_directory(base, noFolder)) {
            made = folder_;
        } else if (!::mkdtemp(made.data())) {
            const std::string reason =
                "the solver program cannot be started: no private folder in " + base + " (" +
                std::strerror(errno) + ")";
            Stop();
            return reason;
        }
        *folder = made;
    }

    // Commands go over a socket, so that a solver gone away is an error on
    // sending (MSG_NOSIGNAL) and not a SIGPIPE for the whole process.
    int commands[2], answers[2], messages[2];
    // Close-on-exec keeps this process's ends out of the child and out of other programs started
    // meanwhile. A child holding a copy of the sending end would never see its input end when this
    // process goes away. The copies made onto 0, 1 and 2 at the spawn do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        return std::string("the solver program cannot be started: ") + std::strerror(errno);
    if (::pipe2(answers, O_CLOEXEC) != 0) {
        ::close(commands[0]), ::close(commands[1]);
        return std::string("the solver program cannot be started: ") + std::strerror(errno);
    }
    if (::pipe2(messages, O_CLOEXEC) != 0) {
        ::close(commands[0]), ::close(commands[1]), ::close(answers[0]), ::close(answers[1]);
        return std::string("the solver program cannot be started: ") + std::strerror(errno);
    }
    // The memory file has no name in any folder, so the program gets it as a path through this
    // process's descriptor table. The path works only while this process lives and keeps memory_
    // open.
    const std::string system =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(memory_);
    std::vector<std::string> args = {
        settings_.program, "--launch", "--ranks",  std::to_string(ranks),
        "--tmpdir",        folder_,    "--shmdir", shmFolder_};
    if (!settings_.hostfile.empty()) args.insert(args.end(), {"--hostfile", settings_.hostfile});
    args.push_back(system);
    // The pointers refer to the strings in args, so args must be complete by now and must not
    // change until the spawn has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[1], 0);
    posix_spawn_file_actions_adddup2(&actions, answers[1], 1);
    posix_spawn_file_actions_adddup2(&actions, messages[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, to end whatever is left of it; signals as new,
    // whatever this thread blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group whose number is the child's own pid. That is what lets Stop
    // address the whole group as -launcher_ and recognise the ranks by comparing their group with
    // it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message below is made from this value
    // and not from errno.
    const int failed =
        ::posix_spawn(&pid, settings_.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(commands[1]);
    ::close(answers[1]);
    ::close(messages[1]);
    // The child's ends have been closed here first: with a writing end of the answers still open
    // in this process, ReadLine would never see end of file when the solver ends.
    input_ = commands[0];
    output_ = answers[0];
    errors_ = messages[0];
    if (failed != 0) {
        const std::string reason = "the solver program " + settings_.program +
                                   " cannot be started: " + std::strerror(failed);
        // launcher_ is still -1 at this point, so Stop signals nobody and only closes the channels
        // and removes the folders.
        Stop();
        return reason;
    }
    launcher_ = pid;
    return std::nullopt;
}

std::optional<std::string> MultigridSolve::AwaitReady() {
    const int ranks = report_.ranks;
    std::string line, reason;
    // The wait stays between 60 and 600 seconds whatever the command limit: a limit of 5 seconds
    // gives 60, one of 220 stays 220, and one of 900 gives 600.
    if (!ReadLine(std::max(60.0, std::min(Limit(), 600.0)), line, reason)) {
        Stop();
        return reason;
    }
    const auto reply = protocol::ParseReply(line);
    const auto* ready = reply ? std::get_if<protocol::Ready>(&*reply) : nullptr;
    // A different number of ranks counts as a failed start, even if the processes run. A failure
    // reply supplies its own reason; otherwise the line received is quoted.
    if (!ready || ready->ranks != ranks) {
        const auto* failure = reply ? std::get_if<protocol::Failure>(&*reply) : nullptr;
        Stop();
        return "the solver program did not start: " +
               (failure ? failure->reason : "\"" + line + "\"");
    }
    // Kept for ReadPeaks, which looks the processes up under /proc, and for Stop, which kills
    // those still in the launcher's group.
    for (long id : ready->processIds) rankIds_.push_back(static_cast<pid_t>(id));
    return std::nullopt;
}

std::string MultigridSolve::Ended(const std::string& what) {
    // The launcher has ended or is ending; its status and the last of its
    // messages tell why.
    int status = 0;
    pid_t done = 0;
    const auto start = Clock::now();
    // The end of the output can be seen shortly before the launcher itself exits, so its status
    // gets up to five seconds to arrive.
    while ((done = ::waitpid(launcher_, &status, WNOHANG)) == 0 && SecondsSince(start) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Whatever it wrote last.
    if (errors_ >= 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(errors_, buffer, sizeof buffer)) > 0) errorTail_.append(buffer, got);
    }
    std::string reason = what;
    if (done == launcher_) {
        // The pid has been reaped and may be given to another process, so the Stop that follows in
        // Exchange must not signal it.
        launcher_ = -1;
        if (WIFEXITED(status))
            reason += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        else if (WIFSIGNALED(status))
            reason += " (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    // The messages, as one line: the first lines of Open MPI's say what.
    std::string said;
    std::istringstream lines(errorTail_);
    for (std::string text; std::getline(lines, text);) {
        // Skips empty lines and rulers made only of dashes, which would use up the length without
        // saying anything.
        if (text.empty() || text.find_first_not_of('-') == std::string::npos) continue;
        if (!said.empty()) said += " ";
        said += Trimmed(text);
        // Checked after a line is added, so the text ends with a whole line and can run past 600
        // characters by the length of that line.
        if (said.size() > 600) break;
    }
    if (!said.empty()) reason += ": " + said;
    return reason;
}

// Waits for one whole line of the solver's output while also draining its error pipe, which would
// otherwise fill up and block the solver. On false, reason is set; the processes are left for the
// caller to stop.
bool MultigridSolve::ReadLine(double limit, std::string& line, std::string& reason) {
    const auto start = Clock::now();
    for (;;) {
        // Looks at the buffered text before the clock and the pipe: one read can bring several
        // lines, and a line already here is delivered even if the time has just run out.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const double left = limit - SecondsSince(start);
        if (left <= 0) {
            reason = "the solver program gave no answer within " +
                     std::to_string(static_cast<long>(std::ceil(limit))) + " s";
            return false;
        }
        if (output_ < 0) {
            reason = "the solver program is not running";
            return false;
        }
        pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
        const int count = errors_ >= 0 ? 2 : 1;
        // The added millisecond keeps a small remainder from being cut to 0, which would make the
        // loop spin: 0.0004 s left gives 1.4, so 1 ms. The cap makes the limit looked at again at
        // least once a second.
        const int ready = ::poll(fds, count, static_cast<int>(std::min(left * 1000 + 1, 1000.0)));
        if (ready < 0 && errno != EINTR) {
            reason = std::string("the solver program cannot be watched: ") + std::strerror(errno);
            return false;
        }
        char buffer[65536];
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = ::read(errors_, buffer, sizeof buffer);
            if (got > 0) {
                errorTail_.append(buffer, static_cast<std::size_t>(got));
                if (errorTail_.size() > 8192) errorTail_.erase(0, errorTail_.size() - 8192);
            } else {
                // At end of file the pipe would report a hang-up on every poll and return at once;
                // closing it takes it out of the next round.
                CloseFd(errors_);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got > 0) {
                pending_.append(buffer, static_cast<std::size_t>(got));
                // Bounds the memory used when the program writes output without ever ending a
                // line.
                if (pending_.size() > (1 << 20)) {
                    reason = "the solver program wrote no answer but 1 MB of output";
                    return false;
                }
            } else if (got == 0) {
                reason = Ended("the solver program ended");
                return false;
            }
        }
    }
}

bool MultigridSolve::Exchange(const std::string& command, double limit, std::string& answer) {
    const std::string text = command + "\n";
    // A partial send is treated like a failed one, since the solver would be left with half a
    // command.
    if (input_ < 0 || ::send(input_, text.data(), text.size(), MSG_NOSIGNAL) !=
                          static_cast<ssize_t>(text.size())) {
        answer = Ended("the solver program ended");
        Stop();
        return false;
    }
    std::string reason;
    if (!ReadLine(limit, answer, reason)) {
        answer = reason;
        // After a timeout the processes cannot be kept: an answer arriving late would be taken for
        // the answer to the next command.
        Stop();
        return false;
    }
    ReadPeaks();
    // A failure reply is a proper answer, so the processes stay up. A line that cannot be parsed
    // still returns true here; the callers check for the kind of reply they expect and quote the
    // line otherwise.
    if (const auto reply = protocol::ParseReply(answer))
        if (const auto* failure = std::get_if<protocol::Failure>(&*reply)) {
            answer = failure->reason;
            return false;
        }
    return true;
}

// Sums the peak resident memory, in kilobytes, that the kernel reports for each rank. It has to
// run while the ranks are alive, hence after each answer; a status file that cannot be opened adds
// nothing. The largest sum seen so far is kept.
void MultigridSolve::ReadPeaks() {
    long total = 0;
    for (pid_t rank : rankIds_) {
        std::ifstream status("/proc/" + std::to_string(rank) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) total += std::atol(line.c_str() + 6);
    }
    report_.solverPeakKilobytes = std::max(report_.solverPeakKilobytes, total);
}

std::optional<std::string> MultigridSolve::Prepare(const LowerMatrix& lower) {
    const auto start = Clock::now();
    // Cleared before anything can fail, so that after an unsuccessful Prepare the solves refuse to
    // run on an older matrix.
    prepared_ = false;
    report_.roughSolves = report_.roughIterations = 0;
    report_.roughSeconds = 0;
    // What the other work on this machine leaves free, told by the idle
    // time of the cores until the processes are started.
    if (launcher_ < 0) freeCores_.Start();
    const std::int64_t n = lower.rows();
    if (n < 1) return "the multigrid solver has no unknowns to solve for";
    // The lower triangle as it is, by columns: the ranks make their rows of
    // the whole matrix from it, each its own band at the same time.
    LowerMatrix compressed;
    const LowerMatrix* matrix = &lower;
    // An uncompressed matrix may have gaps between its columns, and then the last column start is
    // not the number of entries. The copy is made only in that case, and must outlive the pointers
    // taken from it below.
    if (!lower.isCompressed()) {
        compressed = lower;
        compressed.makeCompressed();
        matrix = &compressed;
    }
    const int* colStart = matrix->outerIndexPtr();
    const int* rowIndex = matrix->innerIndexPtr();
    const double* values = matrix->valuePtr();
    const std::int64_t entries = colStart[n];
    if (n != rows_ || entries != entries_ || memory_ < 0) {
        // Another pattern: another file, and processes started for its size.
        Stop();
        if (map_) ::munmap(map_, mapSize_);
        map_ = nullptr;
        CloseFd(memory_);
        const sf::Layout layout = sf::LayoutFor(n, entries);
        memory_ = ::memfd_create("veltrex-system", MFD_CLOEXEC);
        if (memory_ < 0)
            return std::string("no shared memory for the solver program: ") + std::strerror(errno);
        if (::ftruncate(memory_, layout.size) != 0) {
            // Closing resets memory_ to -1, which makes the next Prepare build the file again. For
            // the same reason rows_ and entries_ are stored only once the mapping has succeeded.
            CloseFd(memory_);
            throw std::bad_alloc();
        }
        mapSize_ = static_cast<std::size_t>(layout.size);
        map_ = ::mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, memory_, 0);
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            CloseFd(memory_);
            throw std::bad_alloc();
        }
        rows_ = n;
        entries_ = entries;
    }
    const sf::Layout layout = sf::LayoutFor(n, entries);
    char* base = static_cast<char*>(map_);
    auto* header = reinterpret_cast<sf::SystemHeader*>(base);
    // The header is complete before Start, because rank 0 may read it as soon as it runs.
    std::memcpy(header->magic, sf::kMagic, sizeof sf::kMagic);
    header->rows = n;
    header->entries = entries;
    header->tolerance = kRelativeResidual;
    header->maxIterations = kMostIterations;
    // A scale counts only with exactly one value a row; with any other size, the empty default
    // included, the program is told to derive it from the diagonal.
    header->scaleGiven = acceptance_.unitScale.size() == n ? 1 : 0;
    // The processes start while the rows are written: rank 0 reads only
    // the header until it is told to set up.
    double starting = 0;
    // Running processes are reused when rows and entries are unchanged; they then just get another
    // setup command.
    const bool launching = launcher_ < 0;
    if (launching) {
        const auto launch = Clock::now();
        if (auto reason = Start(n)) return reason;
        starting = SecondsSince(launch);
    }
    // Pattern and values are written at each Prepare, even for an unchanged size: the previous one
    // gave these pages back at its end, and they would read as zeros.
    auto* starts = reinterpret_cast<std::int64_t*>(base + layout.columnStarts);
    auto* rowsOut = reinterpret_cast<std::int32_t*>(base + layout.rows);
    auto* valuesOut = reinterpret_cast<double*>(base + layout.values);
    // Copies on the threads, in ranges of columns.
    ParallelFor(n, UsableCores(), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) starts[j] = colStart[j];
        // There is one start more than there are columns, and the range that ends at n writes it.
        // With starts 0, 2, 3, 4, the range of columns 0 to 1 writes starts 0 and 1 and entries 0
        // to 2; that of column 2 writes starts 2 and 3 and entry 3. No two ranges touch the same
        // element.
        if (end == n) starts[n] = colStart[n];
        std::copy(rowIndex + colStart[begin], rowIndex + colStart[end], rowsOut + colStart[begin]);
        std::copy(values + colStart[begin], values + colStart[end], valuesOut + colStart[begin]);
    });
    if (header->scaleGiven)
        std::copy_n(acceptance_.unitScale.data(), n,
                    reinterpret_cast<double*>(base + layout.scale));
    // Start runs within this span and is taken out. If the span is 1.0 s with 0.2 s in Start, the
    // hand-over is 0.8 s; a further wait of 0.5 s for the ranks makes the start 0.7 s.
    report_.handOver = SecondsSince(start) - starting;
    report_.start = 0;
    if (launching) {
        // Only what the start took beyond the writing counts.
        const auto waiting = Clock::now();
        if (auto reason = AwaitReady()) return reason;
        report_.start = starting + SecondsSince(waiting);
    }
    std::string answer;
    if (!Exchange(protocol::Format(protocol::Command{protocol::SetupCommand{}}), Limit(), answer))
        return "the multigrid solver failed: " + answer;
    const auto reply = protocol::ParseReply(answer);
    const auto* prepared = reply ? std::get_if<protocol::Prepared>(&*reply) : nullptr;
    if (!prepared) return "the solver program answered \"" + answer + "\"";
    report_.scatter = prepared->scatter;
    report_.setup = prepared->setup;
    report_.hierarchy = prepared->hierarchy;
    report_.complexity = prepared->complexity;
    report_.levels = prepared->levels;
    report_.coarsestRows = prepared->coarsestRows;
    report_.amg = prepared->amg;
    // The ranks hold the matrix now: its pages are given back.
    ::fallocate(memory_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, layout.columnStarts,
                layout.load - layout.columnStarts);
    prepared_ = true;
    return std::nullopt;
}

std::optional<std::string> MultigridSolve::Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) {
    return SolveWith(load, x, 0);
}

std::optional<std::string> MultigridSolve::SolveRough(const Eigen::VectorXd& load,
                                                      Eigen::VectorXd& x, double relativeResidual) {
    // The lower bound must stay above 0, because SolveWith takes 0 as the request for a full
    // solve: a residual of 0 becomes 1e-16.
    return SolveWith(load, x, std::clamp(relativeResidual, 1e-16, 0.5));
}

std::optional<std::string> MultigridSolve::SolveWith(const Eigen::VectorXd& load,
                                                     Eigen::VectorXd& x, double rough) {
    // Only a full solve clears these figures, so Iterations keeps telling of the last Solve after
    // rough ones, and shows 0 if that Solve failed before an answer.
    if (rough == 0) {
        report_.iterations = 0;
        report_.residual = 0;
        report_.converged = false;
    }
    if (!prepared_ || launcher_ < 0) return "the multigrid solver is not prepared";
    // x must have its full size on entry too, since its values are sent as the starting guess.
    if (load.size() != rows_ || x.size() != rows_)
        return "the load does not fit the prepared matrix";
    const sf::Layout layout = sf::LayoutFor(rows_, entries_);
    char* base = static_cast<char*>(map_);
    std::copy_n(load.data(), rows_, reinterpret_cast<double*>(base + layout.load));
    std::copy_n(x.data(), rows_, reinterpret_cast<double*>(base + layout.solution));
    const auto start = Clock::now();
    std::string answer;
    // A rough solve starts CG at its own tolerance; its backward error is at
    // most the relative residual, and the local residual's limit only keeps a
    // stalled answer out.
    const protocol::SolveRequest request =
        rough > 0
            ? protocol::SolveRequest{rough, std::min(0.5, 100 * rough), rough}
            : protocol::SolveRequest{
                  acceptance_.mostBackwardError, acceptance_.mostLocalResidual,
                  target_ > 0 && target_ < kRelativeResidual ? std::max(target_, kLeastTarget) : 0};
    if (!Exchange(protocol::Format(protocol::Command{request}), Limit(), answer))
        return "the multigrid solver failed: " + answer;
    const double seconds = SecondsSince(start);
    const auto reply = protocol::ParseReply(answer);
    const auto* solved = reply ? std::get_if<protocol::Solved>(&*reply) : nullptr;
    if (!solved) return "the solver program answered \"" + answer + "\"";
    if (rough > 0) {
        ++report_.roughSolves;
        report_.roughIterations += solved->iterations;
        report_.roughSeconds += seconds;
    } else {
        report_.solve = seconds;
        report_.iterations = solved->iterations;
        report_.residual = solved->residual;
        report_.backwardError = solved->backwardError;
        report_.localResidual = solved->localResidual;
        report_.converged = solved->converged;
    }
    // The figures are already in the report, but x still holds the caller's starting guess,
    // because the solution is copied only after this test.
    if (!solved->converged) {
        char text[240];
        std::snprintf(text, sizeof text,
                      "the iterative solver did not converge in %d iterations (backward error "
                      "%.3g, limit %.3g; local residual %.3g, limit %.3g; true relative "
                      "residual %.3g)",
                      solved->iterations, solved->backwardError, request.mostBackwardError,
                      solved->localResidual, request.mostLocalResidual, solved->residual);
        return std::string(text);
    }
    std::copy_n(reinterpret_cast<const double*>(base + layout.solution), rows_, x.data());
    if (!x.allFinite()) return "the solution is not finite";
    return std::nullopt;
}

}  // namespace veltrex
