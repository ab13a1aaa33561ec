#include "frontend/TaskControl.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "frontend/StatusLine.h"

namespace fieldtab {

namespace {

MessageFunction& CurrentMessageFunction() {
    static MessageFunction function;
    return function;
}

EndFunction& CurrentEndFunction() {
    static EndFunction function;
    return function;
}

LeaveFunction& CurrentLeaveFunction() {
    static LeaveFunction function;
    return function;
}

bool OnWindowThread() {
    QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

// The stop request and the mark of a task waiting in the package change
// together under this lock, so that the window never leaves the program just
// as the task goes on to write.
std::mutex stopLock;
std::atomic<bool> stopRequested{false};
bool waitingInPackage = false;  // under stopLock
QByteArray fileToEmpty;         // under stopLock

void EmptyFile(const QByteArray& path) {
    // A missing file stays missing: truncate creates none.
    if (!path.isEmpty()) (void)::truncate(path.constData(), 0);
}

// Called with stopLock held.
void DefaultLeave(int status) {
    EmptyFile(fileToEmpty);
    std::fflush(nullptr);
    // The package's call is not waited for; the task writes nothing now.
    std::_Exit(status);
}

}  // namespace

void ShowMessage(const QString& text) {
    if (!OnWindowThread()) {
        // The window thread shows it; the task waits for the user's answer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&text] { ShowMessage(text); },
            Qt::BlockingQueuedConnection);
        return;
    }
    if (const MessageFunction& function = CurrentMessageFunction()) {
        function(text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", kProgramTitle, text.toUtf8().constData());
}

MessageFunction SetMessageFunction(MessageFunction function) {
    MessageFunction before = std::move(CurrentMessageFunction());
    CurrentMessageFunction() = std::move(function);
    return before;
}

void EndProgram(int status) {
    if (const EndFunction& function = CurrentEndFunction()) {
        function(status);
        return;
    }
    QCoreApplication::exit(status);
}

EndFunction SetEndFunction(EndFunction function) {
    EndFunction before = std::move(CurrentEndFunction());
    CurrentEndFunction() = std::move(function);
    return before;
}

void ProcessPendingEvents() {
    if (QCoreApplication::instance() && OnWindowThread()) QCoreApplication::processEvents();
}

bool RequestStop() {
    std::lock_guard<std::mutex> lock(stopLock);
    stopRequested = true;
    if (!waitingInPackage) return false;
    // Still under the lock: the task cannot leave the package's call and
    // start writing while the program ends.
    if (const LeaveFunction& function = CurrentLeaveFunction())
        function(0);
    else
        DefaultLeave(0);
    return true;
}

bool StopRequested() { return stopRequested; }

void ClearStopRequest() { stopRequested = false; }

void ThrowIfStopped() {
    if (stopRequested) throw TaskStopped();
}

LeaveFunction SetLeaveFunction(LeaveFunction function) {
    LeaveFunction before = std::move(CurrentLeaveFunction());
    CurrentLeaveFunction() = std::move(function);
    return before;
}

void EmptyOnLeave(const QByteArray& path) {
    std::lock_guard<std::mutex> lock(stopLock);
    fileToEmpty = path;
}

void EmptyTheLeftFile() {
    QByteArray path;
    {
        std::lock_guard<std::mutex> lock(stopLock);
        path = fileToEmpty;
    }
    EmptyFile(path);
}

void CommitUnlessStopped(const std::function<void()>& commit) {
    std::lock_guard<std::mutex> lock(stopLock);
    if (stopRequested) throw TaskStopped();
    commit();
}

namespace detail {

PackageWait::PackageWait() {
    std::lock_guard<std::mutex> lock(stopLock);
    if (stopRequested) throw TaskStopped();
    waitingInPackage = true;
}

PackageWait::~PackageWait() {
    if (!waiting_) return;
    std::lock_guard<std::mutex> lock(stopLock);
    waitingInPackage = false;
}

void PackageWait::End() {
    std::lock_guard<std::mutex> lock(stopLock);
    waitingInPackage = false;
    waiting_ = false;
    if (stopRequested) throw TaskStopped();
}

void ShowWaitText(const QString& text) { StatusLine::Instance().Set(text); }

}  // namespace detail

}  // namespace fieldtab
