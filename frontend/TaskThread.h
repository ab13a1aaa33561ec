#pragma once
// The thread on which the tasks run. The window's thread goes on processing
// its events meanwhile (paints, moves, the window manager's checks that the
// program is alive), so long calls into the package never freeze the window.
// Every call into the package is made on this one thread, one after another:
// the window's thread makes none, and the package object is never used from
// two threads at once.
//
// A task is started and the call returns at once; its end comes back to the
// window's thread as a queued call, as a worker object's finished signal
// does in Qt's examples.

#include <QObject>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace fieldtab {

class TaskThread {
  public:
    TaskThread();
    // Ends the thread; waits for a task that is still running.
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    using EndFunction = std::function<void(std::exception_ptr failure)>;
    // Starts work on the task thread and returns. When it has ended, onEnd
    // gets what it threw (none when it returned), through the event queue of
    // receiver's thread; not at all when receiver is gone by then. One task
    // at a time: false, and nothing started, while one runs.
    bool Start(std::function<void()> work, QObject* receiver, EndFunction onEnd);
    // Whether a started task has not ended yet.
    bool Busy() const;

    // The thread the tasks run on.
    QThread* Thread() const { return thread_.get(); }

  private:
    void Loop();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::function<void()> work_;  // under lock_
    QPointer<QObject> receiver_;  // under lock_
    EndFunction onEnd_;           // under lock_
    bool busy_ = false;           // under lock_
    bool ending_ = false;         // under lock_
    std::unique_ptr<QThread> thread_;
};

}  // namespace fieldtab
