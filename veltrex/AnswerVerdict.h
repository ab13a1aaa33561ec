#pragma once
// The one verdict on an answer of the linear system, whichever solver gave
// it: the residual is computed in twice the working precision, the answer is
// refined with corrections from the solver that gave it, and it is taken
// only when one of three bounds shows that its temperatures are within
// kMostError of the largest temperature:
//  - normwise: ||A^-1|| (estimated once per matrix from probes solved by
//    the same solver, bounded where the matrix is an M-matrix) times the
//    residual;
//  - refinement: the corrections shrank by kMostContraction or faster to
//    the level of rounding, on a matrix whose condition estimate leaves the
//    solver an error below one (kMostCondition), so the last correction
//    bounds the error;
//  - componentwise: the Oettli-Prager backward error times a Skeel-type
//    condition || |A^-1| (|A||x| + |b|) || / ||x|| of this answer, from
//    probes as well.
// Otherwise the answer is refused, and the reason names the checks and
// their figures.

#include <Eigen/Core>
#include <functional>
#include <optional>
#include <string>

#include "veltrex/LinearSolve.h"
#include "veltrex/NormEstimate.h"
#include "veltrex/engine/EngineLimits.h"

namespace veltrex {

// A solve from zero to about the residual given, relative to the load's
// (LinearSolve::SolveRough); a solver that does not iterate solves exactly.
using ToleranceSolve = std::function<std::optional<std::string>(
    const Eigen::VectorXd& load, Eigen::VectorXd& x, double relativeResidual)>;

// The condition estimate of the prepared matrix, found by probes solved by
// the solver that answers: of the matrix scaled to a unit diagonal,
// ||U^-1||_inf and ||U||_inf ||U^-1||_inf. Without a positive entry off the
// diagonal the inverse has no negative one and the norm is the largest entry
// of U^-1 e (one solve); otherwise Hager-Higham's estimate (three to five).
struct ConditionEstimate {
    double inverseNorm = 0;
    double condition = 0;
    int solves = 0;
    bool bounded = false;  // inverseNorm is a proven upper bound, not an estimate
    std::string error;     // the probe's solve failed
    bool ok() const { return error.empty(); }
};
// rough, when given, solves the probe of a matrix without a positive entry
// off the diagonal to VerdictLimits::kProbeResidual: the norm is bounded
// from the probe with the residual it leaves, and where that bound is not
// tight solve solves the probe again; otherwise the estimate's products
// (NormEstimate.h) are rough solves, each scaled down by the residual it
// leaves so that the value stays a lower bound of the norm. On the threads given;
// the figures do not depend on their number.
ConditionEstimate EstimateCondition(const LowerMatrix& matrix, const SolveLoad& solve,
                                    int threads = 1, const ToleranceSolve& rough = {});

struct AnswerFigures {
    double relativeResidual = 0;       // ||r|| / ||b||, scaled to a unit diagonal
    double normwiseBackward = 0;       // ||r|| / (||A|| ||x|| + ||b||), the same
    double componentwiseBackward = 0;  // Oettli-Prager
    double local = 0;                  // largest |r_i| / a_ii over the largest temperature
    double normwiseBound = 0;          // of the error, relative to the largest temperature
    double refinementBound = 0;        // the same from the last correction; 0 when not refined
    double contraction = 0;            // largest ratio of successive corrections
    double skeelCondition = 0;         // 0 when not needed
    double componentwiseBound = 0;     // backward error times the Skeel condition
    int refinements = 0;               // corrections added
    int solves = 0;                    // solves of the refinement and of the Skeel probes
    const char* check = "";            // the bound that took the answer
};

struct AnswerVerdict {
    bool trusted = false;
    std::string reason;  // when not
    AnswerFigures figures;
};

// Judges x, the answer of matrix * x = load, refining it in place, on the
// threads given (the figures do not depend on their number). The
// temperature of unknown i is temperatureScale[i] * x[i] (times any power
// of two), and largestFixed the largest fixed temperature in the same unit:
// both set what "of the largest temperature" means. solve is the solver
// that answered, started from zero, for the corrections and the probes; a
// rough one (LinearSolve::SolveRough) serves, since what it gives is judged
// like the answer; rough, when given, solves the corrections to the
// residual the normwise bound needs instead, and leads the climb of the
// Skeel estimate. constantLoad, when given, is the load
// of the field of temperature 1 (matrix * (1 / temperatureScale), from the
// assembly): the residuals then take the form of temperature differences
// (veltrex/CompensatedResidual.h), which the answer of a problem with blocks
// of very different conductivity needs; temperatureScale must then hold
// powers of two.
AnswerVerdict JudgeAnswer(const LowerMatrix& matrix, const Eigen::VectorXd& load,
                          Eigen::VectorXd& x, const Eigen::VectorXd& temperatureScale,
                          double largestFixed, const ConditionEstimate& condition,
                          const SolveLoad& solve, const Eigen::VectorXd* constantLoad = nullptr,
                          int threads = 1, const ToleranceSolve& rough = {});

// The residual relative to the load's that an answer of matrix * x = load
// needs for the normwise bound of JudgeAnswer (same arguments), were its
// largest row residual, in the unit-diagonal system, in the same ratio to
// the load's largest as the 2-norms; 0 where nothing tells it (no fixed
// temperature, no estimate). An iterative solver's target, not a test.
double TargetResidual(const LowerMatrix& matrix, const Eigen::VectorXd& load,
                      const Eigen::VectorXd& temperatureScale, double largestFixed,
                      const ConditionEstimate& condition, int threads = 1);

}  // namespace veltrex
