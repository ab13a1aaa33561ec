#pragma once
// The thread on which the tasks run. The window's thread goes on processing
// its events meanwhile (paints, moves, the window manager's checks that the
// program is alive), so long calls into the package never freeze the window.
// Every call into the package is made on this one thread, one after another:
// the window's thread makes none, and the package object is never used from
// two threads at once.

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

    // Runs work on the task thread and returns when it has ended, giving what
    // it threw. Meanwhile the calling thread processes its events.
    std::exception_ptr Run(const std::function<void()>& work);

    // The thread the tasks run on.
    QThread* Thread() const { return thread_.get(); }

  private:
    void Loop();

    std::mutex lock_;
    std::condition_variable wake_;
    const std::function<void()>* work_ = nullptr;  // under lock_
    bool finished_ = false;                        // under lock_
    bool ending_ = false;                          // under lock_
    std::exception_ptr failure_;                   // under lock_
    std::unique_ptr<QThread> thread_;
};

}  // namespace fieldtab
