#pragma once
// SIGTERM, SIGINT and SIGHUP end Fieldtab cleanly: the handler only writes
// the signal's number into a socket pair, and the event loop of the thread
// that made the watcher reads it and calls back there, where anything may be
// done (Qt's way of calling Qt from a Unix signal handler).

#include <functional>
#include <memory>

class QSocketNotifier;

namespace fieldtab {

class StopSignals {
  public:
    // Watches the three signals (one that the process ignores stays
    // ignored); onSignal gets the signal's number in the event loop. One
    // watcher at a time.
    explicit StopSignals(std::function<void(int signal)> onSignal);
    // Puts the earlier handlers back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The last signal received; 0 for none.
    int Received() const { return received_; }

  private:
    void Read();

    std::function<void(int)> onSignal_;
    int ends_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

}  // namespace fieldtab
