#include "frontend/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include "frontend/TaskTexts.h"

namespace fieldtab {

void ShowMessageBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace fieldtab
