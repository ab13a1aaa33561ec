#pragma once
// The signals that would end Fieldtab and can be caught end it cleanly: the
// handler only notes the signal and writes its number into a socket pair,
// and the event loop of the thread that made the watcher reads it and calls
// back there, where anything may be done (Qt's way of calling Qt from a Unix
// signal handler). The faults of the program itself (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS) are not among them; SIGPIPE and SIGXFSZ
// are ignored by the program, so that a write reports them as errors.

#include <QByteArray>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace fieldtab {

// On a fault of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS, and the same sent by kill), the file named by
// SetFileToEmptyOnFault is emptied before the handler that was there before
// (the removal of a result file's temporary, a sanitizer's report) or the
// default action ends the program; the converter dies with the program by
// its parent-death signal. Install after the other handlers; idempotent.
void EmptyFileOnFaults();
// The file to empty (a path of at most PATH_MAX bytes; an empty one, or a
// longer one, names none). Safe to call from any thread.
void SetFileToEmptyOnFault(const QByteArray& path);

class StopSignals {
  public:
    // The signals watched: SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    // SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the
    // real-time signals.
    static const std::vector<int>& Watched();
    // Whether the signal is one of them.
    static bool Stops(int signal);
    // The first signal a watcher caught, as soon as its handler has run (on
    // any thread, before the event loop has seen it); 0 for none.
    static int Caught();

    // Watches the signals (one that the process ignores stays ignored);
    // onSignal gets the signal's number in the event loop. One watcher at a time.
    explicit StopSignals(std::function<void(int signal)> onSignal);
    // Puts the earlier handlers back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The last signal received in the event loop; 0 for none.
    int Received() const { return received_; }

  private:
    void Read();

    std::function<void(int)> onSignal_;
    int ends_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

}  // namespace fieldtab
