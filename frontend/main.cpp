// Fieldtab: tabulates the solution of the package's heat problem on a grid
// and at the mesh nodes.

#include <signal.h>

#include <QApplication>

#include "fileio/WholeFile.h"
#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/MessageBox.h"
#include "frontend/StopSignals.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

int main(int argc, char** argv) {
    // A reader of a result pipe that goes is a write error, not the end.
    ::signal(SIGPIPE, SIG_IGN);
    // A fatal signal removes a named temporary of a result file first;
    // SIGTERM, SIGINT and SIGHUP end the program through its window below.
    fileio::RemoveTemporariesOnFatalSignals();
    QApplication application(argc, argv);
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();

    Form1 form;
    form.Context().SetMessageFunction(fieldtab::ShowMessageBox);
    fieldtab::StopSignals stopSignals([&form](int signal) { form.EndForSignal(signal); });
    form.show();
    const int status = application.exec();
    // Ended by a signal: the status a shell expects of it.
    return stopSignals.Received() ? 128 + stopSignals.Received() : status;
}
