#pragma once
// The direct solver: supernodal sparse Cholesky (CHOLMOD) in an approximate
// minimum degree order, on one thread.

#include <memory>

#include "veltrex/LinearSolve.h"

namespace veltrex {

class CholeskySolve : public LinearSolve {
  public:
    CholeskySolve();
    ~CholeskySolve() override;

    // Orders the matrix and analyses the factor's pattern, once; gives the
    // bytes the factor will take. Prepare does it when it was not done.
    std::optional<std::string> Analyse(const LowerMatrix& matrix);
    double FactorBytes() const;
    // OpenBLAS's work buffer, which it takes at its first call (128 MB).
    static constexpr double kBlasBufferBytes = 134'225'920;
    // The first call orders the matrix and analyses the factor's pattern;
    // later ones only factor the new values. Throws std::bad_alloc when the
    // first factor does not fit into the memory the process can take.
    std::optional<std::string> Prepare(const LowerMatrix& matrix) override;
    std::optional<std::string> Solve(const Eigen::VectorXd& load, Eigen::VectorXd& x) override;
    SolveMethod Method() const override { return SolveMethod::kDirect; }
    std::string Name() const override { return "the direct solver"; }
    // The pivot ratio.
    double OwnConditionBound() const override { return PivotRatio(); }

    // Whether the BLAS behind CHOLMOD is a tuned one (OpenBLAS, BLIS, MKL)
    // rather than the reference implementation, which makes the supernodal
    // factorisation four to five times slower.
    static bool HasTunedBlas();

    // The fill-reducing order the factor was analysed with ("AMD", ...).
    std::string OrderName() const;
    // Entries of the factor; 0 before the analysis.
    double FactorEntries() const;
    // A lower bound of the prepared matrix's condition number (2-norm): the
    // ratio of the largest to the smallest pivot, which lie between the
    // matrix's extreme eigenvalues.
    double PivotRatio() const;

  private:
    struct Factor;
    std::unique_ptr<Factor> factor_;
    bool analysed_ = false;
    bool factored_ = false;
    bool everFactored_ = false;
};

}  // namespace veltrex
