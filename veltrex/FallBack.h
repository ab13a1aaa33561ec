#pragma once
// The cause of a fall-back from the iterative solver to the direct factor as
// a value, kept with the solve and printed in reports, so that a fall-back is
// never silent and never without cause.

#include <string>

namespace veltrex {

// Why the direct factor answered after the iterative solver was chosen.
enum class FallBackReason {
    kNone,           // the solver chosen first answered
    kCannotPrepare,  // the iterative solver could not be prepared (started, set up)
    kSolveFailed,    // its solve gave no answer (ended, did not converge, not finite)
    kNotRefined,     // its answer did not refine to the limits of the checks
};
// "none", "the iterative solver could not be prepared", ...
const char* Describe(FallBackReason reason);

struct FallBack {
    FallBackReason reason = FallBackReason::kNone;
    std::string detail;  // the solver's own words
    explicit operator bool() const { return reason != FallBackReason::kNone; }
    std::string Text() const;  // the reason and its detail
};

}  // namespace veltrex
