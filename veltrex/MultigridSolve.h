#pragma once
// The iterative solver for the largest models: conjugate gradients
// preconditioned by one V-cycle of algebraic multigrid (hypre's BoomerAMG),
// run by the package's solver program `veltrex_solver` in processes of its
// own, started through Open MPI's `mpiexec` with one rank per core. The
// package links no MPI: it writes the system into a file in memory that the
// program's rank 0 reads and scatters over the ranks, and reads the solution
// back from it. The hierarchy is built when the matrix is prepared and serves
// every right-hand side after it; the processes live as long as this object.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "veltrex/LinearSolve.h"
#include "veltrex/solver/RankCount.h"

namespace veltrex {

class MultigridSolve : public LinearSolve {
  public:
    // CG's first tolerance of the residual, relative to the load's; the
    // program runs on with tighter ones while the answer misses the
    // acceptance limits below. The error can be larger by the matrix's
    // condition: on a plate held only by weak convection a residual of 1e-10
    // left 4e-9 of the largest temperature, while 1e-12 keeps the answers
    // within 1e-10 of the direct solver's, at three iterations more on a
    // million nodes.
    static constexpr double kRelativeResidual = 1e-12;
    // The tightest first tolerance a target residual may ask for: near the
    // rounding of the residual itself.
    static constexpr double kLeastTarget = 1e-15;
    // A problem that needs more has no use for the answer.
    static constexpr int kMostIterations = 500;
    // Ranks at most when the number comes from the cores, and rows at least
    // per rank: more ranks than that only add messages.
    static constexpr int kMostRanks = 16;
    static constexpr std::int64_t kLeastRowsPerRank = 20'000;

    // The package's test of an answer, which the solver program applies
    // itself (veltrex/solver/Protocol.h): at most this backward error on the
    // system D A D, and at most this local residual. Without a scale the
    // program takes D_i as the power of two that brings a_ii D_i^2 into
    // [1, 4).
    struct Acceptance {
        double mostBackwardError = 1e-13;
        double mostLocalResidual = 1e-10;
        Eigen::VectorXd unitScale;  // D, one a row; empty: from the diagonal
    };
    // Takes effect at the next Prepare (the scale) and Solve (the limits).
    void SetAcceptance(Acceptance acceptance) { acceptance_ = std::move(acceptance); }
    const Acceptance& GetAcceptance() const { return acceptance_; }

    struct Settings {
        std::string program;   // the solver program
        int ranks = 0;         // 0: by the rule of RanksFor on the cores free, at most
                               // kMostRanks; with a hostfile, its slots
        std::string hostfile;  // passed to mpiexec; empty for this machine alone
        double timeLimit = 0;  // seconds for one command; 0: a generous limit by size
        // Why the settings cannot be used (VELTREX_RANKS not a number), or empty.
        std::string error;
    };
    // VELTREX_SOLVER (the program), VELTREX_RANKS, VELTREX_HOSTFILE.
    static Settings SettingsFromEnvironment();

    MultigridSolve();
    explicit MultigridSolve(Settings settings);
    ~MultigridSolve() override;
    MultigridSolve(const MultigridSolve&) = delete;
    MultigridSolve& operator=(const MultigridSolve&) = delete;

    std::optional<std::string> Prepare(const LowerMatrix& matrix) override;
    // Starts from x: after a change of the loads alone the last solution is
    // a good guess.
    std::optional<std::string> Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) override;
    // CG from x to the relative residual given, without the acceptance test.
    std::optional<std::string> SolveRough(const Eigen::VectorXd& load, Eigen::VectorXd& x,
                                          double relativeResidual) override;
    // CG's first tolerance of the next solves when below kRelativeResidual.
    void SetTargetResidual(double relativeResidual) override { target_ = relativeResidual; }

    SolveMethod Method() const override { return SolveMethod::kIterative; }
    std::string Name() const override { return "the iterative solver"; }
    // Iterations of the last Solve.
    int Iterations() const override { return report_.iterations; }

    // What the last Prepare and Solve cost and found.
    struct Report {
        int ranks = 0;
        int freeCores = 0;       // found idle when the ranks were counted (0: not looked at)
        double otherTasks = 0;   // of other work competing for those cores then
        std::int64_t slots = 0;  // of the hostfile (0: none)
        int iterations = 0;
        double residual = 0;       // true relative residual of the last Solve
        double backwardError = 0;  // |Dr| / (|DAD| |x/D| + |Db|) of the last Solve
        double localResidual = 0;  // max |r_i| / a_ii over max |x_i| of the last Solve
        bool converged = false;    // the last Solve met the acceptance limits
        double hierarchy = 0;      // seconds of setup: the hierarchy alone
        double complexity = 0;     // entries of all levels over the matrix's
        int levels = 0;            // of the multigrid hierarchy
        long coarsestRows = 0;     // rows of its coarsest level
        double handOver = 0;       // seconds: the system into the shared file
        double start = 0;          // starting the solver processes
        double scatter = 0;        // rank 0 sending the rows
        double setup = 0;          // the hierarchy
        double solve = 0;          // scatter of the load, CG, gather (the last full solve)
        // The rough solves (SolveRough) since Prepare: how many, their
        // iterations and seconds in all.
        int roughSolves = 0, roughIterations = 0;
        double roughSeconds = 0;
        long solverPeakKilobytes = 0;  // sum of the ranks' peaks (this machine's ranks)
        std::string amg;               // the multigrid settings used
    };
    const Report& LastReport() const { return report_; }

    // For tests: the processes of the ranks and the launcher, the private
    // folder of Open MPI's session files, and the link to the solver program
    // dropped as when this process ends abruptly.
    std::vector<pid_t> RankProcessIds() const { return rankIds_; }
    pid_t LauncherProcessId() const { return launcher_; }
    std::string SessionFolder() const { return folder_; }
    std::string SharedMemoryFolder() const { return shmFolder_; }
    void DropLinkForTest();
    // For tests: the limit of the commands from now on (a short one makes a
    // hang quick to see).
    void SetTimeLimit(double seconds) { settings_.timeLimit = seconds; }

  private:
    // Starts the processes; AwaitReady waits for their first answer.
    std::optional<std::string> Start(std::int64_t rows);
    std::optional<std::string> AwaitReady();
    void Stop();
    // Sends a command and gives its answer line, or the reason there is none.
    bool Exchange(const std::string& command, double limit, std::string& answer);
    bool ReadLine(double limit, std::string& line, std::string& reason);
    std::string Ended(const std::string& what);
    double Limit() const;
    void ReadPeaks();
    // rough > 0: to that relative residual without the acceptance test.
    std::optional<std::string> SolveWith(const Eigen::VectorXd& load, Eigen::VectorXd& x,
                                         double rough);

    Settings settings_;
    Acceptance acceptance_;
    Report report_;
    solver::FreeCoreSampler freeCores_;
    // The shared file of the system.
    int memory_ = -1;
    void* map_ = nullptr;
    std::size_t mapSize_ = 0;
    std::int64_t rows_ = 0, entries_ = 0;
    // The solver processes.
    pid_t launcher_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    std::string pending_;    // of the output, after the last whole line
    std::string errorTail_;  // the last of the solver's standard error
    std::string folder_, shmFolder_;
    std::vector<pid_t> rankIds_;
    bool prepared_ = false;
    double target_ = 0;
};

}  // namespace veltrex
