// The window during the grid task on a large plate: how long the window
// thread went without processing events, whether a click on the other button
// during the solve is ever run, whether the window paints again after it was
// minimised (unmapped) and restored, and how long the program takes to end
// when its window is closed during the solve.
//
// Usage: window_liveness_bench [NODES]      (default 100000 nodes)
// Two runs of the program's window, each in a child process of this one:
//   1. "run": the grid task to its end; during the solve the other button is
//      clicked and the window is minimised and restored;
//   2. "close": the window is closed during the solve.
// With an X display (e.g. under xvfb-run) the window is on X and this
// program does what a window manager does: it pings the window
// (_NET_WM_PING) every 20 ms and notes the longest answer, unmaps and maps
// it, reads its pixels back, and closes it with WM_DELETE_WINDOW. Without a
// display the window is offscreen and the child does these itself.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/DemoPlate.h"
#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/MessageBox.h"
#include "frontend/Module1.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

// Xlib's macros (Bool, Status, None, ...) would clash with Qt's headers: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void Say(const char* format, double value) {
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

// ---- the child: Fieldtab's window with the stand-in package ----

int Child(const QString& mode, bool onX) {
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();
    Form1 form;
    form.Context().SetDetailedMessageFunction(fieldtab::ShowMessageBox);
    form.show();
    Say("window %.0f", static_cast<double>(form.winId()));

    // The longest time between two ticks of a 2 ms timer while a task runs.
    QElapsedTimer sinceTick;
    double longestGap = 0;
    int tasksSeen = 0;
    bool wasRunning = false, solvingSaid = false, finished = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const bool running = form.TaskRunning();
        if (running && wasRunning)
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed() / 1e6);
        if (running && !wasRunning) ++tasksSeen;
        wasRunning = running;
        sinceTick.restart();
        if (!solvingSaid && form.Label1->text() == fieldtab::kSolvingText) {
            solvingSaid = true;
            Say("solving %.3f", NowMs());
        }
        if (!finished && !running && form.Label1->text() == fieldtab::kFinishedText) {
            finished = true;
            Say("finished %.3f", NowMs());
            QTimer::singleShot(500, [&] {
                Say("tasks %.0f", tasksSeen);
                Say("longest gap ms %.2f", longestGap);
                QCoreApplication::exit(0);
            });
        }
    });
    ticker.start(2);
    QTimer reporter;  // the gap so far, for a run that ends by the close
    QObject::connect(&reporter, &QTimer::timeout, [&] { Say("gap so far ms %.2f", longestGap); });
    reporter.start(250);

    QTimer::singleShot(100, [&] { form.Command2->click(); });
    if (mode == QStringLiteral("run")) {
        // Once solving: the other button, by mouse and by keyboard.
        QTimer* poke = new QTimer(&form);
        QObject::connect(poke, &QTimer::timeout, [&, poke] {
            if (!solvingSaid) return;
            poke->stop();
            QTimer::singleShot(300, [&] {
                QTest::mouseClick(form.Command1, Qt::LeftButton);
                QTest::keyClick(form.Command1, Qt::Key_Space);
                QTest::keyClick(form.Command1, Qt::Key_Return);
                Say("clicked %.3f", NowMs());
                if (!onX) {
                    form.showMinimized();
                    QTimer::singleShot(200, [&] {
                        form.showNormal();
                        const QImage image = form.grab().toImage();
                        int red = 0;
                        for (int y = 0; y < image.height(); ++y)
                            for (int x = 0; x < image.width(); ++x) {
                                QColor c = image.pixelColor(x, y);
                                red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
                            }
                        Say("red pixels after restore %.0f", red);
                    });
                }
            });
        });
        poke->start(10);
    } else if (!onX) {
        QTimer* closer = new QTimer(&form);
        QObject::connect(closer, &QTimer::timeout, [&, closer] {
            if (!solvingSaid) return;
            closer->stop();
            QTimer::singleShot(1000, [&] {
                Say("closing %.3f", NowMs());
                form.windowHandle()->close();
            });
        });
        closer->start(10);
    }
    return QApplication::exec();
}

// ---- the driver: a window manager's part on X ----

struct X {
    Display* display = nullptr;
    Window window = 0;
    Atom protocols = 0, deleteWindow = 0, ping = 0;
    double pingSent = -1;
    long pingStamp = 0;
    double longestPing = 0;
    int pings = 0;

    bool Open(Window w) {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        window = w;
        protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        ping = XInternAtom(display, "_NET_WM_PING", False);
        // The answer goes to the root window, to those that watch its structure.
        XSelectInput(display, DefaultRootWindow(display),
                     StructureNotifyMask | SubstructureNotifyMask);
        XFlush(display);
        return true;
    }
    void SendProtocol(Atom what, long stamp) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(what);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    // Sends a ping when none is out; notes the answers.
    void Pump() {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                event.xclient.data.l[1] == pingStamp && pingSent >= 0) {
                longestPing = std::max(longestPing, NowMs() - pingSent);
                ++pings;
                pingSent = -1;
            }
        }
        if (pingSent < 0) {
            pingSent = NowMs();
            SendProtocol(ping, ++pingStamp);
        } else {
            // A ping out for long still counts, should the answer never come.
            longestPing = std::max(longestPing, NowMs() - pingSent);
        }
    }
    int RedPixels() {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (!image) return -1;
        int red = 0;
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                red += r > 200 && g < 80 && b < 80;
            }
        XDestroyImage(image);
        return red;
    }
};

