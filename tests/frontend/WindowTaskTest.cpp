// The window while a task waits for the package: the fake holds one of its
// calls at a latch that the test opens, and the test looks at the window
// meanwhile, from inside the wait. The window goes on with its events, takes
// no click or key, leaves the program at once when it is closed, and all
// calls reach the package one at a time from the task thread.

#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <mutex>
#include <set>

#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "frontend/StopSignals.h"
#include "frontend/TaskContext.h"
#include "frontend/TaskThread.h"
#include "tests/frontend/FakeSolver.h"
#include "tests/frontend/FakeWindowFixture.h"
#include "tests/frontend/TaskWait.h"

namespace {

const QString kFinished = fieldtab::kFinishedText;
const QByteArray kOldFile = "old\r\n";
// The converter's output for a mesh of one node: the node, then a triangle line.
const QByteArray kOneNode = "           0.5           0.5\r\n    0    0    0       0\r\n";

bool WriteFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable ||
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

class WindowTaskTest : public QObject, FakeWindowFixture {
    Q_OBJECT

  private:
    QList<int> leavings_;
    bool messageOffWindowThread_ = false;
    std::mutex threadsLock_;
    std::set<QThread*> callThreads_;

    // A converter that prints one node, and notes in "ran" that it was started.
    void OneNodeConverter() {
        QVERIFY(WriteFile(Path(Module1::kModelFileName), kOneNode));
        QVERIFY(WriteFile(Path(Module1::kConverterProgram),
                          "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\nexec cat \"$1\"\n", true));
    }
    // Clicks the button and, once the fake holds its blocking call, runs
    // during the wait from inside the window's event processing; the latch
    // is opened afterwards in any case. Gives whether during ran.
    bool ClickAndActDuringTheWait(QPushButton* button, const std::function<void()>& during) {
        bool ran = false;
        QTimer::singleShot(0, form_.get(), [&] {
            struct Opener {
                fake::Latch& latch;
                ~Opener() { latch.Open(); }
            } opener{*world_->latch};
            if (!QTest::qWaitFor([&] { return world_->latch->Waiting(); }, 5000)) return;
            ran = true;
            during();
        });
        fieldtab::testing::ClickAndWait(*form_, button);
        return ran;
    }

