#include "frontend/TaskContext.h"

#include "frontend/StopSignals.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace fieldtab {

namespace {

bool OnWindowThread() {
    QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

void EmptyFile(const QByteArray& path) {
    // A missing file stays missing: truncate creates none.
    if (!path.isEmpty()) (void)::truncate(path.constData(), 0);
}

}  // namespace

void ProcessPendingEvents() {
    if (QCoreApplication::instance() && OnWindowThread()) QCoreApplication::processEvents();
}

void TaskContext::ShowMessage(const QString& text, const QString& details) {
    // A program that is being ended shows no more boxes: nobody would answer
    // one, and a window that is going may no longer take the call.
    const bool ending = stopRequested_ || StopSignals::Caught() != 0;
    if (ending) {
        std::fprintf(stderr, "%s: %s%s%s\n", kProgramTitle, text.toUtf8().constData(),
                     details.isEmpty() ? "" : ": ", details.toUtf8().constData());
        return;
    }
    if (!OnWindowThread()) {
        // The window thread shows it; the task waits for the user's answer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, &text, &details] { ShowMessage(text, details); },
            Qt::BlockingQueuedConnection);
        return;
    }
    if (!details.isEmpty())
        std::fprintf(stderr, "%s: %s: %s\n", kProgramTitle, text.toUtf8().constData(),
                     details.toUtf8().constData());
    if (detailedMessage_) {
        detailedMessage_(text, details);
        return;
    }
    if (message_) {
        message_(text);
        return;
    }
    if (details.isEmpty())
        std::fprintf(stderr, "%s: %s\n", kProgramTitle, text.toUtf8().constData());
}

MessageFunction TaskContext::SetMessageFunction(MessageFunction function) {
    return std::exchange(message_, std::move(function));
}

DetailedMessageFunction TaskContext::SetDetailedMessageFunction(DetailedMessageFunction function) {
    return std::exchange(detailedMessage_, std::move(function));
}

void TaskContext::EndProgram(int status) {
    if (end_) {
        end_(status);
        return;
    }
    QCoreApplication::exit(status);
}

EndFunction TaskContext::SetEndFunction(EndFunction function) {
    return std::exchange(end_, std::move(function));
}

bool TaskContext::RequestStop(int leaveStatus) {
    QByteArray file;
    {
        std::lock_guard<std::mutex> lock(stopLock_);
        stopRequested_ = true;
        if (!waitingInPackage_) return false;
        file = fileToEmpty_;
    }
    // The stop is set: a task that comes back from the package now ends at
    // the end of its wait and writes nothing, so the program may end here
    // without holding the lock.
    if (leave_) {
        leave_(leaveStatus);
        return true;
    }
    EmptyFile(file);
    std::fflush(nullptr);
    // The package's call is not waited for.
    std::_Exit(leaveStatus);
}

void TaskContext::ThrowIfStopped() const {
    if (stopRequested_) throw TaskStopped();
}

LeaveFunction TaskContext::SetLeaveFunction(LeaveFunction function) {
    return std::exchange(leave_, std::move(function));
}

void TaskContext::EmptyOnLeave(const QByteArray& path) {
    std::lock_guard<std::mutex> lock(stopLock_);
    fileToEmpty_ = path;
    SetFileToEmptyOnFault(path);  // also when the program dies of a fault
}

void TaskContext::EmptyTheLeftFile() {
    QByteArray path;
    {
        std::lock_guard<std::mutex> lock(stopLock_);
        path = fileToEmpty_;
    }
    EmptyFile(path);
}

void TaskContext::CommitUnlessStopped(const std::function<void()>& commit) {
    std::lock_guard<std::mutex> lock(stopLock_);
    if (stopRequested_) throw TaskStopped();
    commit();
}

TaskContext::PackageWait::PackageWait(TaskContext& context) : context_(context) {
    std::lock_guard<std::mutex> lock(context_.stopLock_);
    if (context_.stopRequested_) throw TaskStopped();
    context_.waitingInPackage_ = true;
}

TaskContext::PackageWait::~PackageWait() {
    if (!waiting_) return;
    std::lock_guard<std::mutex> lock(context_.stopLock_);
    context_.waitingInPackage_ = false;
}

void TaskContext::PackageWait::End() {
    std::lock_guard<std::mutex> lock(context_.stopLock_);
    context_.waitingInPackage_ = false;
    waiting_ = false;
    if (context_.stopRequested_) throw TaskStopped();
}

}  // namespace fieldtab
