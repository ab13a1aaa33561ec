// The node task on a generated model: the whole task as a click on the
// window runs it, split into its phases by the times at which the status line
// changes; the converter alone; the cost per node; and what painting the
// progress at every node would cost. Compared with the fixed ten-second wait
// that the task no longer does.
//
// Usage: node_task_bench [NODES [RUNS]]   (default 100000 nodes, 3 runs)
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/common/DemoPlate.h"
#include "bench/common/StandInWindow.h"
#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "frontend/TaskContext.h"

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds since the clock started, at each change of the status line.
struct Phases {
    double clear = -1, firstNode = -1, lastNode = -1, finished = -1;
    int nodes = 0;
};

// The node table's lines (two numbers each) at the head of the converter's output.
long long NodeLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    long long lines = 0;
    while (!file.atEnd()) {
        const QList<QByteArray> words = file.readLine().simplified().split(' ');
        bool x = false, y = false;
        if (words.size() != 2) break;
        words[0].toDouble(&x);
        words[1].toDouble(&y);
        if (!x || !y) break;
        ++lines;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const long targetNodes = argc > 1 ? std::atol(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir folder;
    const QString dir = folder.path();
    long long nodes = bench::WriteDemoPlate(dir.toStdString(), targetNodes);
    if (nodes < 0) return 1;
    const bool givenModel = nodes == 0;  // BENCH_MODEL: its nodes are the converter's node lines
    if (!QFile::copy(QStringLiteral(MESHDUMP_PATH), dir + Module1::kConverterProgram)) return 1;

    // The converter alone, its output into a file as in the task.
    std::vector<double> converterTimes;
    for (int run = 0; run < runs; ++run) {
        QProcess converter;
        converter.setStandardOutputFile(dir + QStringLiteral("/alone.txt"));
        QElapsedTimer clock;
        clock.start();
        converter.start(dir + Module1::kConverterProgram, {dir + Module1::kModelFileName});
        if (!converter.waitForFinished(-1) || converter.exitCode() != 0) return 1;
        converterTimes.push_back(clock.nsecsElapsed() * 1e-9);
    }

    // The node task through the window.
    Form1 form;
    bench::SetUpStandInWindow(dir, form);
    form.show();
    QElapsedTimer clock;
    Phases phases;
    const QString progress = fieldtab::kNodeProgressText;
    // The times of the changes of the status line, noted on the task thread
    // (the label then keeps its text from the start; the click's return
    // orders these notes before they are read).
    form.Context().Status().Watch([&](const QString& text) {
        double now = clock.nsecsElapsed() * 1e-9;
        if (text.isEmpty()) {
            phases.clear = now;
        } else if (text.startsWith(progress)) {
            if (phases.firstNode < 0) phases.firstNode = now;
            phases.lastNode = now;
            ++phases.nodes;
        } else {
            phases.finished = now;
        }
    });
    std::vector<Phases> tasks;
    for (int run = 0; run < runs; ++run) {
        phases = {};
        clock.start();
        form.Command1->click();
        // The window starts the task and returns; its end comes later.
        while (form.TaskRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (phases.finished < 0) {
            std::fprintf(stderr, "the node task did not finish\n");
            return 1;
        }
        tasks.push_back(phases);
    }
    if (givenModel) nodes = NodeLines(dir + QStringLiteral("/alone.txt"));
    QFile result(dir + Module1::kNodeResultFileName);
    const qint64 resultBytes = result.size();

    // What one paint of the progress costs: set the text, process the events.
    const int paints = 2000;
    QElapsedTimer paintClock;
    paintClock.start();
    for (int i = 0; i < paints; ++i) {
        form.Label1->setText(progress + QString::number(i));
        QCoreApplication::processEvents();
    }
    const double perPaint = paintClock.nsecsElapsed() * 1e-9 / paints;

    const double converter = Median(converterTimes);
    std::printf(
        "Node task on %lld nodes, platform %s; each run a click on the node task's button\n\n",
        nodes, qPrintable(QGuiApplication::platformName()));
    std::printf("| seconds | ");
    for (int run = 1; run <= runs; ++run) std::printf("run %d | ", run);
    std::printf("\n|---|");
    for (int run = 1; run <= runs; ++run) std::printf("--:|");
    std::printf("\n");
    auto row = [&](const char* name, auto field) {
        std::printf("| %s | ", name);
        for (const Phases& p : tasks) std::printf("%.3f | ", field(p));
        std::printf("\n");
    };
    row("whole task, click to \"Расчет закончен!\"", [](const Phases& p) { return p.finished; });
    row("connect and adjust", [](const Phases& p) { return p.clear; });
    row("solve, converter, opening the files",
        [](const Phases& p) { return p.firstNode - p.clear; });
    row("node loop, first to last node", [](const Phases& p) { return p.lastNode - p.firstNode; });
    row("closing the files, result put in place",
        [](const Phases& p) { return p.finished - p.lastNode; });
    std::vector<double> loops;
    for (const Phases& p : tasks) loops.push_back(p.lastNode - p.firstNode);
    const double perNode = Median(loops) / static_cast<double>(std::max<long long>(1, nodes - 1));
    std::printf("\nconverter alone, output to a file: %.3f s (median of %d)\n", converter, runs);
    std::printf(
        "per node: %.2f us (package query, record, status text; the window paints the latest on "
        "its own thread)\n",
        perNode * 1e6);
    std::printf("one paint of the progress: %.1f us; painting at every node would add %.2f s\n",
                perPaint * 1e6, perPaint * static_cast<double>(nodes));
    std::printf("the fixed ten-second wait alone: 10 s, %.0f times the last run's whole task\n",
                10 / tasks.back().finished);
    std::printf("nodes counted in the status line: %d; result file %lld bytes\n", tasks[0].nodes,
                static_cast<long long>(resultBytes));
    return tasks[0].nodes == nodes ? 0 : 1;
}
