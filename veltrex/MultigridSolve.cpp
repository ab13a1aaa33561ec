#include "veltrex/MultigridSolve.h"

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace veltrex {

namespace {

// hypre runs on MPI. The package starts it once, as a single process of its
// own (no launcher, no helper daemon, no network), and leaves it running
// until the process ends: MPI cannot be started twice, and solvers may still
// be released while the process shuts down.
void StartMpiOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        int started = 0;
        MPI_Initialized(&started);
        if (started) return;
        // Settings the user made are kept (the last argument 0).
        ::setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
        ::setenv("OMPI_MCA_btl", "self", 0);
        // Open MPI's own messaging layer; starting the one for fast networks
        // took 0.2 s, for a process that sends no message.
        ::setenv("OMPI_MCA_pml", "ob1", 0);
        int provided = 0;
        if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS)
            throw std::runtime_error("MPI could not be started for the multigrid solver");
        HYPRE_Init();
    });
}

// Raises std::bad_alloc for hypre's memory error; other errors are cleared
// and reported by the caller's checks.
void CheckHypre(HYPRE_Int code) {
    if (code == 0) return;
    const bool memory = HYPRE_CheckError(code, HYPRE_ERROR_MEMORY);
    HYPRE_ClearAllErrors();
    if (memory) throw std::bad_alloc();
}

}  // namespace

struct MultigridSolve::Hypre {
    HYPRE_IJMatrix matrix = nullptr;
    HYPRE_IJVector load = nullptr, solution = nullptr;
    HYPRE_Solver cg = nullptr, multigrid = nullptr;
    HYPRE_Int size = 0;
    std::vector<HYPRE_Int> indices;  // 0, 1, ... size - 1

    ~Hypre() {
        if (cg) HYPRE_ParCSRPCGDestroy(cg);
        if (multigrid) HYPRE_BoomerAMGDestroy(multigrid);
        if (matrix) HYPRE_IJMatrixDestroy(matrix);
        if (load) HYPRE_IJVectorDestroy(load);
        if (solution) HYPRE_IJVectorDestroy(solution);
    }

    HYPRE_IJVector MakeVector() {
        HYPRE_IJVector vector = nullptr;
        CheckHypre(HYPRE_IJVectorCreate(MPI_COMM_SELF, 0, size - 1, &vector));
        CheckHypre(HYPRE_IJVectorSetObjectType(vector, HYPRE_PARCSR));
        CheckHypre(HYPRE_IJVectorInitialize(vector));
        return vector;
    }
};

MultigridSolve::MultigridSolve() = default;
MultigridSolve::~MultigridSolve() = default;

