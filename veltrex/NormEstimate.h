#pragma once
// Estimates of the 1-norm of a matrix that is known only by its products
// with vectors, and from them the condition figures that judge an answer.
// The products with an inverse are solves by whichever solver answered the
// problem, so the figures are found the same way on every path.
//
// The estimator is Hager's, as Higham refined it (the one LAPACK's xLACN2
// runs): a few products with C and its transpose climb to a vertex of the
// unit ball where ||C x||_1 is largest, and one more product with a vector
// of alternating signs guards against the cases where the climb stops
// early. It gives a lower bound that is almost always within a factor 3 of
// the norm; for the inverse of an M-matrix (the heat problem's on meshes
// without obtuse angles) it is the norm, to rounding.

#include <Eigen/Core>
#include <functional>
#include <optional>
#include <string>

namespace veltrex {

// Writes C v (or the transpose's product) into out; the reason when it
// cannot (a solver that failed).
using MatrixProduct =
    std::function<std::optional<std::string>(const Eigen::VectorXd& v, Eigen::VectorXd& out)>;

struct NormEstimate {
    double value = 0;   // the estimate of ||C||_1, a lower bound of it
    int products = 0;   // products with C or its transpose it took
    std::string error;  // why there is no estimate, empty when there is one
    bool ok() const { return error.empty(); }
};

// Of the n x n matrix C; transpose may be empty when C is symmetric.
NormEstimate EstimateOneNorm(Eigen::Index n, const MatrixProduct& product,
                             const MatrixProduct& transposed = {});

// Solves A y = v for the system's matrix A, which is symmetric.
using SolveLoad = MatrixProduct;

// ||diag(left) A^-1 diag(right)||_inf for a symmetric A and weights of no
// sign, from the estimate of its transpose's 1-norm. With both weights
// ones it is ||A^-1||_inf; with left the temperatures' scale it bounds the
// error of temperatures by the largest residual; with right |A||x| + |b| it
// is the numerator of Skeel's condition of x.
NormEstimate EstimateWeightedInverseNorm(const SolveLoad& solve, const Eigen::VectorXd& left,
                                         const Eigen::VectorXd& right);

}  // namespace veltrex
