/*
 * Handles two separate groups of signals. For a stop signal the handler only sends its number into
 * a socket pair; a notifier on the other end then calls Read from the event loop, where the
 * callback is free to do ordinary work. For a fault the handler empties the published file and
 * hands the signal to the action that was there before. The stop handler's state is file-level, so
 * only one StopSignals may exist at a time.
 */
#include "frontend/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace fieldtab {

namespace {

int writeEnd = -1;  // of the one watcher; read by the handler only
volatile sig_atomic_t caught = 0;
struct Saved {
    int signal;
    struct sigaction before;
};
std::vector<Saved> saved;

extern "C" void WriteSignal(int signal) {
    const int savedErrno = errno;
    if (caught == 0) caught = signal;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full socket drops the signal: one is enough to end the program.
    (void)::send(writeEnd, &number, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    // The interrupted code may be about to look at errno, which send can change.
    errno = savedErrno;
}

// The file to empty on a fault: two buffers, the one published is never
// written, so the handler always reads a whole path.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
char faultFile[2][PATH_MAX + 1];
std::atomic<int> publishedFaultFile{-1};
std::mutex faultFileLock;
struct sigaction beforeFault[NSIG];

extern "C" void EmptyFileAndPassOn(int signal, siginfo_t* info, void* context) {
    const int index = publishedFaultFile.load();
    if (index >= 0) (void)::truncate(faultFile[index], 0);
    const struct sigaction& before = beforeFault[signal];
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
    } else {
        // An earlier SIG_IGN is treated like the default here: the signal is raised again with
        // SIG_DFL and not ignored.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(signal, &standard, nullptr);
        ::raise(signal);  // delivered with its default action once the handler returns
    }
}

}  // namespace

void EmptyFileOnFaults() {
    static std::atomic<bool> installed{false};
    // Lets one caller through. A second installation would save this handler as the earlier one,
    // and on a fault it would call itself without end.
    if (installed.exchange(true)) return;
    for (int signal : kFaultSignals) {
        struct sigaction handler {};
        handler.sa_sigaction = EmptyFileAndPassOn;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_SIGINFO | SA_NODEFER;
        ::sigaction(signal, &handler, &beforeFault[signal]);
    }
}

void SetFileToEmptyOnFault(const QByteArray& path) {
    std::lock_guard<std::mutex> guard(faultFileLock);
    // An embedded zero would cut the path short and name another file. A path of exactly PATH_MAX
    // bytes still fits, since each buffer has one byte more for the terminator.
    if (path.isEmpty() || path.size() > PATH_MAX || path.contains('\0')) {
        publishedFaultFile = -1;
        return;
    }
    // With 0 published the path goes into buffer 1, with 1 or -1 into buffer 0; the index is
    // stored only after the terminator is in place.
    const int next = publishedFaultFile.load() == 0 ? 1 : 0;
    std::memcpy(faultFile[next], path.constData(), static_cast<std::size_t>(path.size()));
    faultFile[next][path.size()] = '\0';
    publishedFaultFile = next;
}

const std::vector<int>& StopSignals::Watched() {
    static const std::vector<int> signals = [] {
        std::vector<int> list = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGTERM,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) list.push_back(signal);
        return list;
    }();
    return signals;
}

bool StopSignals::Stops(int signal) {
    const std::vector<int>& list = Watched();
    return std::find(list.begin(), list.end(), signal) != list.end();
}

int StopSignals::Caught() { return caught; }

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends_) != 0) return;
    // Set before any handler is installed, because a signal may arrive right after that.
    writeEnd = ends_[0];
    caught = 0;
    notifier_ = std::make_unique<QSocketNotifier>(ends_[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
    for (int signal : Watched()) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;  // as under nohup
        struct sigaction handler {};
        handler.sa_handler = WriteSignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        Saved entry{signal, {}};
        if (::sigaction(signal, &handler, &entry.before) == 0) saved.push_back(entry);
    }
}

StopSignals::~StopSignals() {
    // The earlier actions come back first, so a signal arriving later does not write to a socket
    // closed below; the notifier likewise goes before its descriptor.
    for (const Saved& entry : saved) ::sigaction(entry.signal, &entry.before, nullptr);
    saved.clear();
    notifier_.reset();
    writeEnd = -1;
    caught = 0;
    for (int end : ends_)
        if (end >= 0) ::close(end);
}

void StopSignals::Read() {
    unsigned char number = 0;
    // The socket does not block, so read fails once it is empty and the loop ends; signals
    // gathered since the last call each get their own callback.
    while (::read(ends_[1], &number, 1) == 1) {
        received_ = number;
        if (onSignal_) onSignal_(number);
    }
}

}  // namespace fieldtab