std::optional<std::string> MultigridSolve::Prepare(const LowerMatrix& lower) {
    StartMpiOnce();
    hypre_.reset();
    auto hypre = std::make_unique<Hypre>();
    const HYPRE_Int n = static_cast<HYPRE_Int>(lower.rows());
    hypre->size = n;
    hypre->indices.resize(static_cast<std::size_t>(n));
    std::iota(hypre->indices.begin(), hypre->indices.end(), HYPRE_Int{0});

    // The whole symmetric matrix by rows, from its lower triangle by columns:
    // column j of the lower triangle is row j right of the diagonal, and each
    // entry below the diagonal is also one of its row left of it.
    const int* start = lower.outerIndexPtr();
    const int* rows = lower.innerIndexPtr();
    const double* values = lower.valuePtr();
    std::vector<HYPRE_Int> rowStart(static_cast<std::size_t>(n) + 1, 0);
    for (HYPRE_Int j = 0; j < n; ++j)
        for (int p = start[j]; p < start[j + 1]; ++p) {
            ++rowStart[j + 1];
            if (rows[p] != j) ++rowStart[rows[p] + 1];
        }
    for (HYPRE_Int i = 0; i < n; ++i) rowStart[i + 1] += rowStart[i];
    if (rowStart[n] < 0) return "the mesh is too large to solve";
    std::vector<HYPRE_Int> columns(static_cast<std::size_t>(rowStart[n]));
    std::vector<double> entries(columns.size());
    {
        // Columns j in increasing order leave every row sorted.
        std::vector<HYPRE_Int> next(rowStart.begin(), rowStart.end() - 1);
        for (HYPRE_Int j = 0; j < n; ++j)
            for (int p = start[j]; p < start[j + 1]; ++p) {
                const HYPRE_Int i = rows[p];
                columns[next[i]] = j;
                entries[next[i]++] = values[p];
                if (i != j) {
                    columns[next[j]] = i;
                    entries[next[j]++] = values[p];
                }
            }
    }
    std::vector<HYPRE_Int> rowSizes(static_cast<std::size_t>(n));
    for (HYPRE_Int i = 0; i < n; ++i) rowSizes[i] = rowStart[i + 1] - rowStart[i];

    CheckHypre(HYPRE_IJMatrixCreate(MPI_COMM_SELF, 0, n - 1, 0, n - 1, &hypre->matrix));
    CheckHypre(HYPRE_IJMatrixSetObjectType(hypre->matrix, HYPRE_PARCSR));
    // With the sizes of the diagonal block given (there is no other block
    // on a single process) hypre writes the rows straight into it.
    const std::vector<HYPRE_Int> noOffDiagonal(static_cast<std::size_t>(n), 0);
    CheckHypre(
        HYPRE_IJMatrixSetDiagOffdSizes(hypre->matrix, rowSizes.data(), noOffDiagonal.data()));
    CheckHypre(HYPRE_IJMatrixInitialize(hypre->matrix));
    CheckHypre(HYPRE_IJMatrixSetValues(hypre->matrix, n, rowSizes.data(), hypre->indices.data(),
                                       columns.data(), entries.data()));
    CheckHypre(HYPRE_IJMatrixAssemble(hypre->matrix));
    columns = {};
    entries = {};
    rowStart = {};
    rowSizes = {};
    hypre->load = hypre->MakeVector();
    hypre->solution = hypre->MakeVector();
    CheckHypre(HYPRE_IJVectorAssemble(hypre->load));
    CheckHypre(HYPRE_IJVectorAssemble(hypre->solution));

    CheckHypre(HYPRE_BoomerAMGCreate(&hypre->multigrid));
    HYPRE_Solver amg = hypre->multigrid;
    HYPRE_BoomerAMGSetPrintLevel(amg, 0);
    // HMIS coarsening, aggressive on the finest level, and extended+i
    // interpolation of at most four entries a row: on meshes of a million
    // nodes the aggressive level saved 10 % of the time and 16 % of the
    // memory, for more but cheaper iterations (19 instead of 11).
    HYPRE_BoomerAMGSetCoarsenType(amg, 10);
    HYPRE_BoomerAMGSetAggNumLevels(amg, 1);
    HYPRE_BoomerAMGSetInterpType(amg, 6);
    HYPRE_BoomerAMGSetPMaxElmts(amg, 4);
    HYPRE_BoomerAMGSetStrongThreshold(amg, 0.25);
    // One Gauss-Seidel sweep forward on the way down and one backward on
    // the way up keep the cycle symmetric, as CG needs, for half the work of
    // symmetric sweeps both ways (3.4 s against 3.7 s on a million nodes).
    HYPRE_BoomerAMGSetNumSweeps(amg, 1);
    HYPRE_BoomerAMGSetCycleRelaxType(amg, 3, 1);
    HYPRE_BoomerAMGSetCycleRelaxType(amg, 4, 2);
    HYPRE_BoomerAMGSetMaxIter(amg, 1);  // one V-cycle per use
    HYPRE_BoomerAMGSetTol(amg, 0);
    CheckHypre(HYPRE_ParCSRPCGCreate(MPI_COMM_SELF, &hypre->cg));
    HYPRE_PCGSetTol(hypre->cg, kRelativeResidual);
    HYPRE_PCGSetMaxIter(hypre->cg, kMostIterations);
    HYPRE_PCGSetTwoNorm(hypre->cg, 1);
    HYPRE_PCGSetPrintLevel(hypre->cg, 0);
    HYPRE_PCGSetPrecond(hypre->cg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                        reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);

    HYPRE_ParCSRMatrix parMatrix = nullptr;
    HYPRE_ParVector parLoad = nullptr, parSolution = nullptr;
    CheckHypre(HYPRE_IJMatrixGetObject(hypre->matrix, reinterpret_cast<void**>(&parMatrix)));
    CheckHypre(HYPRE_IJVectorGetObject(hypre->load, reinterpret_cast<void**>(&parLoad)));
    CheckHypre(HYPRE_IJVectorGetObject(hypre->solution, reinterpret_cast<void**>(&parSolution)));
    CheckHypre(HYPRE_ParCSRPCGSetup(hypre->cg, parMatrix, parLoad, parSolution));
    hypre_ = std::move(hypre);
    return std::nullopt;
}

std::optional<std::string> MultigridSolve::Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) {
    iterations_ = 0;
    if (!hypre_) return "the multigrid solver is not prepared";
    Hypre& hypre = *hypre_;
    // The vectors were assembled once; their values are set in place.
    CheckHypre(HYPRE_IJVectorSetValues(hypre.load, hypre.size, hypre.indices.data(), load.data()));
    CheckHypre(HYPRE_IJVectorSetValues(hypre.solution, hypre.size, hypre.indices.data(), x.data()));
    HYPRE_ParCSRMatrix parMatrix = nullptr;
    HYPRE_ParVector parLoad = nullptr, parSolution = nullptr;
    CheckHypre(HYPRE_IJMatrixGetObject(hypre.matrix, reinterpret_cast<void**>(&parMatrix)));
    CheckHypre(HYPRE_IJVectorGetObject(hypre.load, reinterpret_cast<void**>(&parLoad)));
    CheckHypre(HYPRE_IJVectorGetObject(hypre.solution, reinterpret_cast<void**>(&parSolution)));
    // A failure to converge is told by the residual below, not by the code.
    CheckHypre(HYPRE_ParCSRPCGSolve(hypre.cg, parMatrix, parLoad, parSolution));
    HYPRE_Int iterations = 0;
    double residual = 0;
    HYPRE_PCGGetNumIterations(hypre.cg, &iterations);
    HYPRE_PCGGetFinalRelativeResidualNorm(hypre.cg, &residual);
    iterations_ = static_cast<int>(iterations);
    CheckHypre(HYPRE_IJVectorGetValues(hypre.solution, hypre.size, hypre.indices.data(), x.data()));
    if (!x.allFinite()) return "the solution is not finite";
    if (!(residual <= 10 * kRelativeResidual))
        return "the iterative solver did not converge in " + std::to_string(iterations) +
               " iterations";
    return std::nullopt;
}

}  // namespace veltrex
