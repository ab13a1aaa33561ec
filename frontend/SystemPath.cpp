/*
 * Converts path bytes and errno values into message text, keeping no state.
 */
#include "frontend/SystemPath.h"

#include <QFile>
#include <system_error>

namespace fieldtab {

QString ShownPath(const QByteArray& path) { return QFile::decodeName(path); }

std::string ShownPathText(const QByteArray& path) { return ShownPath(path).toStdString(); }

// Callers must save errno before another call changes it.
std::string SystemCause(int errorNumber) { return std::generic_category().message(errorNumber); }

}  // namespace fieldtab
