#include "frontend/Form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QThread>
#include <algorithm>

#include "frontend/AppIcon.h"
#include "frontend/Module1.h"
#include "frontend/StopSignals.h"
#include "frontend/SystemPath.h"
#include "frontend/TaskContext.h"
#include "frontend/TaskError.h"
#include "frontend/TaskThread.h"

namespace {

// The layout is kept in twips, 1/1440 inch.
int TwipsToPixels(int twips, int dotsPerInch) {
    return static_cast<int>(static_cast<long long>(twips) * dotsPerInch / 1440.0 + 0.5);
}

QFont LabelFont(const QString& family, double points, bool italic) {
    QFont font(family);
    // Where the face is not installed, the system's sans-serif stands in.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(true);
    font.setItalic(italic);
    return font;
}

// Draws a focused button with its focus frame however it got the focus. The
// platform's style shows the frame only after the first key that moved the
// focus, but this window is worked from the keyboard at once: Space and Enter
// click the focused button, so it must be seen which one that is.
class FocusShowingStyle : public QProxyStyle {
  public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element == CE_PushButton && button && (button->state & State_HasFocus)) {
            QStyleOptionButton shown = *button;
            shown.state |= State_KeyboardFocusChange;
            QProxyStyle::drawControl(element, &shown, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

const QString kInstruction =
    QStringLiteral("Перед началом работы запустите Veltrex 5.1 и откройте задачу 'teplo.pbm'.");

}  // namespace

namespace {

// The tabulations, each the part of its task after the solve; each gives
// whether the task completed.
bool GridTabulation(fieldtab::TaskContext& context) {
    context.Status().Set(fieldtab::kGridText);
    Module1::TabulateGrid(context, Module1::kGridFileName, 0.2, 0.1, 0, 2, 0, 1);
    return true;
}

bool NodeTabulation(fieldtab::TaskContext& context) {
    context.Status().Set(fieldtab::kConverterText);
    if (!Module1::TabulateNodes(context, Module1::kNodeFileName, Module1::kNodeResultFileName)) {
        context.Status().Set(QString());
        return false;
    }
    return true;
}

}  // namespace

// One task button: its control's name, its text, its place in twips (left,
// top, width, height), its place in the Tab order, and its task: where the
// status line is cleared (before the adjustment or after it), the file it
// leaves empty when it does not complete (none: empty), and its tabulation.
struct Form1::TaskButton {
    const char* name;
    QString text;
    QRect twips;
    int tabPosition;
    bool clearStatusBeforeAdjust;
    QString fileEmptiedOnLeave;
    bool (*tabulate)(fieldtab::TaskContext& context);
};

const std::vector<Form1::TaskButton>& Form1::TaskTable() {
    // In the window's stored order.
    static const std::vector<TaskButton> table = {
        {"Command2", QStringLiteral("К пункту 3.1"), QRect(120, 840, 2175, 735), 2, true, QString(),
         &GridTabulation},
        {"Command1", QStringLiteral("К пункту 3.2"), QRect(2400, 840, 2175, 735), 0, false,
         Module1::kNodeFileName, &NodeTabulation},
    };
    return table;
}

std::vector<QPushButton*> Form1::MakeTaskButtons() {
    std::vector<QPushButton*> buttons;
    for (const TaskButton& row : TaskTable()) {
        auto* button = new QPushButton(row.text, this);
        button->setObjectName(QString::fromLatin1(row.name));
        buttons.push_back(button);
    }
    return buttons;
}

QPushButton* Form1::TaskButtonNamed(const char* name) const {
    for (QPushButton* button : taskButtons_)
        if (button->objectName() == QLatin1String(name)) return button;
    return nullptr;
}

Form1::Form1(std::string applicationClass, QWidget* parent)
    : QWidget(parent),
      // Created in the window's stored order.
      taskButtons_(MakeTaskButtons()),
      Command2(TaskButtonNamed("Command2")),
      Command1(TaskButtonNamed("Command1")),
      Label2(new QLabel(kInstruction, this)),
      Label1(new QLabel(this)),
      applicationClass_(std::move(applicationClass)),
      context_(std::make_unique<fieldtab::TaskContext>()),
      taskThread_(std::make_unique<fieldtab::TaskThread>()) {
    setObjectName(QStringLiteral("Form1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label1->setObjectName(QStringLiteral("Label1"));
    setWindowTitle(QStringLiteral("К статье"));
    setWindowIcon(fieldtab::AppIcon());

    for (QPushButton* button : taskButtons_) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
    }
    for (QLabel* label : {Label1, Label2}) {
        label->setFocusPolicy(Qt::NoFocus);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
    }
    Label2->setWordWrap(true);
    Label2->setFont(LabelFont(QStringLiteral("MS Sans Serif"), 8.25, false));
    Label1->setFont(LabelFont(QStringLiteral("Arial"), 18, true));
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    Label1->setPalette(palette);
    PlaceControls();

    // The Tab key goes through the buttons by their tab positions; the first
    // holds the focus when the window is first shown.
    std::vector<std::size_t> byTab(taskButtons_.size());
    for (std::size_t i = 0; i < byTab.size(); ++i) byTab[i] = i;
    std::sort(byTab.begin(), byTab.end(), [](std::size_t a, std::size_t b) {
        return TaskTable()[a].tabPosition < TaskTable()[b].tabPosition;
    });
    for (std::size_t i = 1; i < byTab.size(); ++i)
        setTabOrder(taskButtons_[byTab[i - 1]], taskButtons_[byTab[i]]);
    if (!byTab.empty()) taskButtons_[byTab.front()]->setFocus(Qt::OtherFocusReason);
    // Made after the controls, so that it goes after them.
    auto* focusStyle = new FocusShowingStyle;
    focusStyle->setParent(this);
    for (std::size_t i = 0; i < taskButtons_.size(); ++i) {
        taskButtons_[i]->setStyle(focusStyle);
        connect(taskButtons_[i], &QPushButton::clicked, this, [this, i] { StartTask(i); });
    }
    context_->Status().Watch([this](const QString& text) { PostStatus(text); });
    Label1->setText(context_->Status().Text());
}

Form1::~Form1() {
    context_->Status().Watch({});
    // A task still running (the event loop left under it) stops at its next
    // stop point; the program is not left from here.
    if (TaskRunning()) {
        context_->SetLeaveFunction([](int) {});
        context_->RequestStop();
    }
    taskThread_.reset();  // before the controls and the context go
}

void Form1::PostStatus(const QString& text) {
    {
        std::lock_guard<std::mutex> lock(statusLock_);
        statusText_ = text;
    }
    if (QThread::currentThread() == thread()) {
        ShowStatus();
        return;
    }
    // One update on its way at a time: the node task sets the text at every
    // node, and the label only needs the latest.
    if (!statusPosted_.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { ShowStatus(); }, Qt::QueuedConnection);
}

void Form1::ShowStatus() {
    statusPosted_ = false;
    QString text;
    {
        std::lock_guard<std::mutex> lock(statusLock_);
        text = statusText_;
    }
    if (Label1->text() != text) Label1->setText(text);
}

void Form1::EnableButtons(bool enabled) {
    for (QPushButton* button : taskButtons_) button->setEnabled(enabled);
}

void Form1::keyPressEvent(QKeyEvent* event) {
    // A button leaves Enter to its window when it is not a default button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focused = focusWidget();
    const bool onTaskButton =
        std::find(taskButtons_.begin(), taskButtons_.end(), focused) != taskButtons_.end();
    if (enter && onTaskButton) {
        // A held key repeats its press: that is no new click.
        if (!event->isAutoRepeat() && focused->isEnabled())
            static_cast<QPushButton*>(focused)->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form1::PlaceControls() {
    const int dpiX = logicalDpiX(), dpiY = logicalDpiY();
    auto place = [&](QWidget* control, int left, int top, int width, int height) {
        control->setGeometry(TwipsToPixels(left, dpiX), TwipsToPixels(top, dpiY),
                             TwipsToPixels(width, dpiX), TwipsToPixels(height, dpiY));
    };
    setFixedSize(TwipsToPixels(4830, dpiX), TwipsToPixels(2535, dpiY));
    for (std::size_t i = 0; i < taskButtons_.size(); ++i) {
        const QRect& twips = TaskTable()[i].twips;
        place(taskButtons_[i], twips.x(), twips.y(), twips.width(), twips.height());
    }
    place(Label2, 120, 120, 4575, 495);
    place(Label1, 120, 1800, 4455, 495);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Never refused. A task that waits in the package is left at once (the
    // program ends inside RequestStop); one that runs the converter or writes
    // its file stops at its next stop point, and the program ends after it.
    if (TaskRunning()) context_->RequestStop(leaveStatus_);
    event->accept();
}

void Form1::EndForSignal(int signal) {
    leaveStatus_ = 128 + signal;
    close();  // the stop request comes before any box is answered
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == this || !modal->close()) break;
    }
}

void Form1::StartTask(std::size_t row) {
    if (phase_ != Phase::kIdle) return;
    phase_ = Phase::kRunning;
    context_->ClearStopRequest();
    context_->EmptyOnLeave(QByteArray());
    // Nothing is clicked while the task runs; the focus comes back afterwards.
    focusBeforeTask_ = focusWidget();
    EnableButtons(false);
    keepLoop_.emplace();
    const TaskButton& task = TaskTable()[row];
    auto completed = std::make_shared<bool>(false);
    taskThread_->Start(
        [this, &task, completed] { *completed = RunTaskBody(task); }, this,
        [this, completed](std::exception_ptr failure) { FinishTask(failure, *completed); });
}

// Every task opens alike: the connection, the folder, the adjustment and the
// solve; then its own tabulation.
bool Form1::RunTaskBody(const TaskButton& task) {
    fieldtab::TaskContext& context = *context_;
    fieldtab::StatusLine& status = context.Status();
    ConnectSolver();
    if (!TakeProblemFolder()) return false;
    if (!task.fileEmptiedOnLeave.isEmpty())
        context.EmptyOnLeave(Module1::ProblemFilePath(context.Solver(), task.fileEmptiedOnLeave));
    if (task.clearStatusBeforeAdjust) status.Set(QString());
    Module1::AdjustCorner(context, 0.2);
    if (!task.clearStatusBeforeAdjust) status.Set(QString());
    if (Module1::SolveProblem(context) == 0) {
        status.Set(QString());
        context.ShowMessage(fieldtab::kCannotSolveMessage,
                            QString::fromStdString(context.Solver().unsolvedReason));
        return false;  // with no results there is nothing to tabulate
    }
    if (!task.tabulate(context)) return false;
    // Further reports of the solve (such as its heat balance, onto standard
    // error) have their place here, once the table is written.
    status.Set(fieldtab::kFinishedText);
    return true;
}

void Form1::FinishTask(std::exception_ptr failure, bool completed) {
    ShowStatus();  // the task's last text, should its update still be on its way
    bool failed = false, stopped = false;
    std::int32_t number = 0;
    QString description;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const fieldtab::TaskStopped&) {
        stopped = true;
    } catch (const automation::NumberedError& error) {
        failed = true;
        number = error.Number();
        description = QString::fromStdString(error.Description());
    } catch (const std::exception& error) {
        failed = true;
        number = fieldtab::kErrUnexpected;
        description = fieldtab::kUnexpectedErrorText + QString::fromUtf8(error.what());
    }
    // A node task that did not complete leaves no node file of this run behind.
    if (!completed || failed || stopped) context_->EmptyTheLeftFile();
    context_->EmptyOnLeave(QByteArray());
    // Only now may another Fieldtab start in the folder.
    context_->ProblemFolderLock().Release();
    if (failed) {
        phase_ = Phase::kEnding;
        context_->ShowMessage(fieldtab::kErrorMessage.arg(number).arg(description));
        context_->EndProgram(1);
    } else if (stopped || context_->StopRequested() || fieldtab::StopSignals::Caught() != 0) {
        // The window was closed under the task, or a stop signal came that
        // the event loop has not handled yet.
        phase_ = Phase::kEnding;
        context_->EndProgram(0);
    } else {
        phase_ = Phase::kIdle;
        EnableButtons(true);
        if (focusBeforeTask_) focusBeforeTask_->setFocus(Qt::OtherFocusReason);
    }
    keepLoop_.reset();  // a window closed meanwhile may end the event loop now
    Q_EMIT TaskEnded();
}

bool Form1::TakeProblemFolder() {
    const QByteArray folder = QByteArray::fromStdString(context_->Solver().problemDirectory);
    if (context_->ProblemFolderLock().Take(folder) != fieldtab::FolderLock::kBusy) return true;
    context_->ShowMessage(fieldtab::kFolderBusyMessage.arg(fieldtab::ShownPath(folder)));
    return false;
}

// The calls of the connection may wait in the package (it may read the
// problem and its model); the window may leave the program meanwhile.
void Form1::ConnectSolver() {
    context_->WaitForPackage([this] { ConnectToPackage(); });
}

void Form1::ConnectToPackage() {
    Module1::SolverState& state = context_->Solver();
    if (!application_)
        application_ = automation::QueryInterface<automation::SolverApplication>(
            automation::CreateObject(applicationClass_));
    state.application = application_;
    {
        std::shared_ptr<automation::SolverProblems> problems = state.application->Problems();
        if (!problems)
            throw fieldtab::TaskError(fieldtab::kErrNoObject, "Пакет не вернул список задач");
        automation::ObjectRef item = problems->Item(automation::Variant(std::string("teplo1.pbm")));
        state.problem = automation::QueryInterface<automation::SolverProblem>(item);
    }  // the collection and the returned object are released here
    state.problem->Attach();
    state.model = automation::QueryInterface<automation::SolverModel>(state.problem->GetModel());
    state.problemDirectory = state.problem->Directory();
}
