#include "veltrex/CholeskySolve.h"

#include <dlfcn.h>

#include <Eigen/CholmodSupport>
#include <limits>
#include <mutex>
#include <new>

#include "veltrex/AvailableMemory.h"

namespace veltrex {

namespace {

// CHOLMOD's numeric factorisation asks for several OpenMP threads and an
// OpenBLAS, when it is the BLAS, starts one per core. On a machine shared
// with other work more threads made the factorisation no faster, so both are
// held to one. They are looked up by name because the BLAS behind CHOLMOD is
// chosen when the program is installed, not when it is built.
void HoldLibrariesToOneThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (void* setThreads = ::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))
            reinterpret_cast<void (*)(int)>(setThreads)(1);
        // No level of parallel regions may be active: each runs on the
        // thread that meets it.
        if (void* setLevels = ::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))
            reinterpret_cast<void (*)(int)>(setLevels)(0);
    });
}

}  // namespace

bool CholeskySolve::HasTunedBlas() {
    for (const char* symbol :
         {"openblas_get_config", "bli_info_get_version_str", "MKL_Get_Version"})
        if (::dlsym(RTLD_DEFAULT, symbol)) return true;
    return false;
}

// Gives access to CHOLMOD's factor, to tell which order it took.
struct CholeskySolve::Factor : Eigen::CholmodSupernodalLLT<LowerMatrix, Eigen::Lower> {
    int Ordering() const { return m_cholmodFactor ? m_cholmodFactor->ordering : -1; }
    // CHOLMOD's estimate of the reciprocal condition: the square of the
    // smallest over the largest diagonal entry of the factor.
    double ReciprocalPivotRatio() {
        return m_cholmodFactor ? cholmod_rcond(m_cholmodFactor, &cholmod()) : 0;
    }
};

CholeskySolve::CholeskySolve() : factor_(std::make_unique<Factor>()) {
    HoldLibrariesToOneThread();
    cholmod_common& common = factor_->cholmod();
    // AMD and nothing else: left to itself CHOLMOD also tries METIS on large
    // meshes, whose order costs far more time than it saves.
    common.nmethods = 1;
    common.method[0].ordering = CHOLMOD_AMD;
    common.postorder = 1;
    common.print = 0;  // failures are reported by the caller
}

CholeskySolve::~CholeskySolve() = default;

std::optional<std::string> CholeskySolve::Analyse(const LowerMatrix& matrix) {
    if (analysed_) return std::nullopt;
    cholmod_common& common = factor_->cholmod();
    factor_->analyzePattern(matrix);
    if (common.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (common.status < CHOLMOD_OK) return "the mesh is too large to solve";
    analysed_ = true;
    return std::nullopt;
}

// The factor's values and row indices, and as much again for the work of the
// supernodal factorisation at its peak.
double CholeskySolve::FactorBytes() const {
    return FactorEntries() * (sizeof(double) + sizeof(int)) * 1.5;
}

std::optional<std::string> CholeskySolve::Prepare(const LowerMatrix& matrix) {
    cholmod_common& common = factor_->cholmod();
    const bool first = !factored_ && !everFactored_;
    factored_ = false;
    if (auto reason = Analyse(matrix)) return reason;
    // Where memory runs out inside the factorisation, a threaded OpenBLAS
    // retries its work buffer for ever (seen under `ulimit -v`): the first
    // factorisation is started only where it fits, the factor and that
    // buffer.
    if (first && FactorBytes() + kBlasBufferBytes > AvailableBytes()) throw std::bad_alloc();
    everFactored_ = true;
    factor_->factorize(matrix);
    if (common.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (common.status < CHOLMOD_OK) return "the mesh is too large to solve";
    if (factor_->info() != Eigen::Success)
        return "the matrix of the problem is not positive definite";
    factored_ = true;
    return std::nullopt;
}

std::optional<std::string> CholeskySolve::Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) {
    if (!factored_) return "the matrix of the problem is not factored";
    x = factor_->solve(load);
    if (factor_->cholmod().status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (factor_->cholmod().status < CHOLMOD_OK) return "the direct solver failed";
    if (factor_->info() != Eigen::Success || !x.allFinite()) return "the solution is not finite";
    return std::nullopt;
}

double CholeskySolve::PivotRatio() const {
    if (!factored_) return 0;
    const double reciprocal = factor_->ReciprocalPivotRatio();
    return reciprocal > 0 ? 1 / reciprocal : std::numeric_limits<double>::infinity();
}

std::string CholeskySolve::OrderName() const {
    switch (factor_->Ordering()) {
        case CHOLMOD_NATURAL:
            return "natural";
        case CHOLMOD_GIVEN:
            return "given";
        case CHOLMOD_AMD:
            return "AMD";
        case CHOLMOD_METIS:
            return "METIS";
        case CHOLMOD_NESDIS:
            return "NESDIS";
        case CHOLMOD_COLAMD:
            return "COLAMD";
        case CHOLMOD_POSTORDERED:
            return "postordered";
        default:
            return "none";
    }
}

double CholeskySolve::FactorEntries() const { return analysed_ ? factor_->cholmod().lnz : 0; }

}  // namespace veltrex
