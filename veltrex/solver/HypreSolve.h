#pragma once
// Conjugate gradients preconditioned by one V-cycle of hypre's BoomerAMG on
// the ranks' rows, and the acceptance of its answers on the package's own
// criteria (Protocol.h). Every hypre return code is checked: a failed call
// throws HypreFailure with the call named.

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <string>
#include <vector>

#include "veltrex/solver/DistributedSystem.h"
#include "veltrex/solver/Protocol.h"

namespace veltrex::solver {

namespace protocol = veltrex::solverprotocol;

struct HypreFailure {
    std::string reason;
};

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
    int maxCoarse = 9;   // rows at most on the coarsest level
    int maxLevels = 25;  // levels at most

    // The reason when the text is not a list of known settings.
    std::string Parse(const char* text);
    std::string Describe() const;
};

// The true residual and the package's measures of an answer.
struct Measures {
    double residual = 0, backwardError = 0, localResidual = 0;
};

class HypreSolve {
  public:
    explicit HypreSolve(MPI_Comm comm) : comm_(comm) {}
    ~HypreSolve() { Release(); }
    HypreSolve(const HypreSolve&) = delete;
    HypreSolve& operator=(const HypreSolve&) = delete;

    // Collective: the matrix of the system's rows and its hierarchy; the
    // rows are given up.
    void Build(const DistributedSystem& system, DistributedSystem::Rows&& rows,
               const AmgSettings& settings);
    bool Built() const { return cg_ != nullptr; }
    int Levels() const;
    long CoarsestRows() const;
    // Entries of all levels over those of the finest.
    double OperatorComplexity() const;
    // Seconds of the last Build spent on the hierarchy.
    double HierarchySeconds() const { return hierarchySeconds_; }

    // Collective: solves for this rank's part of the scaled load from the
    // guess (the answer on return) until the answer meets the request's
    // limits, tightening CG's tolerance while it does not.
    protocol::Solved Solve(const DistributedSystem& system, const std::vector<double>& load,
                           std::vector<double>& guess, const protocol::SolveRequest& request);

    void Release();

  private:
    Measures Measure(const DistributedSystem& system, const std::vector<double>& load,
                     const std::vector<double>& answer, double loadNorm);

    MPI_Comm comm_;
    HYPRE_IJMatrix A_ = nullptr;
    HYPRE_IJVector b_ = nullptr, x_ = nullptr, r_ = nullptr;
    HYPRE_Solver amg_ = nullptr, cg_ = nullptr;
    std::vector<double> rest_;
    double hierarchySeconds_ = 0;
};

}  // namespace veltrex::solver
