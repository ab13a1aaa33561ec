// How many ranks a multigrid solve gets: a hostfile's slots, the cores that
// other work leaves free, and the rows each rank must have to pay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "veltrex/solver/RankCount.h"

namespace veltrex::solver {
namespace {

// The buffer starts zeroed and the call is told of one byte less than there is, so a name that
// fills it still ends in a null character.
std::string ThisHost() {
    char name[256] = {0};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Checks how slots add up over the lines of a hostfile. A line with slots gives that number,
// capped by max_slots; this machine without slots gives the passed core count; another host
// without slots gives one.
TEST(RankCount, HostfileSlotsAreCounted) {
    struct Case {
        std::string text;
        std::int64_t slots;
        int hosts;
    };
    // Six is no total that the written slot counts add up to, so a result of 6 can only come from
    // this argument.
    const int cores = 6;
    for (const Case& c : {
             // In the second case node1 gives 8 and node2 gives the smaller of 8 and 4, so 12
             // slots on 2 hosts. In the sixth, 3 + 2 = 5: blank lines are skipped and cpus=1
             // changes nothing. In the last, the repeated host also counts as two hosts.
             Case{"localhost slots=4\n", 4, 1},
             Case{"# the cluster\nnode1 slots=8\nnode2 slots=8 max_slots=4  # small one\n", 12, 2},
             Case{"node1\nnode2\n", 2, 2},   // no slots: one each
             Case{"localhost\n", cores, 1},  // this machine: its cores
             Case{ThisHost() + "\n", cores, 1},
             Case{"127.0.0.1 slots=3\n\n   \nnode7 slots=2 cpus=1\n", 5, 2},
             Case{"nodeA slots=2\nnodeA slots=2\n", 4, 2},  // mpiexec adds them up
         }) {
        SCOPED_TRACE(c.text);
        const HostSlots slots = ParseHostfile(c.text, "hosts", cores);
        EXPECT_EQ(slots.error, "");
        EXPECT_EQ(slots.slots, c.slots);
        EXPECT_EQ(slots.hosts, c.hosts);
    }
}

// Each bad text must give an error that holds both the name passed in and the reason, with lines
// counted from 1.
TEST(RankCount, BadHostfilesAreNamedWithTheirLine) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Zero, negative and missing numbers are refused, as is one too large for a 64-bit integer,
    // which must not wrap round to a usable count.
    for (const Case& c : {
             Case{"", "names no host"},
             Case{"# only a comment\n", "names no host"},
             Case{"node1 slots=4\nnode2 slots=x\n", "line 2 gives \"slots=x\""},
             Case{"node1 slots=0\n", "line 1 gives \"slots=0\""},
             Case{"node1 slots=-3\n", "line 1"},
             Case{"node1 slots=99999999999999999999\n", "line 1"},
             Case{"node1 max_slots=\n", "line 1"},
         }) {
        SCOPED_TRACE(c.text);
        const HostSlots slots = ParseHostfile(c.text, "hosts.txt", 4);
        EXPECT_NE(slots.error.find("hosts.txt"), std::string::npos) << slots.error;
        EXPECT_NE(slots.error.find(c.reason), std::string::npos) << slots.error;
        EXPECT_EQ(slots.slots, 0);
    }
    const HostSlots missing = ReadHostfile("/nonexistent/hosts", 4);
    EXPECT_NE(missing.error.find("cannot be read"), std::string::npos) << missing.error;
}

// The free cores are the share of idle time between two readings times the cores, plus the cores
// this process kept busy itself, and at least one.
TEST(RankCount, FreeCoresComeFromTheIdleTime) {
    using Times = FreeCoreSampler::Times;
    struct Case {
        const char* name;
        Times first, second;
        int busyHere, free;
    };
    // Each reading gives idle time, total time and cores. Half busy: 200 of 400 idle on 4 cores
    // gives 2. One of two busy: 100 of 200 idle on 2 cores gives 1, and the core this thread used
    // makes 2. With no time passed there is no share to take, so all 8 count; when the core count
    // changes, the later one, 6, is the answer.
    for (const Case& c : {
             Case{"all idle", {1000, 2000, 4}, {1400, 2400, 4}, 0, 4},
             Case{"half busy", {0, 0, 4}, {200, 400, 4}, 0, 2},
             Case{"all busy", {0, 0, 15}, {0, 1500, 15}, 0, 1},
             Case{"all busy but for this thread", {0, 0, 2}, {0, 200, 2}, 1, 1},
             Case{"one of two busy, this thread", {0, 0, 2}, {100, 200, 2}, 1, 2},
             Case{"no time passed", {5, 10, 8}, {5, 10, 8}, 0, 8},
             Case{"cores changed", {5, 10, 8}, {50, 100, 6}, 0, 6},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FreeCoreSampler::FreeBetween(c.first, c.second, c.busyHere), c.free);
    }
    // The readings of this machine count the cores this process may use.
    const Times now = FreeCoreSampler::Read();
    EXPECT_GE(now.cores, 1);
    EXPECT_GT(now.total, 0u);
    EXPECT_GE(now.running, 1);  // this one
    FreeCoreSampler sampler;
    sampler.Start();
    // Only bounds can be checked here, since the load of the machine that runs the test is not
    // known.
    const FreeCoreSampler::Seen seen = sampler.Look();
    EXPECT_GE(seen.idle, 1);
    EXPECT_LE(seen.idle, now.cores);
    EXPECT_GE(seen.others, 0);
}

// The other tasks are the mean of the two running counts less this process's own, held down to the
// load average and scaled to the cores this process may use.
TEST(RankCount, OtherTasksAreTheRunnableOnesSpreadOverTheMachine) {
    using Times = FreeCoreSampler::Times;
    struct Case {
        const char* name;
        int runningFirst, runningSecond;
        double load;
        int busyHere, cores, machineCores;
        double others;
    };
    // A load that has just ended: the mean of 1 and 3 is 2, less this one gives 1, well below the
    // load of 30. Busy meanwhile: 2 less this one and the busy thread gives 0. Two of fifteen
    // cores: 30 others spread over 15 cores put 30 * 2 / 15 = 4 on these two.
    for (const Case& c : {
             Case{"quiet", 1, 1, 0.2, 0, 15, 15, 0},
             Case{"30 others on the whole machine", 31, 31, 30, 0, 15, 15, 30},
             Case{"a burst above the minute's load", 41, 41, 10, 0, 15, 15, 10},
             Case{"a load that has just ended", 1, 3, 30, 0, 15, 15, 1},
             Case{"this thread busy meanwhile", 2, 2, 1, 1, 15, 15, 0},
             Case{"two of fifteen cores", 31, 31, 30, 0, 2, 15, 4},
         }) {
        SCOPED_TRACE(c.name);
        Times first{0, 0, c.cores, c.runningFirst, c.load};
        Times second{0, 100, c.cores, c.runningSecond, c.load};
        const auto seen = FreeCoreSampler::Between(first, second, c.busyHere, c.machineCores);
        EXPECT_NEAR(seen.others, c.others, 1e-12);
        EXPECT_EQ(seen.cores, c.cores);
    }
}

// The idle cores or half of all cores, whichever is more, set the ranks, and then the rows and the
// given maximum limit them.
TEST(RankCount, RanksAreTheIdleCoresOrHalfOfBusyOnesWhereTheRowsPay) {
    struct Case {
        std::int64_t rows;
        int cores, idle;
        double others;
        int ranks;
    };
    // With 15 cores, half is rounded up to 8: 4 idle cores still give 8 ranks, 10 idle give 10. At
    // 50,000 rows the rows are the limit, so 15 idle cores give only 2 ranks.
    for (const Case& c : {
             Case{1'000, 15, 15, 0, 1},       // too few rows for a second rank
             Case{50'000, 15, 15, 0, 2},      //
             Case{4'000'000, 15, 15, 0, 15},  // a quiet machine: every core
             Case{4'000'000, 3, 3, 0, 3}, Case{4'000'000, 15, 4, 11, 8},  // 11 busy: half the cores
             Case{4'000'000, 15, 10, 5, 10},    // more idle than half: the idle ones
             Case{4'000'000, 15, 1, 25, 8},     // load 25
             Case{4'000'000, 15, 1, 70, 8},     // load 70
             Case{4'000'000, 15, 15, 0.5, 15},  // a stray task is no load
             Case{4'000'000, 4, 1, 6, 2},       //
             Case{4'000'000, 2, 2, 0, 1},       // two quiet cores: one rank pays more
             Case{4'000'000, 2, 1, 4, 1},       // two cores shared with 4 tasks
             Case{100'000'000, 64, 64, 0, 16},  // never more than the most
         }) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.cores) + " cores, " +
                     std::to_string(c.others) + " others");
        FreeCoreSampler::Seen seen;
        seen.cores = c.cores;
        seen.idle = c.idle;
        seen.others = c.others;
        EXPECT_EQ(RanksFor(c.rows, seen, 16), c.ranks);
    }
}

}  // namespace
}  // namespace veltrex::solver