  private Q_SLOTS:
    void init() {
        MakeWorld();
        QVERIFY(folder_->isValid());
        world_->onCall = [this](const std::string&) {
            std::lock_guard<std::mutex> guard(threadsLock_);
            callThreads_.insert(QThread::currentThread());
        };
        leavings_.clear();
        messageOffWindowThread_ = false;
        callThreads_.clear();
        StartNoting();
        MakeForm(fake::kFakeClass);
        // Notes too whether a message came from off the window's thread.
        form_->Context().SetMessageFunction([this](const QString& text) {
            messageOffWindowThread_ |= QThread::currentThread() != thread();
            messages_ << text;
        });
        // The program itself would end here; the test notes it and goes on.
        form_->Context().SetLeaveFunction([this](int status) { leavings_ << status; });
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void cleanup() {
        world_->latch->Open();
        PutBack();
    }

    void theWindowGoesOnWithItsEventsDuringAStep_data() {
        QTest::addColumn<QString>("blockingCall");
        QTest::addColumn<bool>("nodeTask");
        QTest::addColumn<QString>("statusText");
        QTest::newRow("first step, grid") << "RunFirstStep" << false << "Чтение модели…";
        QTest::newRow("second step, grid") << "RunSecondStep" << false << "Решение задачи…";
        QTest::newRow("second step, node") << "RunSecondStep" << true << "Решение задачи…";
        QTest::newRow("results, node") << "Results" << true << "Решение задачи…";
        QTest::newRow("attach, grid") << "Attach" << false << "";
        QTest::newRow("corner, node") << "SetValue" << true << "";
    }
    void theWindowGoesOnWithItsEventsDuringAStep() {
        QFETCH(QString, blockingCall);
        QFETCH(bool, nodeTask);
        QFETCH(QString, statusText);
        world_->blockingCall = blockingCall.toStdString();
        OneNodeConverter();
        PaintCounter paints(form_.get());
        int ticks = 0, paintsAfterRestore = 0;
        bool running = false, buttonsEnabled = true;
        QString shown;
        QPushButton* button = nodeTask ? form_->Command1 : form_->Command2;
        QVERIFY(ClickAndActDuringTheWait(button, [&] {
            running = form_->TaskRunning();
            buttonsEnabled = form_->Command1->isEnabled() || form_->Command2->isEnabled();
            // Timers run,
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
            timer.start(10);
            QTest::qWait(200);
            // the label shows what the task waits for,
            (void)QTest::qWaitFor([&] { return form_->Label1->text() == statusText; }, 2000);
            shown = form_->Label1->text();
            // and the window paints again after it was minimised and restored.
            form_->showMinimized();
            QTest::qWait(20);
            paints.paints = 0;
            form_->showNormal();
            form_->update();
            (void)QTest::qWaitFor([&] { return paints.paints > 0; }, 2000);
            paintsAfterRestore = paints.paints;
        }));
        QVERIFY(!world_->latch->TimedOut());
        QVERIFY(running);
        QVERIFY(!buttonsEnabled);
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QCOMPARE(shown, statusText);
        QVERIFY(paintsAfterRestore > 0);
        // The task went on to its end after the wait.
        QCOMPARE(form_->Label1->text(), kFinished);
        QVERIFY(form_->Command1->isEnabled() && form_->Command2->isEnabled());
        const QString result = nodeTask ? Module1::kNodeResultFileName : Module1::kGridFileName;
        QVERIFY(ReadFile(Path(result)).endsWith("\r\n"));
        QVERIFY(endings_.isEmpty() && messages_.isEmpty() && leavings_.isEmpty());
    }

    // The window starts a task and returns at once; the task's end comes
    // later, as the signal TaskEnded through the window's event queue, after
    // the window has done what follows the task.
    void aClickStartsTheTaskAndItsEndComesAsASignal() {
        world_->blockingCall = "RunSecondStep";
        OneNodeConverter();
        QSignalSpy ended(form_.get(), &Form1::TaskEnded);
        QTest::mouseClick(form_->Command2, Qt::LeftButton);
        QVERIFY(form_->TaskRunning());
        QVERIFY(QTest::qWaitFor([&] { return world_->latch->Waiting(); }, 5000));
        QCOMPARE(ended.count(), 0);
        QVERIFY(!form_->Command1->isEnabled() && !form_->Command2->isEnabled());
        world_->latch->Open();
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.count(), 1);
        QVERIFY(!form_->TaskRunning());
        QCOMPARE(form_->Label1->text(), kFinished);
        QVERIFY(form_->Command1->isEnabled() && form_->Command2->isEnabled());
        QCOMPARE(Count("LocalValues"), 121);
    }

