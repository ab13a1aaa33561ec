// Fieldtab: tabulates the solution of the package's heat problem on a grid
// and at the mesh nodes.

#include <QApplication>

#include "fileio/WholeFile.h"
#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/MessageBox.h"
#include "frontend/StopSignals.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

int main(int argc, char** argv) {
    // A reader of a result pipe that goes, a file beyond the size limit: write errors, not the end.
    fieldtab::IgnoreWriteSignals();
    QApplication application(argc, argv);
    // The signals that would end the program (Ctrl+C, SIGTERM, SIGQUIT, ...)
    // end it through its window; the event loop, where they are taken, runs
    // only once the window exists.
    Form1* window = nullptr;
    fieldtab::StopSignals stopSignals([&window](int signal) {
        if (window) window->EndForSignal(signal);
    });
    // A fault of the program removes a named temporary of a result file first.
    fileio::RemoveTemporariesOnFatalSignals();
    fieldtab::EmptyFileOnFaults();  // the node file too, before those handlers
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();

    Form1 form;
    window = &form;
    form.Context().SetDetailedMessageFunction(fieldtab::ShowMessageBox);
    form.show();
    const int status = application.exec();
    // Ended by a signal: the status a shell expects of it.
    const int signal =
        stopSignals.Received() ? stopSignals.Received() : fieldtab::StopSignals::Caught();
    return signal ? 128 + signal : status;
}
