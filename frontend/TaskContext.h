#pragma once
// Everything a task shares with the window that runs it, in one object that
// the window owns and hands to the task: the connection to the package, the
// status line, the message box and the end of the program, and the window's
// request to stop. The message, the end and the quick way out are
// replaceable, so that tests can record them instead of showing or ending.
//
// A task runs on the task thread (TaskThread.h) while the window thread goes
// on with its events; the stop request, the message and the status line may
// be used from either thread, the rest only by the task while it runs.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "frontend/FolderLock.h"
#include "frontend/SolverState.h"
#include "frontend/StatusLine.h"
#include "frontend/TaskTexts.h"

namespace fieldtab {

// Thrown inside a task when the window has asked it to stop; the task ends
// there, quietly, without writing anything further.
class TaskStopped : public std::exception {
  public:
    const char* what() const noexcept override { return "the task was stopped"; }
};

// Lets pending window events be handled (paints, clicks, the window's close).
// On the task thread it does nothing: the window thread handles them itself.
void ProcessPendingEvents();

using MessageFunction = std::function<void(const QString& text)>;
// The same with the details that the box keeps below its text (empty for none).
using DetailedMessageFunction = std::function<void(const QString& text, const QString& details)>;
using EndFunction = std::function<void(int status)>;
using LeaveFunction = std::function<void(int status)>;

class TaskContext {
  public:
    TaskContext() = default;
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    // The connection to the package.
    Module1::SolverState& Solver() { return solver_; }
    const Module1::SolverState& Solver() const { return solver_; }
    // The status line the window shows.
    StatusLine& Status() { return status_; }
    // Held on the problem folder while a task runs there.
    FolderLock& ProblemFolderLock() { return folderLock_; }

    // Shows a modal message with an OK button under kProgramTitle and
    // returns when the user has closed it; from the task thread the message
    // is shown by the window thread while the task waits. Without a message
    // function (the window installs the real box) messages go to standard error.
    // Details (the package's reason of a refusal) go into the box's details
    // and onto standard error. A program that is being ended (its window
    // closed, a stop signal caught) shows no box: the text goes to standard error.
    void ShowMessage(const QString& text, const QString& details = QString());
    // Installs a message function (an empty one restores the default); gives the one before.
    MessageFunction SetMessageFunction(MessageFunction function);
    // One that also gets the details; where installed, it is used instead.
    DetailedMessageFunction SetDetailedMessageFunction(DetailedMessageFunction function);

    // Ends the program with an exit status once the current handler has
    // returned (by default: leave the event loop with that status).
    void EndProgram(int status);
    EndFunction SetEndFunction(EndFunction function);

    // The window asks a running task to stop; the task looks at its next
    // stop point. When the task is waiting in the package meanwhile (inside
    // WaitForPackage), nothing of it is being written, so the program is left
    // at once through the leave function, with leaveStatus as the exit
    // status. Gives whether it was left.
    bool RequestStop(int leaveStatus = 0);
    bool StopRequested() const { return stopRequested_; }
    void ClearStopRequest() { stopRequested_ = false; }
    // Throws TaskStopped when the window has asked the task to stop.
    void ThrowIfStopped() const;

    // The quick way out while the task waits in the package: empties the
    // file named by EmptyOnLeave and ends the process at once, without
    // waiting for the package to answer. Replaceable for tests (it then just returns).
    LeaveFunction SetLeaveFunction(LeaveFunction function);
    // A file that the task leaves empty when it does not complete (the node
    // file); an empty path names none. The path is the system's bytes (a
    // folder name need not be valid UTF-8).
    void EmptyOnLeave(const QByteArray& path);
    // Empties that file, when it exists.
    void EmptyTheLeftFile();

    // Runs an action that puts a result in place, unless the window has
    // asked the task to stop (then TaskStopped). A stop request waits for
    // it, so a close either comes before the file is replaced or after it is
    // complete.
    void CommitUnlessStopped(const std::function<void()>& commit);

    // Runs a call into the package during which the window may leave the
    // program (nothing of the task is being written meanwhile). With a text,
    // the status line shows what the task waits for. The task ends with
    // TaskStopped when the window asks it to stop before or during the call.
    template <class Call>
    decltype(auto) WaitForPackage(const QString& text, Call&& call) {
        PackageWait wait(*this);
        if (!text.isEmpty()) status_.Set(text);
        if constexpr (std::is_void_v<decltype(call())>) {
            std::forward<Call>(call)();
            wait.End();
        } else {
            auto answer = std::forward<Call>(call)();
            wait.End();
            return answer;
        }
    }
    template <class Call>
    decltype(auto) WaitForPackage(Call&& call) {
        return WaitForPackage(QString(), std::forward<Call>(call));
    }

  private:
    // Marks the task as waiting in the package; the destructor ends the mark.
    class PackageWait {
      public:
        explicit PackageWait(TaskContext& context);  // TaskStopped when a stop is asked for
        ~PackageWait();
        PackageWait(const PackageWait&) = delete;
        PackageWait& operator=(const PackageWait&) = delete;
        // Ends the mark; throws TaskStopped when the stop was asked meanwhile.
        void End();

      private:
        TaskContext& context_;
        bool waiting_ = true;
    };

    Module1::SolverState solver_;
    StatusLine status_;
    FolderLock folderLock_;
    MessageFunction message_;
    DetailedMessageFunction detailedMessage_;
    EndFunction end_;
    LeaveFunction leave_;

    // The stop request and the mark of a task waiting in the package change
    // together under this lock, so that the window never leaves the program
    // just as the task goes on to write.
    std::mutex stopLock_;
    std::atomic<bool> stopRequested_{false};
    bool waitingInPackage_ = false;  // under stopLock_
    QByteArray fileToEmpty_;         // under stopLock_
};

}  // namespace fieldtab
