#include "bench/common/StandInWindow.h"

#include <cstdio>

#include "frontend/AppSetup.h"
#include "frontend/Form1.h"
#include "frontend/TaskContext.h"
#include "veltrex/StandIn.h"

namespace bench {

void SetUpStandInWindow(const QString& folder, Form1& form) {
    qputenv("VELTREX_PROBLEMS", folder.toLocal8Bit());
    fieldtab::SetUpApplication();
    veltrex::RegisterStandIn();
    // The function captures nothing, so it can outlive this call.
    form.Context().SetMessageFunction(
        [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
}

}  // namespace bench
