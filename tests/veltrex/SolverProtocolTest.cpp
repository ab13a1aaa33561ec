// The lines between the package and the solver program: every command and
// every reply reads back as what was written, and lines that are not
// well formed are refused rather than read as numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "veltrex/solver/Protocol.h"

namespace veltrex::solverprotocol {
namespace {

// Both values are written into a reply below, so infinity and NaN have to pass through the text
// form like finite numbers.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(SolverProtocol, EveryReplyReadsBackAsWritten) {
    Solved zeroLoad;
    zeroLoad.converged = true;
    // The numbers are hard to print rather than typical. 3.0000000000000004 is the double right
    // after 3 and 5e-324 is the smallest positive double, so a format with fewer than 17
    // significant digits would read back as another value.
    const std::vector<Reply> replies = {
        Ready{1, {4242}},
        Ready{3, {10, 11, 4194303}},
        Prepared{0.125, 3.0000000000000004, 2.5, 12, 7, 1.3312, "coarsen=10,interp=6,theta=0.25"},
        Prepared{0, 0, 0, 0, 0, 0, ""},
        // The answer to a load of zeros: every field, as for any other load.
        zeroLoad,
        Solved{28, true, 2.3e-13, 4.5e-17, 1.0000000000000002e-12, 0.01, 1.71, 0.02},
        Solved{500, false, kInf, kNan, 1e308, 5e-324, 0, 0},
        Solved{3, false, 0.1, 1e-3, 1e-2, 0, 0, 0},
        Failure{"the matrix is not positive definite (row 7 has a diagonal of -1.000000)"},
        Failure{""},
    };
    for (const Reply& reply : replies) {
        const std::string line = Format(reply);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const auto back = ParseReply(line);
        ASSERT_TRUE(back.has_value());
        // The index shows which kind of reply came back, which makes a mix-up of kinds visible
        // apart from a wrong field.
        EXPECT_EQ(back->index(), reply.index());
        // One reply holds kNan, and NaN is unequal to itself under plain ==. The comparison of
        // replies therefore has to count two NaN fields as equal for this line to hold.
        EXPECT_TRUE(*back == reply);
    }
}

TEST(SolverProtocol, AReasonOfSeveralLinesTravelsOnOne) {
    const std::string line = Format(Reply{Failure{"rank 2: first\nsecond\r\nthird"}});
    // Each line-break character turns into one space, so "\r\n" leaves two. The reply read back
    // holds this flattened text and not the original reason.
    EXPECT_EQ(line, "error rank 2: first second  third");
    const auto back = ParseReply(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<Failure>(*back).reason, "rank 2: first second  third");
}

TEST(SolverProtocol, MalformedRepliesAreRefused) {
    // A solved line carries eight fields after its word, and a ready line a count followed by
    // exactly that many ids. The bare "error" is refused although Failure{""} above must read
    // back, so an empty reason still has to be written with the space after the word.
    for (const char* line : {
             "",
             "solved 0 1 0 0 0 0",        // the six fields of the old zero-load answer
             "solved 0 1 0 0 0 0 0",      // seven: the local residual missing
             "solved 0 1 0 0 0 0 0 0 0",  // one too many
             "solved x 1 0 0 0 0 0 0",
             "solved 1 2 0 0 0 0 0 0",  // converged is 0 or 1
             "solved 1 1 0 1e-13x 0 0 0 0", "solved 1 1 0 0 0 0 0 0x", "solved -1 1 0 0 0 0 0 0",
             "prepared 0.1 0.2 3", "prepared 0.1 0.2 3 9 amg extra",
             "ready 2 100",  // fewer process ids than ranks
             "ready 1 100 101", "ready 0", "ready 1 -5", "solving 1 1 0 0 0 0 0 0 0",
             "error",  // no space: not the failure reply
         }) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseReply(line).has_value());
    }
}

TEST(SolverProtocol, CommandsReadBackAndBadOnesAreNamed) {
    // A request may hold two limits or a third value, the first tolerance, and both forms have to
    // survive. 4.9406564584124654e-324 is the smallest positive double and still counts as lying
    // above 0.
    for (const Command& command :
         {Command{SetupCommand{}}, Command{QuitCommand{}}, Command{SolveRequest{1e-13, 1e-10}},
          Command{SolveRequest{0.30000000000000004, 4.9406564584124654e-324}},
          Command{SolveRequest{1e-4, 1e-2, 1e-4}}}) {
        const std::string line = Format(command);
        SCOPED_TRACE(line);
        const auto back = ParseCommand(line);
        // The text after << is evaluated only when the assertion fails. On success the variant
        // holds no string, and std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Command>(back)) << std::get<std::string>(back);
        EXPECT_TRUE(std::get<Command>(back) == command);
    }
    struct Bad {
        const char* line;
        const char* reason;
    };
    // The reason is matched as a part of the message. A third word that is no number ("x") gives
    // the complaint about the form, while a number out of range (5 or 0) gives the one about the
    // first tolerance. "nan" does read as a number, so the range test must reject a value for
    // which every ordered comparison is false.
    for (const Bad& bad : {
             Bad{"solve", "takes two limits"},
             Bad{"solve 1e-13", "takes two limits"},
             Bad{"solve 1e-13 1e-10 5", "first tolerance of"},
             Bad{"solve 1e-13 1e-10 0", "first tolerance of"},
             Bad{"solve 1e-13 1e-10 1e-4 1e-4", "takes two limits"},
             Bad{"solve 1e-13 1e-10 x", "takes two limits"},
             Bad{"solve a b", "takes two limits"},
             Bad{"solve 0 1e-10", "between 0 and 1"},
             Bad{"solve 1e-13 2", "between 0 and 1"},
             Bad{"solve nan 1e-10", "between 0 and 1"},
             Bad{"solve inf 1e-10", "between 0 and 1"},
             Bad{"setup now", "unknown command"},
             Bad{"launch", "unknown command"},
             Bad{"", "unknown command"},
         }) {
        SCOPED_TRACE(bad.line);
        const auto back = ParseCommand(bad.line);
        ASSERT_TRUE(std::holds_alternative<std::string>(back));
        EXPECT_NE(std::get<std::string>(back).find(bad.reason), std::string::npos)
            << std::get<std::string>(back);
    }
}

}  // namespace
}  // namespace veltrex::solverprotocol
