#include "veltrex/solver/RankServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <HYPRE_utilities.h>
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "veltrex/solver/DistributedSystem.h"
#include "veltrex/solver/HypreSolve.h"
#include "veltrex/solver/Protocol.h"

namespace veltrex::solver {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
                if (input.revents & (POLLERR | POLLNVAL)) std::_Exit(3);
                // Closed with nothing left to read: the package is gone. A
                // closed input that still holds commands (from a file or
                // printf) is read to its end first. Under mpiexec the input
                // is its pipe; a socket reads as readable when its other end
                // closes, so a peek tells.
                char next = 0;
                const ssize_t peeked = ::recv(0, &next, 1, MSG_PEEK | MSG_DONTWAIT);
                if (peeked == 0) std::_Exit(3);
                if (peeked < 0 && errno == ENOTSOCK && (input.revents & POLLHUP) &&
                    !(input.revents & POLLIN))
                    std::_Exit(3);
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

// One line of rank 0's input, read a byte at a time so that nothing of the
// next command sits in a buffer where the input's watch cannot see it;
// false at the end of the input. A line longer than a command can be is
// read to its end and given as it began.
bool ReadCommandLine(std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return !line.empty();
        if (c == '\n') return true;
        if (line.size() < 4096) line.push_back(c);
    }
}

void Answer(const protocol::Reply& reply) {
    const std::string line = protocol::Format(reply);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class RankServer {
  public:
    RankServer(MPI_Comm comm, const std::string& path) : system_(comm, path), hypre_(comm) {}

    std::string Open() {
        // Every rank reads the same settings, so all refuse them alike.
        if (std::string error = settings_.Parse(std::getenv("VELTREX_AMG")); !error.empty())
            return error;
        return system_.Open();
    }

    int Rank() const { return system_.Rank(); }

    // Waits for rank 0's next command without spinning: ranks wait between
    // solves for as long as the window stays open.
    protocol::Command NextCommand(const protocol::Command& command) {
        double message[4] = {0, 0, 0, 0};  // kind (0 quit, 1 setup, 2 solve), limits, tolerance
        if (std::holds_alternative<protocol::SetupCommand>(command)) message[0] = 1;
        if (const auto* solve = std::get_if<protocol::SolveRequest>(&command)) {
            message[0] = 2;
            message[1] = solve->mostBackwardError;
            message[2] = solve->mostLocalResidual;
            message[3] = solve->firstTolerance;
        }
        MPI_Request request;
        MPI_Ibcast(message, 4, MPI_DOUBLE, 0, system_.Comm(), &request);
        int done = 0;
        while (MPI_Test(&request, &done, MPI_STATUS_IGNORE), !done) ::usleep(1000);
        if (message[0] == 1) return protocol::SetupCommand{};
        if (message[0] == 2) return protocol::SolveRequest{message[1], message[2], message[3]};
        return protocol::QuitCommand{};
    }

    protocol::Reply Run(const protocol::Command& command) {
        std::string error;
        protocol::Reply reply;
        if (std::holds_alternative<protocol::SetupCommand>(command))
            error = Setup(reply);
        else
            error = Solve(std::get<protocol::SolveRequest>(command), reply);
        if (!error.empty()) return protocol::Failure{error};
        return reply;
    }

  private:
    // Agrees on success over all ranks; rank 0 gets the first failing
    // rank's reason.
    std::string Agree(const std::string& local) {
        MPI_Comm comm = system_.Comm();
        const int rank = system_.Rank(), size = system_.Size();
        int failed = local.empty() ? 0 : 1;
        MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, comm);
        if (!failed) return {};
        constexpr int kLength = 300;
        std::vector<char> mine(kLength, 0), all(rank == 0 ? kLength * size : 0);
        std::strncpy(mine.data(), local.c_str(), kLength - 1);
        MPI_Gather(mine.data(), kLength, MPI_CHAR, all.data(), kLength, MPI_CHAR, 0, comm);
        if (rank != 0) return "failed";
        for (int r = 0; r < size; ++r)
            if (all[r * kLength])
                return (size > 1 ? "rank " + std::to_string(r) + ": " : std::string()) +
                       std::string(&all[r * kLength]);
        return "failed";
    }

    std::string Setup(protocol::Reply& reply) {
        const auto start = Clock::now();
        hypre_.Release();
        DistributedSystem::Rows rows;
        std::string error = Agree(system_.Scatter(rows));
        if (!error.empty()) return error;
        const double scatter = SecondsSince(start);
        const auto built = Clock::now();
        try {
            hypre_.Build(system_, std::move(rows), settings_);
        } catch (const HypreFailure& failure) {
            error = failure.reason;
        }
        error = Agree(error);
        if (!error.empty()) return error;
        const double setup = SecondsSince(built);
        // Collective: every rank counts its entries of every level.
        const double complexity = hypre_.OperatorComplexity();
        reply = protocol::Prepared{scatter,
                                   setup,
                                   hypre_.HierarchySeconds(),
                                   hypre_.Levels(),
                                   hypre_.CoarsestRows(),
                                   complexity,
                                   settings_.Describe()};
        return {};
    }

    std::string Solve(const protocol::SolveRequest& request, protocol::Reply& reply) {
        if (!hypre_.Built()) return "the solver has no matrix (no setup)";
        const auto start = Clock::now();
        // The load is scaled by the power of two of its largest entry:
        // exactly, and so that loads up to the largest doubles solve without
        // overflow.
        const double largest = system_.LargestLoad();
        if (!std::isfinite(largest)) return "the load is not finite";
        if (largest == 0) {
            // No load: the answer is zero, exactly, and meets every limit.
            system_.ZeroSolution();
            protocol::Solved solved;
            solved.converged = true;
            reply = solved;
            return {};
        }
        int loadExponent = 0;
        std::frexp(largest, &loadExponent);
        std::vector<double> load, guess;
        system_.ScatterVectors(loadExponent, load, guess);
        const double scatter = SecondsSince(start);
        const auto solving = Clock::now();
        protocol::Solved solved;
        std::string error;
        try {
            solved = hypre_.Solve(system_, load, guess, request);
        } catch (const HypreFailure& failure) {
            error = failure.reason;
        }
        error = Agree(error);
        if (!error.empty()) return error;
        solved.scatter = scatter;
        solved.solve = SecondsSince(solving);
        const auto gathering = Clock::now();
        error = system_.GatherSolution(loadExponent, guess);
        if (!error.empty()) return error;
        solved.gather = SecondsSince(gathering);
        reply = solved;
        return {};
    }

    DistributedSystem system_;
    HypreSolve hypre_;
    AmgSettings settings_;
};

}  // namespace

