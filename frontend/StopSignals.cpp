#include "frontend/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace fieldtab {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int writeEnd = -1;  // of the one watcher; read by the handler only
struct sigaction before[3];
bool watched[3] = {};

extern "C" void WriteSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full socket drops the signal: one is enough to end the program.
    (void)::send(writeEnd, &number, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends_) != 0) return;
    writeEnd = ends_[0];
    notifier_ = std::make_unique<QSocketNotifier>(ends_[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        ::sigaction(kSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // as under nohup
        struct sigaction handler {};
        handler.sa_handler = WriteSignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        watched[i] = ::sigaction(kSignals[i], &handler, &before[i]) == 0;
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i)
        if (watched[i]) ::sigaction(kSignals[i], &before[i], nullptr);
    for (bool& one : watched) one = false;
    notifier_.reset();
    writeEnd = -1;
    for (int end : ends_)
        if (end >= 0) ::close(end);
}

void StopSignals::Read() {
    unsigned char number = 0;
    while (::read(ends_[1], &number, 1) == 1) {
        received_ = number;
        if (onSignal_) onSignal_(number);
    }
}

}  // namespace fieldtab
