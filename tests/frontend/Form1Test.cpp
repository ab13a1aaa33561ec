// The window under the offscreen platform: its controls and texts, the layout
// in twips, fonts, focus, and the two click handlers on the fake package.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/MessageBox.h"
#include "frontend/Module1.h"
#include "frontend/TaskContext.h"
#include "tests/frontend/FakeSolver.h"
#include "tests/frontend/FakeWindowFixture.h"
#include "tests/frontend/TaskWait.h"

namespace {

const QString kFinished = fieldtab::kFinishedText;
// The converter's output for a mesh of one node: the node, then a triangle line.
const QByteArray kOneNode = "           0.5           0.5\r\n    0    0    0       0\r\n";

// A twip is 1/1440 inch. At 96 dots per inch 4830 twips are 322 pixels; at 120 they are 402.5,
// which qRound takes up to 403.
int Pixels(int twips, int dpi) { return qRound(twips * dpi / 1440.0); }

// Replaces what the file held. A failed QVERIFY in here records the failure but returns from this
// helper alone, so the test's next statement still runs.
void WriteFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    // QFile buffers its writes; closing puts the bytes into the file before a task may read or
    // start it.
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

}  // namespace

// Qt Test runs init, one test slot and cleanup in turn, on one object of this class, so members
// carry over unless init sets them anew. A slot whose name ends in _data fills the table of rows
// for its namesake, which then runs once per row, with init and cleanup around each. Most tests
// click a button, wait for the task's end, and then compare the fake's log, the window's texts,
// the noted messages and ends, and the files in the temporary folder.
class Form1Test : public QObject, FakeWindowFixture {
    Q_OBJECT

  private:
    // The status line's text at each call of the package (the text the task
    // has set; the label follows it through the window's events).
    QList<std::pair<std::string, QString>> labelAtCall_;

    // A converter that prints the "model file" given to it.
    void PrintingConverter(const QByteArray& output, const QByteArray& before = {}) {
        // The bytes go through a file rather than the script's text, so they need no shell quoting
        // and keep their CR LF. The text in before is put in front of the exec as it is and so
        // must end with a newline.
        WriteFile(Path(Module1::kModelFileName), output);
        WriteFile(Path(Module1::kConverterProgram), "#!/bin/sh\n" + before + "exec cat \"$1\"\n",
                  true);
    }
    QString LabelAt(const std::string& call) const {
        for (const auto& [entry, text] : labelAtCall_)
            if (entry == call || entry.rfind(call + "(", 0) == 0) return text;
        return QStringLiteral("<not called>");
    }