int RunRanks(const std::string& path) {
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        std::fputs("veltrex_solver: MPI could not be started\n", stderr);
        return 1;
    }
    HYPRE_Init();
    int status = 0;
    {
        RankServer server(MPI_COMM_WORLD, path);
        const std::string error = server.Open();
        const int rank = server.Rank();
        int pid = static_cast<int>(::getpid()), size = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        std::vector<int> pids(rank == 0 ? size : 0);
        MPI_Gather(&pid, 1, MPI_INT, pids.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (!error.empty()) {
            if (rank == 0) Answer(protocol::Failure{error});
            status = 1;
        } else {
            if (rank == 0)
                Answer(protocol::Ready{size, std::vector<long>(pids.begin(), pids.end())});
            InputWatch watch;
            std::string line;
            for (;;) {
                protocol::Command command = protocol::QuitCommand{};
                if (rank == 0) {
                    if (ReadCommandLine(line)) {
                        if (!line.empty() && line.back() == '\r') line.pop_back();
                        auto parsed = protocol::ParseCommand(line);
                        if (const auto* reason = std::get_if<std::string>(&parsed)) {
                            Answer(protocol::Failure{*reason});
                            continue;
                        }
                        command = std::get<protocol::Command>(parsed);
                    }
                    if (!std::holds_alternative<protocol::QuitCommand>(command)) watch.Start();
                }
                command = server.NextCommand(command);
                if (std::holds_alternative<protocol::QuitCommand>(command)) break;
                const protocol::Reply reply = server.Run(command);
                if (rank == 0) {
                    watch.Stop();
                    Answer(reply);
                }
            }
        }
    }
    HYPRE_Finalize();
    MPI_Finalize();
    return status;
}

}  // namespace veltrex::solver
