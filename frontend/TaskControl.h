#pragma once
// What a task needs of the program around it, without depending on widgets:
// the message box, processing pending window events, a request to stop from
// the window, and the end of the program. The message, the end and the quick
// way out are replaceable, so that tests can record them instead of showing
// or ending.
//
// A task runs on the task thread (TaskThread.h) while the window thread goes
// on with its events; everything here may be called from either thread.

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace fieldtab {

// The title of every message box of the program.
inline constexpr const char* kProgramTitle = "Fieldtab";

using MessageFunction = std::function<void(const QString& text)>;
// Shows a modal message with an OK button under kProgramTitle and returns
// when the user has closed it; from the task thread the message is shown by
// the window thread while the task waits. The window installs the real box;
// until then messages go to standard error.
void ShowMessage(const QString& text);
// Installs a message function (an empty one restores the default); returns the one before.
MessageFunction SetMessageFunction(MessageFunction function);

using EndFunction = std::function<void(int status)>;
// Ends the program with an exit status once the current handler has
// returned (by default: leave the event loop with that status).
void EndProgram(int status);
EndFunction SetEndFunction(EndFunction function);

// Lets pending window events be handled (paints, clicks, the window's close).
// On the task thread it does nothing: the window thread handles them itself.
void ProcessPendingEvents();

// Thrown inside a task when the window has asked it to stop; the task ends
// there, quietly, without writing anything further.
class TaskStopped : public std::exception {
  public:
    const char* what() const noexcept override { return "the task was stopped"; }
};

// The window asks a running task to stop; the task looks at its next stop
// point. When the task is waiting in the package meanwhile (inside
// WaitForPackage), nothing of it is being written, so the program is left at
// once through the leave function. Gives whether it was left.
bool RequestStop();
bool StopRequested();
void ClearStopRequest();
// Throws TaskStopped when the window has asked the task to stop.
void ThrowIfStopped();

using LeaveFunction = std::function<void(int status)>;
// The quick way out while the task waits in the package: empties the file
// named by EmptyOnLeave and ends the process at once, without waiting for the
// package to answer. Replaceable for tests (it then just returns).
LeaveFunction SetLeaveFunction(LeaveFunction function);
// A file that the task leaves empty when it does not complete (the node
// file); an empty path names none. The path is the system's bytes (a folder
// name need not be valid UTF-8).
void EmptyOnLeave(const QByteArray& path);
// Empties that file, when it exists (not from a leave function: it takes the
// lock that the leave function is called under).
void EmptyTheLeftFile();

// Runs an action that puts a result in place, unless the window has asked
// the task to stop (then TaskStopped). A close of the window waits for it, so
// a close either comes before the file is replaced or after it is complete.
void CommitUnlessStopped(const std::function<void()>& commit);

namespace detail {
// Marks the task as waiting in the package; the destructor ends the mark.
class PackageWait {
  public:
    PackageWait();  // throws TaskStopped when a stop is already asked for
    ~PackageWait();
    PackageWait(const PackageWait&) = delete;
    PackageWait& operator=(const PackageWait&) = delete;
    // Ends the mark; throws TaskStopped when the stop was asked meanwhile.
    void End();

  private:
    bool waiting_ = true;
};
void ShowWaitText(const QString& text);
}  // namespace detail

// Runs a call into the package during which the window may leave the
// program (nothing of the task is being written meanwhile). With a text, the
// status line shows what the task waits for. The task ends with TaskStopped
// when the window asks it to stop before or during the call.
template <class Call>
decltype(auto) WaitForPackage(const QString& text, Call&& call) {
    detail::PackageWait wait;
    if (!text.isEmpty()) detail::ShowWaitText(text);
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

// What the status line says while the task waits.
inline const QString kReadingModelText = QStringLiteral("Чтение модели…");
inline const QString kSolvingText = QStringLiteral("Решение задачи…");
inline const QString kGridText = QStringLiteral("Расчет таблицы…");
inline const QString kConverterText = QStringLiteral("Чтение сетки…");

}  // namespace fieldtab