struct RunReport {
    double solvingAt = -1, finishedAt = -1, closingAt = -1, exitAt = -1, longestGap = -1,
           longestPing = -1;
    int tasks = -1, redBefore = -1, redAfter = -1, pings = 0;
    bool clicked = false;
};

RunReport Drive(const QString& self, const QString& dir, const QString& mode, bool onX) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELTREX_PROBLEMS"), dir);
    if (!onX) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(self, {QStringLiteral("--child"), mode});
    child.waitForStarted(-1);
    RunReport report;
    X x;
    bool xOpen = false, unmapped = false, mapped = false, closed = false;
    double unmapAt = -1, mapAt = -1;
    QByteArray pending;
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(onX ? 20 : 100);
        pending += child.readAllStandardOutput();
        for (int end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            auto value = [&line] { return line.mid(line.lastIndexOf(' ') + 1).toDouble(); };
            if (line.startsWith("window ") && onX)
                xOpen = x.Open(static_cast<Window>(line.mid(7).toULongLong()));
            else if (line.startsWith("solving "))
                report.solvingAt = value();
            else if (line.startsWith("finished "))
                report.finishedAt = value();
            else if (line.startsWith("closing "))
                report.closingAt = value();
            else if (line.startsWith("clicked "))
                report.clicked = true;
            else if (line.startsWith("tasks "))
                report.tasks = static_cast<int>(value());
            else if (line.startsWith("longest gap ms ") || line.startsWith("gap so far ms "))
                report.longestGap = value();
            else if (line.startsWith("red pixels after restore "))
                report.redAfter = static_cast<int>(value());
        }
        // The window manager's part runs from the solve to the task's end (not
        // while the program frees its memory at the end).
        if (!xOpen || report.solvingAt < 0 || report.finishedAt >= 0) continue;
        x.Pump();
        const double sinceSolving = NowMs() - report.solvingAt;
        if (mode == QStringLiteral("run")) {
            if (!unmapped && sinceSolving > 600) {
                report.redBefore = x.RedPixels();
                XUnmapWindow(x.display, x.window);  // as a window manager minimises it
                XFlush(x.display);
                unmapped = true;
                unmapAt = NowMs();
            } else if (unmapped && !mapped && NowMs() - unmapAt > 300) {
                XMapWindow(x.display, x.window);
                XFlush(x.display);
                mapped = true;
                mapAt = NowMs();
            } else if (mapped && report.redAfter < 0 && NowMs() - mapAt > 300) {
                report.redAfter = x.RedPixels();
            }
        } else if (!closed && sinceSolving > 1000) {
            report.closingAt = NowMs();
            x.SendProtocol(x.deleteWindow, CurrentTime);
            closed = true;
        }
    }
    report.exitAt = NowMs();
    if (xOpen) {
        report.longestPing = x.longestPing;
        report.pings = x.pings;
        XCloseDisplay(x.display);
    }
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    const bool child = argc > 2 && std::string(argv[1]) == "--child";
    const bool onX = std::getenv("DISPLAY") && *std::getenv("DISPLAY") &&
                     qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("offscreen");
    if (!onX) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (child) return Child(QString::fromLocal8Bit(argv[2]), onX);

    const long targetNodes = argc > 1 ? std::atol(argv[1]) : 100000;
    QTemporaryDir folder;
    const QString dir = folder.path();
    const long long nodes = bench::WriteDemoPlate(dir.toStdString(), targetNodes);
    if (nodes < 0) return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const QString grid = dir + Module1::kGridFileName;
    std::printf("Grid task on a plate of %lld nodes, window on %s\n\n", nodes,
                onX ? "X (this program plays the window manager)" : "the offscreen platform");

    RunReport run = Drive(self, dir, QStringLiteral("run"), onX);
    const bool gridWritten = QFile::exists(grid);
    const bool nodeTaskRan = QFile::exists(dir + Module1::kNodeFileName) ||
                             QFile::exists(dir + Module1::kNodeResultFileName);
    std::printf(
        "run to the end: tasks run %d (1 expected), other button clicked during the solve: "
        "%s, node task ran: %s, teplo2.prn written: %s\n",
        run.tasks, run.clicked ? "yes" : "no", nodeTaskRan ? "yes" : "no",
        gridWritten ? "yes" : "no");
    std::printf("  longest time without processing events during the task: %.2f ms (2 ms timer)\n",
                run.longestGap);
    if (onX)
        std::printf(
            "  longest answer to the window manager's ping: %.2f ms over %d pings; red "
            "status pixels before minimising %d, after restoring %d\n",
            run.longestPing, run.pings, run.redBefore, run.redAfter);
    else
        std::printf("  red status pixels after minimising and restoring: %d\n", run.redAfter);

    QFile::remove(grid);
    RunReport close = Drive(self, dir, QStringLiteral("close"), onX);
    if (close.closingAt < 0)
        std::printf(
            "close during the solve: the solve ended before the close (too small a plate)\n");
    else
        std::printf("close during the solve: from close to exit %.1f ms, teplo2.prn written: %s\n",
                    close.exitAt - close.closingAt, QFile::exists(grid) ? "yes" : "no");
    std::printf("  longest time without processing events before the close: %.2f ms",
                close.longestGap);
    if (onX)
        std::printf(", longest ping answer %.2f ms over %d pings", close.longestPing, close.pings);
    std::printf("\n");
    const bool good = run.tasks == 1 && !nodeTaskRan && gridWritten && !QFile::exists(grid) &&
                      close.closingAt > 0 && close.exitAt - close.closingAt < 3000 &&
                      run.redAfter > 0;
    return good ? 0 : 1;
}
