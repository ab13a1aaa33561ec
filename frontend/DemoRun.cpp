// FieldtabDemoRun: clicks the task buttons of Fieldtab's window, which is
// kept off screen (QT_QPA_PLATFORM=offscreen) or shown where there is a
// display, on the package's problem folder, and reports after each task what
// the status line says, the reason of a refusal and the file written. For
// users and jobs without a display. Exit status 0 when every task asked for
// has finished, 1 otherwise, 2 for a bad command line, 128 + the signal when
// a signal ended it.

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/WholeFile.h"
#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "frontend/StopSignals.h"
#include "frontend/SystemPath.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

namespace {

const char* const kUsage =
    "Usage: FieldtabDemoRun [--task grid|nodes|both]\n"
    "\n"
    "Runs Fieldtab's tasks on the problem folder of the package (VELTREX_PROBLEMS,\n"
    "else the current directory), as the window's buttons do:\n"
    "  grid   \"К пункту 3.1\": the 11 x 11 grid into teplo2.prn\n"
    "  nodes  \"К пункту 3.2\": every mesh node into TNodes.prn (the converter's\n"
    "         tables into Nodes.txt)\n"
    "  both   the grid task, then the node task (the default); the first that\n"
    "         fails ends the run\n"
    "After each task it prints the status line, the reason of a refusal and the\n"
    "file written. Without a display, set QT_QPA_PLATFORM=offscreen (or run it\n"
    "under xvfb-run).\n"
    "  --help  this text; nothing is run\n";

struct Task {
    const char* option;
    const char* button;      // the object name of its button
    const QString* written;  // the result file, in the problem folder
};
const Task kTasks[] = {
    {"grid", "Command2", &Module1::kGridFileName},
    {"nodes", "Command1", &Module1::kNodeResultFileName},
};

int Usage(int status) {
    std::fputs(kUsage, status == 0 ? stdout : stderr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const Task*> tasks = {&kTasks[0], &kTasks[1]};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") return Usage(0);
        std::string value;
        if (argument == "--task" && i + 1 < argc)
            value = argv[++i];
        else if (argument.rfind("--task=", 0) == 0)
            value = argument.substr(7);
        else {
            std::fprintf(stderr, "FieldtabDemoRun: unknown argument '%s'\n\n", argv[i]);
            return Usage(2);
        }
        if (value == "grid")
            tasks = {&kTasks[0]};
        else if (value == "nodes")
            tasks = {&kTasks[1]};
        else if (value == "both")
            tasks = {&kTasks[0], &kTasks[1]};
        else {
            std::fprintf(stderr, "FieldtabDemoRun: --task takes grid, nodes or both, not '%s'\n\n",
                         value.c_str());
            return Usage(2);
        }
    }

    fieldtab::IgnoreWriteSignals();
    QApplication application(argc, argv);
    // The same stop as the program's: Ctrl+C, SIGTERM, SIGQUIT, ... end the
    // task through the window, leaving no node file and no result file half done.
    Form1* window = nullptr;
    fieldtab::StopSignals stopSignals([&window](int signal) {
        if (window) window->EndForSignal(signal);
    });
    fileio::RemoveTemporariesOnFatalSignals();
    fieldtab::EmptyFileOnFaults();  // the node file too, before those handlers
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();
    Form1 form;
    window = &form;
    QString message, details;
    form.Context().SetDetailedMessageFunction([&](const QString& text, const QString& reason) {
        message = text;
        details = reason;
        std::fprintf(stderr, "Fieldtab message: %s\n", text.toUtf8().constData());
    });
    int endStatus = -1;
    form.Context().SetEndFunction([&endStatus](int status) { endStatus = status; });
    form.show();
    for (const Task* task : tasks) {
        QPushButton* button = form.findChild<QPushButton*>(QLatin1String(task->button));
        if (!button) return 1;
        message.clear();
        details.clear();
        // The window starts the task and returns; its end comes as a signal.
        QEventLoop untilEnded;
        QObject::connect(&form, &Form1::TaskEnded, &untilEnded, &QEventLoop::quit);
        button->click();
        if (form.TaskRunning()) untilEnded.exec();
        // A stop signal, whether or not the event loop has handled it yet.
        if (int signal =
                stopSignals.Received() ? stopSignals.Received() : fieldtab::StopSignals::Caught())
            return 128 + signal;
        std::printf("%s: %s\n", button->text().toUtf8().constData(),
                    form.Label1->text().toUtf8().constData());
        if (!message.isEmpty()) std::printf("  message: %s\n", message.toUtf8().constData());
        if (!details.isEmpty()) std::printf("  reason: %s\n", details.toUtf8().constData());
        const bool finished =
            endStatus < 0 && message.isEmpty() && form.Label1->text() == fieldtab::kFinishedText;
        if (finished) {
            const QByteArray written =
                Module1::ProblemFilePath(form.Context().Solver(), *task->written);
            std::printf("  written: %s\n", fieldtab::ShownPathText(written).c_str());
            // Further reports of the solve (such as its heat balance) go here.
        }
        std::fflush(stdout);
        if (!finished) return 1;
    }
    return 0;
}
