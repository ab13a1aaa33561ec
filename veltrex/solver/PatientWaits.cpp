// Waits of the ranks that give their core away. Open MPI waits by polling:
// a rank that waits for a slower one keeps its core busy (with
// mpi_yield_when_idle it calls sched_yield in a loop, 19 to 24 % of all
// samples of a loaded machine's solve), which the slower rank or other work
// could use. The waits hypre calls are taken here, through MPI's profiling
// interface (waits, and the reductions of CG's inner products): a short spin first (a message that
// is on its way comes within microseconds), yielding for 2 ms, then sleeps growing to half a
// millisecond. VELTREX_WAITS=spin keeps Open MPI's own waits, for measurements.

#include <mpi.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool Spin() {
    static const bool spin = [] {
        const char* text = std::getenv("VELTREX_WAITS");
        return text && std::strcmp(text, "spin") == 0;
    }();
    return spin;
}

// Calls test until it reports done (or an error), growing the pauses.
template <typename Test>
int WaitPatiently(Test test) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        int done = 0;
        const int code = test(done);
        if (code != MPI_SUCCESS || done) return code;
        const auto waited = Clock::now() - start;
        if (waited < std::chrono::microseconds(50)) continue;
        if (waited < std::chrono::milliseconds(2)) {
            sched_yield();
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(500));
        }
    }
}

}  // namespace

extern "C" {

int MPI_Wait(MPI_Request* request, MPI_Status* status) {
    if (Spin()) return PMPI_Wait(request, status);
    return WaitPatiently([&](int& done) { return PMPI_Test(request, &done, status); });
}

int MPI_Waitall(int count, MPI_Request requests[], MPI_Status statuses[]) {
    if (Spin()) return PMPI_Waitall(count, requests, statuses);
    return WaitPatiently([&](int& done) { return PMPI_Testall(count, requests, &done, statuses); });
}

// CG's inner products wait for every rank: the same wait, on the
// non-blocking reduction.
int MPI_Allreduce(const void* send, void* receive, int count, MPI_Datatype type, MPI_Op op,
                  MPI_Comm comm) {
    if (Spin()) return PMPI_Allreduce(send, receive, count, type, op, comm);
    MPI_Request request;
    const int code = PMPI_Iallreduce(send, receive, count, type, op, comm, &request);
    if (code != MPI_SUCCESS) return code;
    return WaitPatiently([&](int& done) { return PMPI_Test(&request, &done, MPI_STATUS_IGNORE); });
}

}  // extern "C"
