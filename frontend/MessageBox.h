#pragma once
// The program's message box: a text, no icon, a single OK button, the
// program's title; modal, returning when the user has closed it.

#include <QString>

namespace fieldtab {

void ShowMessageBox(const QString& text);

}  // namespace fieldtab
