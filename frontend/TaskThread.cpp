#include "frontend/TaskThread.h"

#include <QCoreApplication>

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

void TaskThread::Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return ending_ || work_; });
        if (!work_) return;
        const std::function<void()>* work = work_;
        guard.unlock();
        std::exception_ptr failure;
        try {
            (*work)();
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        work_ = nullptr;
        failure_ = failure;
        finished_ = true;
        wake_.notify_all();
        // Wakes the waiting thread if it sleeps in its event loop.
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [] {}, Qt::QueuedConnection);
    }
}

std::exception_ptr TaskThread::Run(const std::function<void()>& work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        work_ = &work;
        finished_ = false;
        failure_ = nullptr;
    }
    wake_.notify_all();
    auto finished = [this] {
        std::lock_guard<std::mutex> guard(lock_);
        return finished_;
    };
    if (QCoreApplication::instance()) {
        // Events are handled as they come: the task's end is one of them.
        while (!finished())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [this] { return finished_; });
    }
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(failure_, nullptr);
}

}  // namespace fieldtab
