// The grid task of Fieldtab on a generated model: the first click (the
// package reads the mesh, solves, and the 121 grid points are tabulated),
// then further clicks, which solve again after the value of "Corner" is set.
// Each is timed from the click to "Расчет закончен!" in the status line.
//
// Usage: grid_task_bench [NODES [RUNS]]   (default 1000000 nodes, 3 runs)
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "frontend/StatusLine.h"
#include "frontend/TaskControl.h"
#include "tools/modelgen/ModelGenerator.h"
#include "veltrex/StandIn.h"

namespace {

const char* const kProblem = R"(model Teplo1_1.mod
block  Plate  conductivity 1 source 2
edge   Left   temperature 0
edge   Bottom flux 0
edge   Right  convection 5 0
edge   Top    convection 5 0
vertex Corner temperature 1
)";

long PeakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const long targetNodes = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir folder;
    const QString dir = folder.path();
    modelgen::ModelShape base;
    base.x0 = 0, base.x1 = 2, base.y0 = 0, base.y1 = 1;
    base.blockLabel = "Plate";
    base.sideLabels = {"Bottom", "Right", "Top", "Left"};
    base.cornerLabels[modelgen::kTopRight] = "Corner";
    modelgen::ModelShape shape = modelgen::ShapeForNodeCount(targetNodes, base);
    const long long nodes = modelgen::DescribeModel(shape).numNodes;
    modelgen::WriteModelFile(shape, (dir + Module1::kModelFileName).toStdString());
    {
        QFile problem(dir + QStringLiteral("/teplo1.pbm"));
        if (!problem.open(QIODevice::WriteOnly) || problem.write(kProblem) < 0) return 1;
    }

    qputenv("VELTREX_PROBLEMS", dir.toLocal8Bit());
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();
    fieldtab::SetMessageFunction(
        [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    Form1 form;
    form.show();
    const QString finished = QStringLiteral("Расчет закончен!");
    bool done = false;
    fieldtab::StatusLine::Instance().Watch([&](const QString& text) {
        if (text == finished) done = true;
        form.Label1->setText(text);
    });
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        done = false;
        QElapsedTimer clock;
        clock.start();
        form.Command2->click();
        // The task may finish within the click or later, off the window's thread.
        while (!done && clock.elapsed() < 600'000) QCoreApplication::processEvents();
        if (!done) {
            std::fprintf(stderr, "the grid task did not finish\n");
            return 1;
        }
        seconds.push_back(clock.nsecsElapsed() * 1e-9);
    }
    QFile result(dir + Module1::kGridFileName);
    std::printf(
        "Grid task on %lld nodes, platform %s; each run a click on the grid task's button\n", nodes,
        qPrintable(QGuiApplication::platformName()));
    for (int run = 0; run < runs; ++run)
        std::printf("click %d: %.3f s%s\n", run + 1, seconds[run],
                    run == 0 ? " (first step, second step, 121 points)"
                             : " (second step after SetValue, 121 points)");
    std::printf("result file %lld bytes; peak resident memory %.0f MB\n",
                static_cast<long long>(result.size()),
                static_cast<double>(PeakResidentKilobytes()) / 1024);
    return result.size() > 0 ? 0 : 1;
}
