/*
 * Joins the directory and the encoded name byte for byte, adding no separator.
 */
#include <QFile>

#include "frontend/Module1.h"

namespace Module1 {

QByteArray ProblemFilePath(const SolverState& state, const QString& fileName) {
    return QByteArray::fromStdString(state.problemDirectory) + QFile::encodeName(fileName);
}

}  // namespace Module1
