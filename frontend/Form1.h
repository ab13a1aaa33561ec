#pragma once
// The program's one window: the instruction, the task buttons and the
// status line. The window owns the task context and hands it to each task
// it runs; the buttons and their tasks come from one table (Form1.cpp).

#include <QEventLoopLocker>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/Automation.h"

namespace fieldtab {
class TaskContext;
class TaskThread;
}  // namespace fieldtab

class Form1 : public QWidget {
    Q_OBJECT

    // Made first: the buttons come before the labels in the stored order.
    std::vector<QPushButton*> taskButtons_;

  public:
    // applicationClass: the registered class of the package's application.
    explicit Form1(std::string applicationClass = automation::kApplicationClass,
                   QWidget* parent = nullptr);
    ~Form1() override;

    QPushButton* const Command2;  // "К пункту 3.1": the grid task
    QPushButton* const Command1;  // "К пункту 3.2": the node task
    QLabel* const Label2;         // the instruction
    QLabel* const Label1;         // the status line

    // Ends the program as a signal asks: like closing the window, with any
    // message box closed first; a running task stops at its next stop point
    // (writing no result), and a task that waits in the package is left at
    // once with the exit status 128 + signal.
    void EndForSignal(int signal);

    // Whether a task is running (a click then is ignored).
    bool TaskRunning() const { return phase_ == Phase::kRunning; }
    // The thread on which the tasks, and with them all calls into the package, run.
    const fieldtab::TaskThread& Tasks() const { return *taskThread_; }
    // What the tasks share with the window: the connection, the status line,
    // the message box, the end of the program and the stop request.
    fieldtab::TaskContext& Context() { return *context_; }
    // The task buttons in the window's stored order.
    const std::vector<QPushButton*>& TaskButtons() const { return taskButtons_; }

  Q_SIGNALS:
    // A task has ended and the window has done what follows it (the status
    // line, a report, the end of the program or the buttons enabled again).
    void TaskEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter and the keypad's Enter click the button that has the focus.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct TaskButton;
    // The task buttons: name, text, place, tab position and task.
    static const std::vector<TaskButton>& TaskTable();
    std::vector<QPushButton*> MakeTaskButtons();
    QPushButton* TaskButtonNamed(const char* name) const;
    void PlaceControls();
    // Starts the task of a row of the table: a click during another task,
    // or after the program has been told to end, does nothing. Returns at
    // once; the task's end comes back as FinishTask.
    void StartTask(std::size_t row);
    // On the task thread: the opening every task shares (connect, take the
    // folder, adjust, solve), then the row's tabulation. Gives whether the
    // task completed.
    bool RunTaskBody(const TaskButton& task);
    // On the window's thread, after the task: an error ends the program
    // after its report, a stop ends it quietly, else the buttons come back.
    void FinishTask(std::exception_ptr failure, bool completed);
    void ConnectSolver();
    // Takes the problem folder for this task; when another Fieldtab runs a
    // task there, says so and gives false: the task then touches nothing.
    bool TakeProblemFolder();
    void ConnectToPackage();
    // The status line as the task last set it; the text comes to the label
    // through the window's own event queue, whichever thread set it.
    void PostStatus(const QString& text);
    void ShowStatus();
    void EnableButtons(bool enabled);

    std::string applicationClass_;
    // The package's application object, from the first connection to the end of the run.
    std::shared_ptr<automation::SolverApplication> application_;
    // Idle, a task running, or the program told to end (no task starts then).
    enum class Phase { kIdle, kRunning, kEnding };
    Phase phase_ = Phase::kIdle;
    // Held while a task runs: a window closed meanwhile ends the event loop
    // only once the task has ended and cleaned up.
    std::optional<QEventLoopLocker> keepLoop_;
    int leaveStatus_ = 0;  // of a program left at once from inside the package
    QPointer<QWidget> focusBeforeTask_;
    std::unique_ptr<fieldtab::TaskContext> context_;
    std::unique_ptr<fieldtab::TaskThread> taskThread_;

    std::mutex statusLock_;
    QString statusText_;                     // under statusLock_
    std::atomic<bool> statusPosted_{false};  // a ShowStatus is on its way
};
