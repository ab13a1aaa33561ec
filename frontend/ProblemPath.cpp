#include <QFile>

#include "frontend/Module1.h"

namespace Module1 {

QByteArray ProblemFilePath(const QString& fileName) {
    return QByteArray::fromStdString(solverState.problemDirectory) + QFile::encodeName(fileName);
}

}  // namespace Module1
