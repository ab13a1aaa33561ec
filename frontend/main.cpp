// Fieldtab: tabulates the solution of the package's heat problem on a grid
// and at the mesh nodes.

#include <QApplication>

#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/MessageBox.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();

    Form1 form;
    form.Context().SetMessageFunction(fieldtab::ShowMessageBox);
    form.show();
    return application.exec();
}