    // The window destroyed while its task waits in the package (an event
    // loop left under it): the task stops once the package answers, shows
    // nothing and does not leave the program from the destructor.
    void aWindowDestroyedUnderATaskStopsItQuietly() {
        world_->blockingCall = "RunSecondStep";
        world_->hasResults = false;  // the task would show a box after the solve
        OneNodeConverter();
        QTest::mouseClick(form_->Command2, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return world_->latch->Waiting(); }, 5000));
        std::thread opener([latch = world_->latch] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            latch->Open();
        });
        form_.reset();
        opener.join();
        QVERIFY(!world_->latch->TimedOut());
        QVERIFY(messages_.isEmpty());
        QVERIFY(leavings_.isEmpty());
        QCOMPARE(Count("Results"), 0);  // nothing after the stop
    }

    // Clicks and keys on either button during a task do nothing, then or later.
    void clicksAndKeysDuringATaskAreDropped() {
        world_->blockingCall = "RunSecondStep";
        OneNodeConverter();
        QVERIFY(ClickAndActDuringTheWait(form_->Command2, [&] {
            for (QPushButton* other : {form_->Command1, form_->Command2}) {
                QTest::mouseClick(other, Qt::LeftButton);
                QTest::keyClick(other, Qt::Key_Space);
                QTest::keyClick(other, Qt::Key_Return);
            }
            QTest::keyClick(form_.get(), Qt::Key_Enter, Qt::KeypadModifier);
            QTest::keyClick(form_.get(), Qt::Key_Space);
            QTest::qWait(50);
        }));
        QCOMPARE(Count("Problems.Item"), 1);
        QCOMPARE(Count("LocalValues"), 121);
        // Nothing was kept for later either.
        QTest::qWait(100);
        QCOMPARE(Count("Problems.Item"), 1);
        QVERIFY(!QFile::exists(Path(QStringLiteral("/ran"))));  // the node task never ran
        QVERIFY(!QFile::exists(Path(Module1::kNodeResultFileName)));
        QCOMPARE(form_->Label1->text(), kFinished);
        // The focus is back on the button that was clicked.
        QCOMPARE(form_->focusWidget(), form_->Command2);
        QCOMPARE(world_->mostCallsInProgress.load(), 1);
    }

    void closingTheWindowDuringAStepLeavesAtOnceWithoutResults_data() {
        QTest::addColumn<QString>("blockingCall");
        QTest::addColumn<bool>("nodeTask");
        QTest::addColumn<bool>("nodeFileEmptied");
        QTest::addColumn<QString>("lastCall");  // the end of the wait the task was in
        QTest::newRow("second step, grid") << "RunSecondStep" << false << false << "RunSecondStep";
        QTest::newRow("second step, node") << "RunSecondStep" << true << true << "RunSecondStep";
        QTest::newRow("first step, node") << "RunFirstStep" << true << true << "RunFirstStep(0)";
        QTest::newRow("results, grid") << "Results" << false << false << "Results";
        // The connection is one wait; before the problem's directory is known
        // the node file is not known either.
        QTest::newRow("attach, node") << "Attach" << true << false << "Directory";
    }
    void closingTheWindowDuringAStepLeavesAtOnceWithoutResults() {
        QFETCH(QString, blockingCall);
        QFETCH(bool, nodeTask);
        QFETCH(bool, nodeFileEmptied);
        QFETCH(QString, lastCall);
        world_->blockingCall = blockingCall.toStdString();
        OneNodeConverter();
        for (const QString& file : {Module1::kGridFileName, Module1::kNodeResultFileName})
            QVERIFY(WriteFile(Path(file), kOldFile));
        QVERIFY(WriteFile(Path(Module1::kNodeFileName), "a node file of an earlier run\r\n"));
        QList<int> leftAtClose;
        bool closeReturned = false;
        QVERIFY(ClickAndActDuringTheWait(nodeTask ? form_->Command1 : form_->Command2, [&] {
            form_->close();
            closeReturned = true;
            leftAtClose = leavings_;  // the program would be gone by now
        }));
        QVERIFY(closeReturned);
        QCOMPARE(leftAtClose, QList<int>{0});
        QCOMPARE(endings_, QList<int>{0});
        // The task ended with the wait it was in.
        QCOMPARE(world_->log.back(), lastCall.toStdString());
        QCOMPARE(Count("MakePoint"), 0);
        QCOMPARE(ReadFile(Path(Module1::kGridFileName)), kOldFile);
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)), kOldFile);
        QVERIFY(!QFile::exists(Path(QStringLiteral("/ran"))));
        // The node task leaves the node file empty; the grid task does not touch it.
        QCOMPARE(ReadFile(Path(Module1::kNodeFileName)),
                 nodeFileEmptied ? QByteArray() : QByteArray("a node file of an earlier run\r\n"));
        QVERIFY(messages_.isEmpty());
        QVERIFY(!form_->isVisible());
        // A click after the close runs nothing.
        const std::size_t calls = world_->log.size();
        form_->Command2->click();
        fieldtab::testing::WaitForTaskEnd(*form_);
        QCOMPARE(world_->log.size(), calls);
    }

    // While the converter runs or the result is written, the program is not
    // left at once: the task stops at its next stop point and removes the
    // converter's process.
    void closingTheWindowWhileTheConverterRunsWaitsForTheStop() {
        QVERIFY(WriteFile(Path(Module1::kModelFileName), kOneNode));
        QVERIFY(WriteFile(Path(Module1::kConverterProgram),
                          "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n", true));
        QVERIFY(WriteFile(Path(Module1::kNodeResultFileName), kOldFile));
        QElapsedTimer clock;
        QTimer::singleShot(0, form_.get(), [&] {
            (void)QTest::qWaitFor([&] { return QFile::exists(Path(QStringLiteral("/pid"))); },
                                  5000);
            QTest::qWait(50);
            clock.start();
            form_->close();
        });
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QVERIFY(clock.isValid());
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(leavings_.isEmpty());
        QCOMPARE(endings_, QList<int>{0});
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)), kOldFile);
        QCOMPARE(Count("MakePoint"), 0);
        QVERIFY(form_->Label1->text().isEmpty());
        QVERIFY(messages_.isEmpty());
        const QByteArray pid = ReadFile(Path(QStringLiteral("/pid"))).trimmed();
        QVERIFY(!pid.isEmpty());
        QVERIFY2(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)),
                 "the converter is still running");
    }

    // SIGTERM, SIGINT and SIGHUP end the program as closing the window does,
    // at each step of the node task: no result file replaced, no temporary
    // left, the node file emptied, the converter ended.
    void aStopSignalEndsTheTaskCleanly_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("signal");
        QTest::newRow("reading the model, SIGTERM") << "first step" << SIGTERM;
        QTest::newRow("solving, SIGTERM") << "solving" << SIGTERM;
        QTest::newRow("grid task at a point, SIGTERM") << "grid" << SIGTERM;
        QTest::newRow("converter, SIGTERM") << "converter" << SIGTERM;
        QTest::newRow("at a node, SIGTERM") << "node" << SIGTERM;
        QTest::newRow("at a node, SIGINT") << "node" << SIGINT;
        QTest::newRow("converter, SIGHUP") << "converter" << SIGHUP;
        // Every other signal that would end the program ends it as cleanly.
        QTest::newRow("solving, SIGQUIT") << "solving" << SIGQUIT;
        QTest::newRow("converter, SIGQUIT") << "converter" << SIGQUIT;
        QTest::newRow("at a node, SIGUSR1") << "node" << SIGUSR1;
        QTest::newRow("grid task at a point, SIGUSR2") << "grid" << SIGUSR2;
        QTest::newRow("converter, SIGALRM") << "converter" << SIGALRM;
        QTest::newRow("at a node, the first real-time signal") << "node" << SIGRTMIN;
    }
    void aStopSignalEndsTheTaskCleanly() {
        QFETCH(QString, step);
        QFETCH(int, signal);
        fieldtab::StopSignals stopSignals([this](int number) { form_->EndForSignal(number); });
        QByteArray nodes;
        for (int i = 0; i < 200; ++i) nodes += "           0.5           0.5\r\n";
        QVERIFY(WriteFile(Path(Module1::kModelFileName), nodes + "    0    1    2       0\r\n"));
        const QByteArray converter =
            step == QStringLiteral("converter")
                ? "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\ncat \"$1\"\nexec sleep 30\n"
                : "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec cat \"$1\"\n";
        QVERIFY(WriteFile(Path(Module1::kConverterProgram), converter, true));
        QVERIFY(WriteFile(Path(Module1::kNodeResultFileName), kOldFile));
        QVERIFY(WriteFile(Path(Module1::kNodeFileName), "a node file of an earlier run\r\n"));
        QVERIFY(WriteFile(Path(Module1::kGridFileName), kOldFile));
        const bool inPackage =
            step == QStringLiteral("solving") || step == QStringLiteral("first step");
        const bool grid = step == QStringLiteral("grid");
        if (inPackage) {
            world_->blockingCall =
                step == QStringLiteral("solving") ? "RunSecondStep" : "RunFirstStep";
            QVERIFY(ClickAndActDuringTheWait(form_->Command1, [&] {
                ::raise(signal);
                QTest::qWait(50);
            }));
            QCOMPARE(leavings_, QList<int>{128 + signal});  // left at once
        } else if (step == QStringLiteral("converter")) {
            QTimer::singleShot(0, form_.get(), [&] {
                (void)QTest::qWaitFor([&] { return QFile::exists(Path(QStringLiteral("/pid"))); },
                                      5000);
                QTest::qWait(50);
                ::raise(signal);
            });
            fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        } else {
            // The task waits at its third node until the window has taken the signal.
            world_->onLocalValues = [this, signal](int number) {
                if (number != 3) return;
                ::raise(signal);
                QElapsedTimer waited;
                waited.start();
                while (!form_->Context().StopRequested() && waited.elapsed() < 5000)
                    QThread::msleep(1);
            };
            fieldtab::testing::ClickAndWait(*form_, grid ? form_->Command2 : form_->Command1);
            world_->onLocalValues = nullptr;
            // The node task stops at its next node; the grid's 121 points go on to
            // the commit, which is then refused.
            if (grid)
                QCOMPARE(Count("LocalValues"), 121);
            else
                QVERIFY(Count("LocalValues") < 200);
        }
        QCOMPARE(stopSignals.Received(), signal);
        QCOMPARE(endings_, QList<int>{0});
        QVERIFY(!form_->isVisible());
        QCOMPARE(ReadFile(Path(Module1::kNodeResultFileName)), kOldFile);
        QCOMPARE(ReadFile(Path(Module1::kGridFileName)), kOldFile);
        // The node task leaves its node file empty; the grid task does not touch it.
        QCOMPARE(ReadFile(Path(Module1::kNodeFileName)),
                 grid ? QByteArray("a node file of an earlier run\r\n") : QByteArray());
        QStringList names =
            QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        QStringList expected{QStringLiteral("Meshdump"), QStringLiteral("Nodes.txt"),
                             QStringLiteral("TNodes.prn"), QStringLiteral("Teplo1_1.mod"),
                             QStringLiteral("teplo2.prn")};
        if (!inPackage && !grid) expected << QStringLiteral("pid");
        expected.sort();
        QCOMPARE(names, expected);
        const QByteArray pid = ReadFile(Path(QStringLiteral("/pid"))).trimmed();
        if (step == QStringLiteral("converter"))
            QVERIFY2(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)),
                     "the converter is still running");
        QVERIFY(messages_.isEmpty());
    }

    // Both tasks, with a step held meanwhile: every call comes from the task
    // thread, none from the window's, and never two at once.
    void theCallsComeOneAtATimeFromTheTaskThread() {
        OneNodeConverter();
        world_->blockingCall = "RunFirstStep";
        QVERIFY(ClickAndActDuringTheWait(form_->Command2, [&] { QTest::qWait(50); }));
        QCOMPARE(form_->Label1->text(), kFinished);
        world_->blockingCall.clear();
        fieldtab::testing::ClickAndWait(*form_, form_->Command1);
        QCOMPARE(form_->Label1->text(), kFinished);
        world_->hasResults = false;  // a message from inside the task
        fieldtab::testing::ClickAndWait(*form_, form_->Command2);
        QCOMPARE(messages_, QStringList{QStringLiteral("Задача не может быть решена")});
        QVERIFY(!messageOffWindowThread_);  // the box belongs to the window's thread

        QCOMPARE(Count("Problems.Item"), 3);
        QCOMPARE(world_->callThreads.size(), std::size_t{1});
        QCOMPARE(callThreads_, std::set<QThread*>{form_->Tasks().Thread()});
        QVERIFY(form_->Tasks().Thread() != QThread::currentThread());
        QCOMPARE(world_->mostCallsInProgress.load(), 1);
    }

    void spaceAndEnterClickTheFocusedButton_data() {
        QTest::addColumn<bool>("nodeButton");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("space, Command1") << true << int(Qt::Key_Space) << int(Qt::NoModifier);
        QTest::newRow("space, Command2") << false << int(Qt::Key_Space) << int(Qt::NoModifier);
        QTest::newRow("return, Command1") << true << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("return, Command2") << false << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad enter, Command1")
            << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("keypad enter, Command2")
            << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void spaceAndEnterClickTheFocusedButton() {
        QFETCH(bool, nodeButton);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        OneNodeConverter();
        QApplication::setActiveWindow(form_.get());
        if (!QTest::qWaitForWindowActive(form_.get()))
            QSKIP("the platform does not activate the window (no window manager)");
        QPushButton* button = nodeButton ? form_->Command1 : form_->Command2;
        button->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), button);
        // A held key's repeated presses are no clicks.
        QKeyEvent repeated(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(),
                           true);
        QApplication::sendEvent(button, &repeated);
        QCOMPARE(Count("Problems.Item"), 0);
        // Sent to the window, as the keyboard does: the focused button takes it.
        // The fake's log is read only once the task has ended.
        QSignalSpy ended(form_.get(), &Form1::TaskEnded);
        QTest::keyClick(form_->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(Count("Problems.Item"), 1);
        QCOMPARE(QFile::exists(Path(QStringLiteral("/ran"))), nodeButton);
        QCOMPARE(Count("LocalValues"), nodeButton ? 1 : 121);
        QCOMPARE(form_->Label1->text(), kFinished);
        QCOMPARE(QApplication::focusWidget(), button);  // back where it was
    }

    void theFocusedButtonShowsItsFocus() {
        QApplication::setActiveWindow(form_.get());
        if (!QTest::qWaitForWindowActive(form_.get()))
            QSKIP("the platform does not activate the window (no window manager)");
        // Focused by the program at start (no key pressed yet) and by a click.
        for (Qt::FocusReason reason : {Qt::OtherFocusReason, Qt::MouseFocusReason}) {
            form_->Command2->setFocus(reason);
            QCOMPARE(QApplication::focusWidget(), form_->Command2);
            const QImage unfocused = form_->Command1->grab().toImage();
            form_->Command1->setFocus(reason);
            QCOMPARE(QApplication::focusWidget(), form_->Command1);
            const QImage focused = form_->Command1->grab().toImage();
            QVERIFY2(focused != unfocused, "the focused button looks like the other one");
        }
    }
};

QTEST_MAIN(WindowTaskTest)
#include "WindowTaskTest.moc"
