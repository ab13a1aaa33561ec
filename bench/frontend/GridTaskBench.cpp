// The grid task of Fieldtab on a generated model: the first click (the
// package reads the mesh, solves, and the 121 grid points are tabulated),
// then further clicks, which solve again after the value of "Corner" is set.
// Each is timed from the click to "Расчет закончен!" in the status line.
//
// Usage: grid_task_bench [NODES [RUNS [JITTER]]]   (default 1000000 nodes, 3 runs, 0)
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/DemoPlate.h"
#include "bench/common/StandInWindow.h"
#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "frontend/TaskContext.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const long targetNodes = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double jitter = argc > 3 ? std::atof(argv[3]) : 0;

    QTemporaryDir folder;
    const QString dir = folder.path();
    const long long nodes = bench::WriteDemoPlate(dir.toStdString(), targetNodes, jitter);
    if (nodes < 0) return 1;

    Form1 form;
    bench::SetUpStandInWindow(dir, form);
    form.show();
    const QString finished = fieldtab::kFinishedText;
    bool done = false;
    form.Context().Status().Watch([&](const QString& text) {
        if (text == finished) done = true;
        form.Label1->setText(text);
    });
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        done = false;
        QElapsedTimer clock;
        clock.start();
        form.Command2->click();
        // The click starts the task and returns; its end comes back to the
        // window later, off the task's thread.
        while ((!done || form.TaskRunning()) && clock.elapsed() < 600'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!done) {
            std::fprintf(stderr, "the grid task did not finish; the status line says \"%s\"\n",
                         qPrintable(form.Label1->text()));
            return 1;
        }
        seconds.push_back(clock.nsecsElapsed() * 1e-9);
    }
    QFile result(dir + Module1::kGridFileName);
    const std::string size =
        nodes > 0 ? std::to_string(nodes) + " nodes" : std::string("the model of BENCH_MODEL");
    std::printf("Grid task on %s, platform %s; each run a click on the grid task's button\n",
                size.c_str(), qPrintable(QGuiApplication::platformName()));
    for (int run = 0; run < runs; ++run)
        std::printf("click %d: %.3f s%s\n", run + 1, seconds[run],
                    run == 0 ? " (first step, second step, 121 points)"
                             : " (second step after SetValue, 121 points)");
    std::printf(
        "result file %lld bytes; peak resident memory %.0f MB, of the solver processes %.0f MB\n",
        static_cast<long long>(result.size()),
        static_cast<double>(bench::PeakResidentKilobytes()) / 1024,
        static_cast<double>(bench::DescendantsPeakKilobytes()) / 1024);
    return result.size() > 0 ? 0 : 1;
}
