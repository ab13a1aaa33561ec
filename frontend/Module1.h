#pragma once
// The code module of the front end: the adjustment and solving of the
// problem, and the two tabulations. It uses no widgets; it reaches the window
// only through the task context that the window hands it (TaskContext.h),
// which holds the connection state shared by the steps of a task.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "automation/Automation.h"

#include "frontend/SolverState.h"

namespace fieldtab {
class ResultFile;
class TaskContext;
}  // namespace fieldtab

namespace Module1 {

// File names of the tasks, appended to problemDirectory.
inline const QString kGridFileName = QStringLiteral("/teplo2.prn");
inline const QString kNodeFileName = QStringLiteral("/Nodes.txt");
inline const QString kNodeResultFileName = QStringLiteral("/TNodes.prn");
// The converter's program file and the model file, in the problem directory.
inline const QString kConverterProgram = QStringLiteral("/Meshdump");
inline const QString kModelFileName = QStringLiteral("/Teplo1_1.mod");

// The path of a file of the problem: problemDirectory followed by fileName,
// as the system's bytes. The folder's name is kept exactly as the package
// gave it (it need not be valid UTF-8), so that the front end reaches the
// files the package reached.
QByteArray ProblemFilePath(const SolverState& state, const QString& fileName);

// Sets the model item "Corner" to value between a begin and an end of change.
void AdjustCorner(fieldtab::TaskContext& context, const double& value);

// Runs the pending preparation steps and fetches the results: 1 when the
// problem has results, 0 when it has none (results then holds none).
std::uint8_t SolveProblem(fieldtab::TaskContext& context);

// Writes one result record for the point (x, y) at the end of file. With a
// node index and a package that gives values by node (nodeResults), the
// values are those of that node of the solved mesh, and the record keeps
// (x, y), the node's coordinates as the node table prints them.
void WritePointRecord(SolverState& state, double x, double y, fieldtab::ResultFile& file,
                      std::optional<std::int32_t> node = std::nullopt);

// Writes the values on the grid xFrom, xFrom + stepX, ... not above xTo by
// yFrom, yFrom + stepY, ... not above yTo, row by row, into problemDirectory
// followed by fileName. The file is replaced only when it is complete.
void TabulateGrid(fieldtab::TaskContext& context, const QString& fileName, const double& stepX,
                  const double& stepY, const double& xFrom, const double& xTo, const double& yFrom,
                  const double& yTo);

// Runs the converter on the model file that was solved (the first step's
// report; kModelFileName when the package does not tell) into
// problemDirectory + nodeFileName, and writes the values at every node of
// its node table into problemDirectory + resultFileName; shows "Обработка
// узла " and the count while it goes. Gives the number of nodes, or none when
// the task ended early: the converter could not be started or failed (after
// a message), or the window asked the task to stop (TaskStopped instead
// while a result pipe takes nothing). Then the result file is left as it
// was, and the node file is left empty, as it is whenever the task does not
// complete (an error too). A node file that cannot be created is a file
// error (TaskError kErrFileOpen), not a failed start; a node table cut short
// is kErrNodeTableCut, one of another node count than the solved mesh
// kErrMeshMismatch.
std::optional<std::int32_t> TabulateNodes(fieldtab::TaskContext& context,
                                          const QString& nodeFileName,
                                          const QString& resultFileName);

}  // namespace Module1
