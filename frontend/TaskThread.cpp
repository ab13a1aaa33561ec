/*
 * Hands one function at a time to a single long-lived thread and posts its outcome to the
 * receiver's event loop. Start stores the work and wakes Loop, which takes it out, runs it without
 * the lock and queues the end call. The destructor sets ending_ and joins the thread.
 */
#include "frontend/TaskThread.h"

namespace fieldtab {

TaskThread::TaskThread() : thread_(QThread::create([this] { Loop(); })) {
    thread_->setObjectName(QStringLiteral("Fieldtab task"));
    thread_->start();
}

TaskThread::~TaskThread() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_->wait();
}

bool TaskThread::Busy() const {
    std::lock_guard<std::mutex> guard(lock_);
    return busy_;
}

bool TaskThread::Start(std::function<void()> work, QObject* receiver, EndFunction onEnd) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (busy_ || ending_) return false;
        work_ = std::move(work);
        receiver_ = receiver;
        onEnd_ = std::move(onEnd);
        busy_ = true;
    }
    wake_.notify_all();
    return true;
}

void TaskThread::Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return ending_ || work_; });
        // Pending work wins over ending_: a task accepted before the destructor ran is still
        // carried out, and the next pass returns.
        if (!work_) return;
        std::function<void()> work = std::move(work_);
        work_ = nullptr;
        guard.unlock();
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        // Cleared before the end call is queued, so onEnd can itself call Start.
        busy_ = false;
        EndFunction onEnd = std::move(onEnd_);
        onEnd_ = nullptr;
        QPointer<QObject> receiver = receiver_;
        if (receiver && onEnd)
            QMetaObject::invokeMethod(
                receiver.data(), [onEnd = std::move(onEnd), failure] { onEnd(failure); },
                Qt::QueuedConnection);
    }
}

}  // namespace fieldtab
