// FieldtabDemoRun: clicks both buttons of Fieldtab's window in turn, the grid
// task and then the node task, on the package's problem folder, and reports
// what the status line says after each. The main job uses it where there is
// no display to show the window to a user. Exit status 0 when both tasks
// have finished, 1 otherwise.

#include <QApplication>
#include <cstdio>

#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();
    Form1 form;
    bool quiet = true;
    form.Context().SetMessageFunction([&quiet](const QString& text) {
        quiet = false;
        std::fprintf(stderr, "Fieldtab message: %s\n", text.toUtf8().constData());
    });
    int endStatus = -1;
    form.Context().SetEndFunction([&endStatus](int status) { endStatus = status; });
    form.show();
    const QString finished = fieldtab::kFinishedText;
    for (QPushButton* button : form.TaskButtons()) {
        button->click();
        std::printf("%s: %s\n", button->text().toUtf8().constData(),
                    form.Label1->text().toUtf8().constData());
        if (endStatus >= 0 || !quiet || form.Label1->text() != finished) return 1;
    }
    return 0;
}
