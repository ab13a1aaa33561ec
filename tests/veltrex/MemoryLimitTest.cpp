// Running out of memory under an address-space limit (`ulimit -v`): in either
// step it is error 1901 "not enough memory", never a wrong number or another
// error's text, and the process goes on to end normally. Each case runs in a
// child process, since the limit holds for the rest of its life.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/veltrex/StandInFixture.h"
#include "veltrex/Problem.h"

namespace veltrex::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Limits the address space to what the process maps now and room more.
bool LimitAddressSpace(double room) {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    if (!(statm >> pages)) return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur =
        static_cast<rlim_t>(pages * static_cast<double>(::sysconf(_SC_PAGESIZE)) + room);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

class MemoryLimit : public StandInTest {
  protected:
    // Runs the steps in a child under the limit (set before the given step)
    // and gives "number description" of what the step raised.
    std::string RunLimited(bool beforeFirstStep, double room) {
        int pipe[2];
        EXPECT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            // On one core the steps start no helper threads, whose stacks
            // would take the room under the limit at times of their own and
            // make the outcome depend on timing.
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(::sched_getcpu() >= 0 ? ::sched_getcpu() : 0, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            // A threaded OpenBLAS starts its threads again in a child at its
            // first call, and ends the process when it cannot: they are
            // started here, before the limit.
            if (void* setThreads = ::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))
                reinterpret_cast<void (*)(int)>(setThreads)(1);
            std::string description;
            int number = ErrorOf(
                [&] {
                    auto problem = Open("big.pbm");
                    if (beforeFirstStep && !LimitAddressSpace(room)) ::_exit(3);
                    problem->RunFirstStep(0);
                    if (!beforeFirstStep && !LimitAddressSpace(room)) ::_exit(3);
                    problem->RunSecondStep();
                    if (!problem->Results())
                        description =
                            std::dynamic_pointer_cast<Problem>(problem)->State().UnsolvableReason();
                },
                &description);
            const std::string text = std::to_string(number) + " " + description;
            (void)!::write(pipe[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipe[1]);
        std::string text;
        char buffer[4096];
        // The child must end by itself; a generous guard against a hang.
        pollfd watch{pipe[0], POLLIN, 0};
        for (;;) {
            if (::poll(&watch, 1, 120'000) <= 0) {
                ::kill(child, SIGKILL);
                text = "the child did not end";
                break;
            }
            const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return text;
    }
};

TEST_F(MemoryLimit, RunningOutInEitherStepIsError1901AndTheProcessEnds) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
    // 1.8 x 10^5 nodes: the model file reads into about 10 MB, the direct
    // factor needs some 300 MB.
    WriteModel("big.mod", PlateShape2x1(100, 100, 6, 3));
    WriteFile("big.pbm",
              "model big.mod\nblock Plate conductivity 1\nedge Left temperature 0\n"
              "edge Right temperature 1\n");
    struct Case {
        const char* name;
        bool beforeFirstStep;
        double room;
    };
    for (const Case& c : {Case{"first step", true, 2e6}, Case{"second step", false, 60e6}}) {
        SCOPED_TRACE(c.name);
        const std::string outcome = RunLimited(c.beforeFirstStep, c.room);
        EXPECT_EQ(outcome.rfind("1901 ", 0), 0u) << c.name << ": " << outcome;
        EXPECT_NE(outcome.find("not enough memory"), std::string::npos)
            << c.name << ": " << outcome;
    }
}

// The fall-back from a multigrid solver that cannot run (its program is
// missing here) looks at the room the limit leaves: the factor does not fit,
// and the refusal says so with both figures.
TEST_F(MemoryLimit, TheFallBackToTheFactorRespectsTheAddressSpaceLimit) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
    WriteModel("big.mod", PlateShape2x1(100, 100, 6, 3));
    WriteFile("big.pbm",
              "model big.mod\nblock Plate conductivity 1\nedge Left temperature 0\n"
              "edge Right temperature 1\n");
    ::setenv("VELTREX_SOLVER", "/nonexistent/veltrex_solver", 1);
    ::setenv("VELTREX_ITERATIVE_FROM", "1", 1);
    // Room for the assembly and the system's hand-over, not for the factor
    // (some 300 MB).
    const std::string outcome = RunLimited(false, 100e6);
    ::unsetenv("VELTREX_SOLVER");
    ::unsetenv("VELTREX_ITERATIVE_FROM");
    EXPECT_EQ(outcome.rfind("0 ", 0), 0u) << outcome;
    for (const char* words : {"could not be prepared", "/nonexistent/veltrex_solver",
                              "the direct solver would need", "GB available"})
        EXPECT_NE(outcome.find(words), std::string::npos) << words << ": " << outcome;
}

}  // namespace
}  // namespace veltrex::testing