  private Q_SLOTS:
    void init() {
        MakeWorld();
        QVERIFY(folder_->isValid());
        // The hook looks up form_ when a call comes, so it can be set before MakeForm has made the
        // window. Status().Text() is what the task has set, which the label may not show yet.
        world_->onCall = [this](const std::string& entry) {
            labelAtCall_.append({entry, form_->Context().Status().Text()});
        };
        // The entries of the test before are still here, as the test object is the same.
        labelAtCall_.clear();
        StartNoting();
        MakeForm(fake::kFakeClass);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    // Qt Test calls this after a failed test too, so the fake does not stay registered for the
    // next one.
    void cleanup() { PutBack(); }

    void theControlsShowTheirTexts() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("К статье"));
        QCOMPARE(form_->Command2->text(), QStringLiteral("К пункту 3.1"));
        QCOMPARE(form_->Command1->text(), QStringLiteral("К пункту 3.2"));
        const QString instruction = QStringLiteral(
            "Перед началом работы запустите Veltrex 5.1 и откройте задачу 'teplo.pbm'.");
        QCOMPARE(form_->Label2->text(), instruction);
        QVERIFY(form_->Label1->text().isEmpty());
        // The instruction is wrapped at word boundaries and fits its label.
        QVERIFY(form_->Label2->wordWrap());
        // Measured at the label's width but with 1000 pixels of height to spare, so the result is
        // the height the wrapped text needs, not what the label grants.
        QRect needed = QFontMetrics(form_->Label2->font())
                           .boundingRect(QRect(0, 0, form_->Label2->width(), 1000),
                                         Qt::TextWordWrap, instruction);
        QVERIFY2(needed.height() <= form_->Label2->height(),
                 qPrintable(QStringLiteral("needs %1 px").arg(needed.height())));
        QVERIFY(needed.height() > QFontMetrics(form_->Label2->font()).height());  // two lines
        // The controls in the window's stored order.
        QList<QWidget*> children = form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Qt lists children in the order in which they were added to the parent, so this also pins
        // the order of creation.
        QCOMPARE(children,
                 (QList<QWidget*>{form_->Command2, form_->Command1, form_->Label2, form_->Label1}));
        for (QWidget* child : children) QVERIFY(!child->objectName().isEmpty());
        QVERIFY(form_->findChild<QPushButton*>(QStringLiteral("Command1")) == form_->Command1);
    }

    // The rules the layout keeps: a window of fixed size whose controls lie
    // inside it without overlapping; the instruction on top, the task buttons
    // of one size side by side in their stored order below it, the status
    // line at the bottom, all on one left margin.
    void theLayoutKeepsItsRules() {
        QCOMPARE(form_->minimumSize(), form_->maximumSize());  // fixed
        const QRect client = form_->rect();
        const std::vector<QPushButton*>& buttons = form_->TaskButtons();
        QCOMPARE(buttons, (std::vector<QPushButton*>{form_->Command2, form_->Command1}));
        QList<QWidget*> controls{form_->Label2, form_->Label1};
        for (QPushButton* button : buttons) controls << button;
        for (QWidget* control : controls) {
            QVERIFY2(client.contains(control->geometry()), qPrintable(control->objectName()));
            QVERIFY(!control->geometry().isEmpty());
            // Overlaps are looked for between the controls in pairs, the labels included, so a
            // control added to TaskButtons() is covered without a change here.
            for (QWidget* other : controls)
                if (other != control)
                    QVERIFY2(!control->geometry().intersects(other->geometry()),
                             qPrintable(control->objectName() + " " + other->objectName()));
        }
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->size(), buttons.front()->size());
            QCOMPARE(buttons[i]->y(), buttons.front()->y());
            // QRect::right() is the last pixel inside, x + width - 1: a button at 10 that is 100
            // wide ends at 109, and the next may start at 110. bottom() below works the same way.
            if (i > 0) QVERIFY(buttons[i]->x() > buttons[i - 1]->geometry().right());
            QVERIFY(buttons[i]->y() > form_->Label2->geometry().bottom());
            QVERIFY(buttons[i]->geometry().bottom() < form_->Label1->y());
        }
        QCOMPARE(form_->Label2->x(), buttons.front()->x());
        QCOMPARE(form_->Label1->x(), buttons.front()->x());
        // The sizes are kept in twips: at 96 dots per inch the window is 322 x 169 pixels.
        const int dpiX = form_->logicalDpiX(), dpiY = form_->logicalDpiY();
        // Width and height are converted with their own resolutions, since a screen may have
        // different ones across and down.
        QCOMPARE(form_->size(), QSize(Pixels(4830, dpiX), Pixels(2535, dpiY)));
    }

    void theLabelsHaveTheirFonts() {
        QFont instruction = form_->Label2->font();
        // QFont gives back the family that was asked for, installed or not, so this holds on a
        // machine without the face. What is really drawn is looked at through QFontInfo further
        // down.
        QCOMPARE(instruction.family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(instruction.pointSizeF(), 8.25);
        QVERIFY(instruction.bold());
        QVERIFY(!instruction.italic());
        QFont status = form_->Label1->font();
        QCOMPARE(status.family(), QStringLiteral("Arial"));
        QCOMPARE(status.pointSizeF(), 18.0);
        QVERIFY(status.bold());
        QVERIFY(status.italic());
        QCOMPARE(form_->Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        // Where the faces are missing, a sans-serif face of that style stands in.
        for (const QFont& font : {instruction, status}) {
            QCOMPARE(font.styleHint(), QFont::SansSerif);
            // QFontInfo describes the face the system has chosen for the request; a substitute
            // that loses the bold or the italic style is found here.
            QFontInfo used(font);
            QVERIFY(!used.family().isEmpty());
            QVERIFY(used.bold());
            QCOMPARE(used.italic(), font.italic());
        }
        // The final status text fits the status line.
        QFontMetrics metrics(status);
        QVERIFY2(metrics.horizontalAdvance(kFinished) <= form_->Label1->width(),
                 qPrintable(QString::number(metrics.horizontalAdvance(kFinished))));
        QVERIFY(metrics.height() <= form_->Label1->height());
        // With Arial or its metric twin the progress of six-digit counts fits
        // as well; a wider stand-in face may cut the last digits.
        const QString used = QFontInfo(status).family();
        // How wide this text comes out depends on the face in use, so it is a condition only for
        // the two faces named below; with another one the numbers are just printed.
        const int progressWidth =
            metrics.horizontalAdvance(QStringLiteral("Обработка узла 100000"));
        if (used == QStringLiteral("Arial") || used == QStringLiteral("Liberation Sans"))
            QVERIFY2(progressWidth <= form_->Label1->width(),
                     qPrintable(QString::number(progressWidth)));
        else
            qInfo("status line face %s: six-digit progress needs %d of %d px", qPrintable(used),
                  progressWidth, form_->Label1->width());
        // The window and the buttons keep the platform's defaults.
        QCOMPARE(form_->Command1->font(), QApplication::font(form_->Command1));
    }

    void focusMovesBetweenTheTwoButtonsOnly() {
        // Asked of the window, focusWidget() names the child that gets the focus once the window
        // is active, so it can be checked before activation. QApplication::focusWidget() below
        // needs an active window.
        QCOMPARE(form_->focusWidget(), form_->Command1);  // the focus it takes when active
        QApplication::setActiveWindow(form_.get());
        // Without activation the key events below would prove nothing about the focus, so the rest
        // is skipped instead of failing.
        if (!QTest::qWaitForWindowActive(form_.get()))
            QSKIP("the platform does not activate the window (no window manager)");
        QCOMPARE(QApplication::focusWidget(), form_->Command1);
        // With two stops in the ring, Tab and Backtab both lead to the other button: Command1,
        // Command2, Command1 by Tab, then Command2 by Backtab. A label that took the focus would
        // show up as a third stop.
        QTest::keyClick(form_.get(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->Command2);
        QTest::keyClick(form_.get(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->Command1);
        QTest::keyClick(form_.get(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form_->Command2);
        for (QLabel* label : {form_->Label1, form_->Label2})
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        for (QPushButton* button : {form_->Command1, form_->Command2}) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
            QVERIFY(!button->text().contains(QLatin1Char('&')));  // no access key
        }
        // Neither is a default button: Enter clicks the focused one, not another.
        PrintingConverter(kOneNode);
        // Backtab has left the focus on Command2, so Enter has to start the grid task, although
        // Command1 is the button the window starts on.
        QTest::keyClick(form_.get(), Qt::Key_Return);
        QVERIFY(fieldtab::testing::WaitForTaskEnd(*form_));
        // One fetch of the problem means one task: the key did not set off both buttons.
        QCOMPARE(Count("Problems.Item"), 1);
        QCOMPARE(Count("LocalValues"), 121);                     // the grid task of Command2
        QCOMPARE(QApplication::focusWidget(), form_->Command2);  // back after the task
    }

    void theProgramCarriesNameVersionAndIcon() {
        fieldtab::SetUpApplication();
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Fieldtab"));
        QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.00"));
        // The window must show the same icon as the application, in both sizes; the window was
        // made in init, before SetUpApplication ran.
        for (const QIcon& icon : {QApplication::windowIcon(), form_->windowIcon()}) {
            QList<QSize> sizes = icon.availableSizes();
            QVERIFY(sizes.contains(QSize(32, 32)));
            QVERIFY(sizes.contains(QSize(16, 16)));
        }
        // With this variable set to a file path, the test also saves a picture of the window
        // there. The outcome of the saving does not count for the test.
        if (qEnvironmentVariableIsSet("FIELDTAB_SCREENSHOT"))
            form_->grab().save(qEnvironmentVariable("FIELDTAB_SCREENSHOT"));
    }

    void theGridTaskRunsItsSequence() {
        form_->Context().Status().Set(kFinished);  // as after an earlier task
        fieldtab::testing::ClickAndWait(*form_, form_->Command2);
        // The order follows from the fake's default answers: the first step is pending and gets
        // run, after which the second one reports itself pending and is run too.
        const std::vector<std::string> sequence = {"CreateObject",
                                                   "Problems",
                                                   "Problems.Item(teplo1.pbm)",
                                                   "Attach",
                                                   "GetModel",
                                                   "Directory",
                                                   "Items",
                                                   "BeginChange(0)",
                                                   "Item(Corner,0,0)",
                                                   "SetValue(0.20000000000000001)",
                                                   "EndChange(0,0)",
                                                   "FirstStepPending",
                                                   "RunFirstStep(0)",
                                                   "SecondStepPending",
                                                   "RunSecondStep",
                                                   "Results"};
        // The calls for points and values are left out, as there is a round of them for each of
        // the 121 grid points; they are counted below instead.
        QCOMPARE(world_->LogWithoutValues(), sequence);
        // The grid task clears the status line before the adjustment.
        QCOMPARE(LabelAt("Directory"), kFinished);
        // The two looks at the status text enclose the clearing: the old text is still there at
        // Directory and gone at Items, the next call.
        QCOMPARE(LabelAt("Items"), QString());
        QCOMPARE(form_->Label1->text(), kFinished);
        // One line per evaluated point, each ended by CR LF.
        QCOMPARE(ReadFile(Path(Module1::kGridFileName)).count("\r\n"), 121);
        QCOMPARE(Count("LocalValues"), 121);
        QVERIFY(messages_.isEmpty());
        QVERIFY(endings_.isEmpty());
        // The problem's temporaries are released; the package's objects are held once.
        QCOMPARE(world_->live["Problems"], 0);
        // live gives 0 for a kind that was not made at all, too; the sequence above shows that
        // these objects did exist.
        QCOMPARE(world_->live["Items"], 0);
        QCOMPARE(world_->live["Report"], 0);
        QCOMPARE(world_->live["Vector"], 0);
        QCOMPARE(world_->live["Application"], 1);
    }

    void aSecondTaskReusesTheApplicationAndFetchesTheRestAgain() {
        PrintingConverter(kOneNode);
        fieldtab::testing::ClickAndWait(*form_, form_->Command2);
        QCOMPARE(form_->Label1->text(), kFinished);
        labelAtCall_.clear();
        // Only the log starts afresh. The counters in created and the flag firstStepRan go on from
        // the first task, and the checks below build on that.
        world_->log.clear();
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QCOMPARE(world_->applicationsCreated, 1);
        QCOMPARE(world_->created["Application"], 1);
        // Two calls of the first task are missing here: CreateObject, because the application
        // object is kept, and RunFirstStep, because the fake's first step has run and is no longer
        // pending.
        const std::vector<std::string> sequence = {"Problems",
                                                   "Problems.Item(teplo1.pbm)",
                                                   "Attach",
                                                   "GetModel",
                                                   "Directory",
                                                   "Items",
                                                   "BeginChange(0)",
                                                   "Item(Corner,0,0)",
                                                   "SetValue(0.20000000000000001)",
                                                   "EndChange(0,0)",
                                                   "FirstStepPending",
                                                   "SecondStepPending",
                                                   "RunSecondStep",
                                                   "Results"};
        QCOMPARE(world_->LogWithoutValues(), sequence);
        // The node task clears the status line after the adjustment, and the
        // window shows the progress while it goes.
        QCOMPARE(LabelAt("EndChange"), kFinished);
        QCOMPARE(LabelAt("FirstStepPending"), QString());
        // The text at the first LocalValues call, hence node 1.
        QCOMPARE(LabelAt("LocalValues"), QStringLiteral("Обработка узла 1"));
        QCOMPARE(form_->Label1->text(), kFinished);
        // The node's x and y, then the fake's default answers for them: the scalar 0.5 + 0.5 = 1
        // and the vector (-0.5, 0.5). The triangle line of the converter's output adds no row.
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)),
                 QByteArray("0.5,0.5,1,-0.5,0.5\r\n"));
        // The earlier results, point and values were replaced, not piled up.
        QCOMPARE(world_->live["Result"], 1);
        QCOMPARE(world_->live["Point"], 1);
        QCOMPARE(world_->live["LocalValues"], 1);
        QCOMPARE(world_->live["Problem"], 1);
        QCOMPARE(world_->live["Model"], 1);
    }

    void noResultsShowsTheMessageAndEndsTheTask_data() {
        QTest::addColumn<bool>("nodeTask");
        QTest::newRow("grid task") << false;
        QTest::newRow("node task") << true;
    }
    void noResultsShowsTheMessageAndEndsTheTask() {
        QFETCH(bool, nodeTask);
        world_->hasResults = false;
        PrintingConverter(kOneNode);
        // A text left from before, so that the empty status line at the end shows that the task
        // cleared it and did not write its closing text.
        form_->Context().Status().Set(kFinished);
        fieldtab::testing::ClickAndWait(*form_, nodeTask ? form_->Command1 : form_->Command2);
        QCOMPARE(messages_, QStringList{QStringLiteral("Задача не может быть решена")});
        // Results is the last thing asked for: the task stops at the null answer, before it makes
        // a point.
        QCOMPARE(world_->log.back(), std::string("Results"));  // after solving, before any value
        QCOMPARE(Count("MakePoint"), 0);
        QVERIFY(!QFile::exists(Path(Module1::kGridFileName)));
        QVERIFY(!QFile::exists(Path(Module1::kNodeFileName)));  // the converter did not run
        QVERIFY(!QFile::exists(Path(Module1::kNodeResultFileName)));
        QVERIFY(form_->Label1->text().isEmpty());
        QVERIFY(endings_.isEmpty());
        // The program goes on: a later click runs the task again.
        world_->hasResults = true;
        // The same world now has results, so this run goes through to its closing text; the
        // message did not leave the window unusable.
        fieldtab::testing::ClickAndWait(*form_, nodeTask ? form_->Command1 : form_->Command2);
        QCOMPARE(form_->Label1->text(), kFinished);
    }

    void anErrorEndsTheProgramAfterItsReport_data() {
        QTest::addColumn<QString>("failingCall");
        QTest::addColumn<bool>("offersProblem");
        QTest::addColumn<QString>("message");
        // The number in the message is the failureNumber set in the test, and the text is what the
        // fake throws.
        QTest::newRow("Attach") << "Attach" << true << "Ошибка 1101\nThe fake fails at Attach";
        QTest::newRow("SetValue") << "SetValue" << true
                                  << "Ошибка 1101\nThe fake fails at SetValue";
        QTest::newRow("no SolverProblem")
            << "" << false << "Ошибка 1002\nThe object does not offer that interface";
    }
    void anErrorEndsTheProgramAfterItsReport() {
        QFETCH(QString, failingCall);
        QFETCH(bool, offersProblem);
        QFETCH(QString, message);
        world_->failingCall = failingCall.toStdString();
        // Unlike the world's default number, so the message shows that the number thrown is the
        // one reported.
        world_->failureNumber = automation::kErrProblemNotFound;
        // When false, Problems.Item returns an object that is not a SolverProblem. That row's
        // empty failingCall matches no call, so the failure comes from the missing interface
        // alone.
        world_->problemOffersInterface = offersProblem;
        form_->Context().Status().Set(kFinished);
        fieldtab::testing::ClickAndWait(*form_, form_->Command2);
        QCOMPARE(messages_, QStringList{message});
        QCOMPARE(endings_, QList<int>{1});
        // SetValue comes after the grid task has cleared the status line; the other two failures
        // come before that and leave the old text standing.
        QCOMPARE(form_->Label1->text(),
                 failingCall == QStringLiteral("SetValue") ? QString() : kFinished);
        // Nothing more runs before the program ends.
        std::size_t calls = world_->log.size();
        // The end function of the test merely notes the status, so the window is still there to be
        // clicked. The unchanged length of the log shows that the click did not reach the package.
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QCOMPARE(world_->log.size(), calls);
    }

    void aClassThatIsNotRegisteredIsAnError() {
        // Takes the place of the window from init. The fake stays registered under its own name,
        // so it is this name that cannot be found.
        MakeForm("Fieldtab.Test.NoSuchClass");
        form_->show();
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QCOMPARE(messages_.size(), 1);
        // Just the number and the line break are pinned here, not the wording that follows.
        QVERIFY(messages_[0].startsWith(QStringLiteral("Ошибка 1001\n")));
        QCOMPARE(endings_, QList<int>{1});
    }

    void aFileErrorEndsTheProgramAfterItsReport() {
        // This subfolder does not exist, so the results file cannot be opened in it, while the
        // calls to the package succeed as usual.
        world_->directory += "/missing";
        fieldtab::testing::ClickAndWait(*form_, form_->Command2);
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith(QStringLiteral("Ошибка 2001\nФайл результатов ")));
        QVERIFY(messages_[0].contains(QStringLiteral("/missing/teplo2.prn")));
        QCOMPARE(endings_, QList<int>{1});
    }

    void aClickDuringATaskIsIgnored() {
        // The converter sleeps 0.4 s, so the task is still under way when the timer below fires
        // after 0.1 s.
        PrintingConverter(kOneNode, "sleep 0.4\n");
        bool enabled = true, running = false;
        QTimer::singleShot(100, form_.get(), [&] {
            // The state is noted here and checked after the task, since a failed QVERIFY inside
            // the lambda would leave just the lambda.
            running = form_->TaskRunning();
            enabled = form_->Command1->isEnabled() || form_->Command2->isEnabled();
            QTest::mouseClick(form_->Command2, Qt::LeftButton);
            QTest::mouseClick(form_->Command1, Qt::LeftButton);
        });
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QVERIFY(running);
        QVERIFY(!enabled);  // the buttons show that they take no click
        QVERIFY(form_->Command1->isEnabled() && form_->Command2->isEnabled());
        QCoreApplication::processEvents();  // nothing was kept for later
        // One fetch of the problem and no grid file: neither of the two clicks started a task,
        // then or later.
        QCOMPARE(Count("Problems.Item"), 1);
        QVERIFY(!QFile::exists(Path(Module1::kGridFileName)));
        QCOMPARE(form_->Label1->text(), kFinished);
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)),
                 QByteArray("0.5,0.5,1,-0.5,0.5\r\n"));
    }

    void closingTheWindowAtANodeLeavesNoPartialFile() {
        // An earlier result that has to survive, as a task that was broken off must not replace
        // it.
        WriteFile(Path(Module1::kNodeResultFileName), "old\r\n");
        QByteArray nodes;
        // Fifty nodes, so that 45 are still to come when the window closes at the fifth.
        for (int i = 0; i < 50; ++i) nodes += "           0.5           0.5\r\n";
        PrintingConverter(nodes + "    0    1    2       0\r\n");
        world_->onLocalValues = [this](int number) {
            if (number == 5) form_->close();
        };
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        // The node in hand is finished with, and no further one is begun.
        QCOMPARE(Count("LocalValues"), 5);
        // Closing the window ends the program with status 0; the errors in the tests above end it
        // with 1.
        QCOMPARE(endings_, QList<int>{0});
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)), QByteArray("old\r\n"));
        // The pattern asks for at least one character after TNodes.prn, so it finds names that
        // extend this one, such as a temporary file's, and passes over a file of just that name.
        QStringList stray =
            QDir(folder_->path())
                .entryList({QStringLiteral("TNodes.prn?*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QLatin1Char(' '))));
        // PutBack resets onCall but not this hook, which holds the test object as well.
        world_->onLocalValues = nullptr;
    }

    // Two windows on one problem folder: while a task of one runs there, the
    // other says so and touches nothing; afterwards it runs its tasks.
    void aSecondWindowOnTheFolderTouchesNothingWhileATaskRuns() {
        // Each run of the script leaves an empty file with its process number in the name, next to
        // the script. The file tells the timer below that the converter has started, and the
        // number of such files is the number of runs. The second of sleep keeps the folder taken
        // while the other window tries.
        PrintingConverter(kOneNode, "touch \"$(dirname \"$0\")/ran-$$\"\nsleep 1\n");
        WriteFile(Path(Module1::kGridFileName), "old grid\r\n");
        Form1 second(fake::kFakeClass);
        QStringList secondMessages;
        // The second window has its own list of messages, so a refusal cannot be mistaken for one
        // of the first window's; the ends share one list, as none is expected from either.
        second.Context().SetMessageFunction([&](const QString& text) { secondMessages << text; });
        second.Context().SetEndFunction([this](int status) { endings_ << status; });
        // Once the first window's converter runs, its task holds the folder.
        QTimer::singleShot(0, form_.get(), [&] {
            (void)QTest::qWaitFor(
                [&] {
                    return !QDir(folder_->path()).entryList({QStringLiteral("ran-*")}).isEmpty();
                },
                5000);
            // Both buttons are tried, hence the two equal messages expected below.
            second.Command1->click();
            fieldtab::testing::WaitForTaskEnd(second);
            second.Command2->click();
            fieldtab::testing::WaitForTaskEnd(second);
        });
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QCOMPARE(form_->Label1->text(), kFinished);
        const QString busy = fieldtab::kFolderBusyMessage.arg(folder_->path());
        QCOMPARE(secondMessages, (QStringList{busy, busy}));
        QVERIFY(second.Label1->text().isEmpty());
        QCOMPARE(ReadFile(Path(Module1::kGridFileName)), QByteArray("old grid\r\n"));
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)),
                 QByteArray("0.5,0.5,1,-0.5,0.5\r\n"));
        // One file, one run: the second window's node task was turned away before it started the
        // converter.
        QCOMPARE(QDir(folder_->path()).entryList({QStringLiteral("ran-*")}).size(), 1);
        // The single node of the first window's task; a grid task of the second window would have
        // made further points.
        QCOMPARE(Count("MakePoint"), 1);
        QVERIFY(endings_.isEmpty());
        // The folder is free again once the task has ended.
        second.Command2->click();
        fieldtab::testing::WaitForTaskEnd(second);
        QCOMPARE(second.Label1->text(), kFinished);
        // The same file that kept its old content above is now replaced by the full grid.
        QCOMPARE(ReadFile(Path(Module1::kGridFileName)).count("\r\n"), 121);
    }

    void theConvertersFailuresAreShownAndTheProgramGoesOn_data() {
        QTest::addColumn<QByteArray>("converter");
        QTest::addColumn<QString>("message");
        // An empty script means that no converter is written, so starting it fails. The %1 stands
        // for the converter's path, which is not known here because the temporary folder is made
        // anew for each row.
        QTest::newRow("missing") << QByteArray()
                                 << "Ошибка запуска\n%1: программа не найдена "
                                    "(No such file or directory)";
        QTest::newRow("exit status 1")
            << QByteArray("#!/bin/sh\necho 'Meshdump: no model' >&2\nexit 1\n")
            << "Meshdump: no model";
    }
    void theConvertersFailuresAreShownAndTheProgramGoesOn() {
        QFETCH(QByteArray, converter);
        QFETCH(QString, message);
        message.replace(QStringLiteral("%1"), Path(Module1::kConverterProgram));
        if (!converter.isEmpty()) WriteFile(Path(Module1::kConverterProgram), converter, true);
        // The converter belongs to the node task, which is why Command1 is the one clicked.
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QCOMPARE(messages_, QStringList{message});
        QVERIFY(form_->Label1->text().isEmpty());  // no "Расчет закончен!"
        QVERIFY(endings_.isEmpty());
        QVERIFY(!QFile::exists(Path(Module1::kNodeResultFileName)));
    }

    // Without a test's end function the program's own end: the event loop
    // returns the status.
    void anErrorEndsTheEventLoopWithStatus1() {
        form_->Context().SetEndFunction({});
        world_->failingCall = "Attach";
        // The click waits for the event loop to start: QCoreApplication::exit() has no effect
        // before exec() runs, so an end that came earlier would be lost.
        QTimer::singleShot(0, form_.get(), [this] { form_->Command2->click(); });
        QObject guard;  // the timer goes with the test
        // 99 is neither of the statuses the program ends with in these tests, so running into this
        // time limit fails the comparison below.
        QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(99); });  // never hang
        QCOMPARE(QApplication::exec(), 1);
        QCOMPARE(messages_.size(), 1);
    }

    void closingTheWindowUnderATaskEndsTheEventLoop() {
        form_->Context().SetEndFunction({});
        WriteFile(Path(Module1::kNodeResultFileName), "old\r\n");
        // The converter sleeps for 3 s, far beyond the closing at 0.2 s, so the window closes
        // while the converter runs.
        PrintingConverter(kOneNode, "sleep 3\n");
        QTimer::singleShot(0, form_.get(), [this] { form_->Command1->click(); });
        QTimer::singleShot(200, form_.get(), [this] { form_->close(); });
        QObject guard;
        QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(99); });
        // Status 0, as for a window closed by its user; 99 would mean that the loop was still
        // going after 5 s.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!form_->TaskRunning());
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)), QByteArray("old\r\n"));
    }

    void theMessageBoxHasNoIconOneButtonAndTheProgramsTitle() {
        QString title, text;
        // Starts as something other than the expected icon, as modal does below, so values that
        // the timer did not fill in cannot pass.
        QMessageBox::Icon icon = QMessageBox::Warning;
        QMessageBox::StandardButtons buttons;
        bool modal = false;
        // ShowMessageBox does not return until the box is closed, so the timer is set first: it
        // fires in the box's own event loop, notes what the box shows and clicks OK to let the
        // test go on.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            modal = box->windowModality() == Qt::ApplicationModal;
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        fieldtab::ShowMessageBox(QStringLiteral("Задача не может быть решена"));
        QCOMPARE(title, QStringLiteral("Fieldtab"));
        QCOMPARE(text, QStringLiteral("Задача не может быть решена"));
        QCOMPARE(icon, QMessageBox::NoIcon);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(modal);
    }

    // A refusal keeps its short text and gives the package's reason in the
    // box's details; a text too long for the box keeps itself whole there too.
    void theReasonOfARefusalIsInTheBoxsDetails() {
        const QString reason =
            QStringLiteral("the block label \"Steel\" has no data in teplo1.pbm");
        // 300 letters without a space, a line that cannot be wrapped between words.
        const QString longText = QStringLiteral("Ошибка 1102\n") + QString(300, 'x');
        struct Case {
            // An empty shown means that the row does not pin the text in the box, just the
            // details.
            QString text, details, shown, expectedDetails;
        };
        const Case cases[] = {
            {QStringLiteral("Задача не может быть решена"), reason,
             QStringLiteral("Задача не может быть решена"), reason},
            {longText, reason, QString(), longText + QStringLiteral("\n\n") + reason},
        };
        for (const Case& c : cases) {
            QString text, details;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                text = box->text();
                details = box->detailedText();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            });
            fieldtab::ShowMessageBox(c.text, c.details);
            if (!c.shown.isEmpty()) QCOMPARE(text, c.shown);
            QCOMPARE(details, c.expectedDetails);
        }
    }

    // A description of several KB: the box shows its first lines, has the
    // whole text in its details, and stays on the screen, title bar and all.
    void aLongMessageIsShortenedAndTheBoxStaysOnTheScreen() {
        QStringList lines;
        // 300 lines of at least 86 characters, more than 25,000 in all: too tall for a screen if
        // shown in full.
        for (int i = 0; i < 300; ++i)
            lines << QStringLiteral("строка %1 описания пакета, ").arg(i) + QString(60, 'x');
        // Tests the width apart from the height: this line lies near the top, where cutting off
        // the later lines would not remove it.
        lines[1] += QString(1000, 'y');  // a line far wider than the screen
        const QString text = QStringLiteral("Ошибка 1102\n") + lines.join(QLatin1Char('\n'));
        QString shown, details;
        QRect frame, room;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            details = box->detailedText();
            // frameGeometry() takes in the title bar and the borders, and availableGeometry()
            // leaves out panels and docks, so the comparison below covers the box as the user sees
            // it.
            frame = box->frameGeometry();
            room = box->screen()->availableGeometry();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        fieldtab::ShowMessageBox(text);
        // Nothing is lost by the shortening: the details hold the text unchanged, the overlong
        // line included.
        QCOMPARE(details, text);
        QVERIFY(shown.startsWith(QStringLiteral("Ошибка 1102\nстрока 0 описания пакета")));
        QVERIFY2(shown.count(QLatin1Char('\n')) < 20, qPrintable(shown));
        QVERIFY(shown.size() < 4000);
        // The note at the end tells the reader that there is more than the box shows.
        QVERIFY(shown.endsWith(fieldtab::kMessageCutNote));
        QVERIFY2(room.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())
                                                      .arg(room.width())
                                                      .arg(room.height())));
        // A short text is shown whole, with no details.
        bool cut = true;
        // cut goes in as true, so finding it false afterwards shows that the function has set it.
        QCOMPARE(fieldtab::ShownMessageText(QStringLiteral("Задача не может быть решена"), &cut),
                 QStringLiteral("Задача не может быть решена"));
        QVERIFY(!cut);
    }
};

// Makes the main function, with the QApplication that the widgets need, and runs the test slots.
// As the class is declared in a .cpp file, its moc output has to be included below.
QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
