#include "frontend/AppSetup.h"

#include <signal.h>

#include <QApplication>

#include "frontend/AppIcon.h"
#include "frontend/TaskTexts.h"

namespace fieldtab {

void SetUpApplication() {
    QApplication::setApplicationName(QString::fromLatin1(kProgramTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
    // Ties the window to the installed desktop entry and its icon.
    QApplication::setDesktopFileName(QStringLiteral("fieldtab"));
    QApplication::setWindowIcon(AppIcon());
}

void IgnoreWriteSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace fieldtab
