// Fieldtab: tabulates the solution of the package's heat problem on a grid
// and at the mesh nodes.

#include <QApplication>

#include "AppSetup.h"
#include "Form1.h"
#include "MessageBox.h"
#include "StandIn.h"
#include "TaskControl.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();
    fieldtab::SetMessageFunction(fieldtab::ShowMessageBox);

    Form1 form;
    form.show();
    return application.exec();
}
