#include "bench/common/StandInWindow.h"

#include <cstdio>

#include "frontend/AppSetup.h"
#include "frontend/TaskControl.h"
#include "veltrex/StandIn.h"

namespace bench {

void SetUpStandInWindow(const QString& folder) {
    qputenv("VELTREX_PROBLEMS", folder.toLocal8Bit());
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();
    fieldtab::SetMessageFunction(
        [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
}

}  // namespace bench
