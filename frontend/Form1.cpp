#include "frontend/Form1.h"

#include <QCloseEvent>
#include <QFont>
#include <QPalette>

#include "frontend/AppIcon.h"
#include "frontend/Module1.h"
#include "frontend/StatusLine.h"
#include "frontend/TaskControl.h"
#include "frontend/TaskError.h"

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

const QString kInstruction =
    QStringLiteral("Перед началом работы запустите Veltrex 5.1 и откройте задачу 'teplo.pbm'.");
const QString kFinished = QStringLiteral("Расчет закончен!");
const QString kCannotSolve = QStringLiteral("Задача не может быть решена");

}  // namespace

Form1::Form1(std::string applicationClass, QWidget* parent)
    : QWidget(parent),
      // Created in the window's stored order.
      Command2(new QPushButton(QStringLiteral("К пункту 3.1"), this)),
      Command1(new QPushButton(QStringLiteral("К пункту 3.2"), this)),
      Label2(new QLabel(kInstruction, this)),
      Label1(new QLabel(this)),
      applicationClass_(std::move(applicationClass)) {
    setObjectName(QStringLiteral("Form1"));
    Command2->setObjectName(QStringLiteral("Command2"));
    Command1->setObjectName(QStringLiteral("Command1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label1->setObjectName(QStringLiteral("Label1"));
    setWindowTitle(QStringLiteral("К статье"));
    setWindowIcon(fieldtab::AppIcon());

    for (QPushButton* button : {Command1, Command2}) {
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

    setTabOrder(Command1, Command2);
    Command1->setFocus(Qt::OtherFocusReason);

    connect(Command1, &QPushButton::clicked, this, [this] { RunTask(&Form1::Command1_Click); });
    connect(Command2, &QPushButton::clicked, this, [this] { RunTask(&Form1::Command2_Click); });
    fieldtab::StatusLine::Instance().Watch([this](const QString& text) { Label1->setText(text); });
    Label1->setText(fieldtab::StatusLine::Instance().Text());
}

Form1::~Form1() { fieldtab::StatusLine::Instance().Watch({}); }

void Form1::PlaceControls() {
    const int dpiX = logicalDpiX(), dpiY = logicalDpiY();
    auto place = [&](QWidget* control, int left, int top, int width, int height) {
        control->setGeometry(TwipsToPixels(left, dpiX), TwipsToPixels(top, dpiY),
                             TwipsToPixels(width, dpiX), TwipsToPixels(height, dpiY));
    };
    setFixedSize(TwipsToPixels(4830, dpiX), TwipsToPixels(2535, dpiY));
    place(Command2, 120, 840, 2175, 735);
    place(Command1, 2400, 840, 2175, 735);
    place(Label2, 120, 120, 4575, 495);
    place(Label1, 120, 1800, 4455, 495);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Never refused; a running node task stops at its next event point.
    if (taskRunning_) fieldtab::RequestStop();
    event->accept();
}

void Form1::RunTask(void (Form1::*task)()) {
    if (taskRunning_ || ending_) return;
    taskRunning_ = true;
    fieldtab::ClearStopRequest();
    bool failed = true;
    std::int32_t number = 0;
    QString description;
    try {
        (this->*task)();
        failed = false;
    } catch (const automation::AutomationError& error) {
        number = error.Number();
        description = QString::fromStdString(error.Description());
    } catch (const fieldtab::TaskError& error) {
        number = error.Number();
        description = QString::fromStdString(error.Description());
    } catch (const std::exception& error) {
        number = fieldtab::kErrUnexpected;
        description = QStringLiteral("Непредвиденная ошибка: ") + QString::fromUtf8(error.what());
    }
    taskRunning_ = false;
    if (failed) {
        ending_ = true;
        fieldtab::ShowMessage(QStringLiteral("Ошибка %1\n%2").arg(number).arg(description));
        fieldtab::EndProgram(1);
    } else if (fieldtab::StopRequested()) {
        ending_ = true;  // the window was closed under the task
        fieldtab::EndProgram(0);
    }
}

// The node task.
void Form1::Command1_Click() {
    ConnectSolver();
    Module1::AdjustCorner(0.2);
    fieldtab::StatusLine::Instance().Set(QString());
    if (Module1::SolveProblem() == 0) {
        fieldtab::ShowMessage(kCannotSolve);
        return;  // with no results there is nothing to tabulate
    }
    if (!Module1::TabulateNodes(Module1::kNodeFileName, Module1::kNodeResultFileName)) return;
    fieldtab::StatusLine::Instance().Set(kFinished);
}

// The grid task; it clears the status line before the adjustment.
void Form1::Command2_Click() {
    ConnectSolver();
    fieldtab::StatusLine::Instance().Set(QString());
    Module1::AdjustCorner(0.2);
    if (Module1::SolveProblem() == 0) {
        fieldtab::ShowMessage(kCannotSolve);
        return;
    }
    Module1::TabulateGrid(Module1::kGridFileName, 0.2, 0.1, 0, 2, 0, 1);
    fieldtab::StatusLine::Instance().Set(kFinished);
}

void Form1::ConnectSolver() {
    Module1::SolverState& state = Module1::solverState;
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
