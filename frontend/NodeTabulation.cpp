// The node task's tabulation: the converter writes the mesh into the node
// file, and the values at each node of its node table go into the result file.

#include <QElapsedTimer>
#include <limits>

#include "frontend/ConverterRun.h"
#include "frontend/Module1.h"
#include "frontend/NodeFile.h"
#include "frontend/ResultFile.h"
#include "frontend/SystemPath.h"
#include "frontend/TaskContext.h"
#include "frontend/TaskError.h"

namespace Module1 {

namespace {

// Lets the window paint the progress and take its events, but not at every
// node: with many nodes the painting would cost more than the nodes.
class ProgressPainter {
  public:
    ProgressPainter() { clock_.start(); }

    void Node() {
        if (clock_.elapsed() < kProgressPaintMs) return;
        Paint();
    }
    void Paint() {
        fieldtab::ProcessPendingEvents();
        clock_.restart();
    }

  private:
    QElapsedTimer clock_;
};

[[noreturn]] void MeshMismatch(const QByteArray& nodePath, const QByteArray& modelPath,
                               std::int64_t found, std::int64_t solved) {
    throw fieldtab::TaskError(
        fieldtab::kErrMeshMismatch,
        "Сетка в файле узлов " + fieldtab::ShownPathText(nodePath) +
            " не совпадает с решенной сеткой модели " + fieldtab::ShownPathText(modelPath) + ": " +
            (found > solved ? "больше " + std::to_string(solved) : std::to_string(found)) +
            " узлов вместо " + std::to_string(solved));
}

}  // namespace

std::optional<std::int32_t> TabulateNodes(fieldtab::TaskContext& context,
                                          const QString& nodeFileName,
                                          const QString& resultFileName) {
    SolverState& state = context.Solver();
    const QByteArray nodePath = ProblemFilePath(state, nodeFileName);
    // Opened here, before the converter starts, so that a node file that
    // cannot be written is a file error and not taken for a failed start.
    fieldtab::NodeFileOutput nodeFile(nodePath);
    // Made ready before the converter runs, so that a result file that
    // cannot be written is known before any work.
    fieldtab::ResultFile result(ProblemFilePath(state, resultFileName),
                                [&context] { return context.StopRequested(); });

    // The mesh that was solved is the one converted: the model file the
    // package read, where it tells it, else the program's own model file.
    const QByteArray modelPath = state.mesh && !state.mesh->modelFile.empty()
                                     ? QByteArray::fromStdString(state.mesh->modelFile)
                                     : ProblemFilePath(state, kModelFileName);
    fieldtab::ConverterOutcome converter = fieldtab::RunConverter(
        context, ProblemFilePath(state, kConverterProgram), modelPath, nodeFile.Descriptor());
    switch (converter.kind) {
        case fieldtab::ConverterOutcome::kFinished:
            break;
        case fieldtab::ConverterOutcome::kNotStarted:
            // The node file holds nothing of this model: nothing to tabulate.
            nodeFile.Empty();
            context.ShowMessage(fieldtab::kStartFailureMessage + QLatin1Char('\n') +
                                converter.report);
            return std::nullopt;
        case fieldtab::ConverterOutcome::kFailed:
            nodeFile.Empty();  // whatever the converter wrote before it failed
            context.ShowMessage(converter.report);
            return std::nullopt;
        case fieldtab::ConverterOutcome::kStopped:
            return std::nullopt;
    }

    // Read from the file the converter wrote into, whatever has its name now.
    fieldtab::NodeFileReader nodes(nodeFile.Descriptor(), nodePath);
    // The count the package solved on; -1 when it does not tell.
    const std::int64_t expected = state.mesh ? state.mesh->nodes : -1;
    fieldtab::StatusLine& status = context.Status();
    ProgressPainter painter;
    std::int32_t count = 0;
    while (std::optional<fieldtab::NodePoint> node = nodes.NextNode()) {
        if (count == std::numeric_limits<std::int32_t>::max())
            throw fieldtab::TaskError(fieldtab::kErrTooManyNodes,
                                      "В файле узлов больше узлов, чем можно сосчитать");
        if (count == expected) MeshMismatch(nodePath, modelPath, count + 1, expected);
        ++count;
        status.Set(fieldtab::kNodeProgressText + QString::number(count));
        painter.Node();
        if (context.StopRequested()) return std::nullopt;  // the result file is dropped
        WritePointRecord(state, node->x, node->y, result);
    }
    painter.Paint();  // the final count is always shown
    // Never a shorter table taken for the whole: the node table must end
    // where the triangles begin, with as many nodes as were solved on.
    if (nodes.EndedAtEndOfFile())
        throw fieldtab::TaskError(fieldtab::kErrNodeTableCut,
                                  "Таблица узлов в файле " + fieldtab::ShownPathText(nodePath) +
                                      " (модель " + fieldtab::ShownPathText(modelPath) +
                                      ") обрывается после " + std::to_string(count) +
                                      " узлов, до таблицы треугольников");
    if (expected >= 0 && count != expected) MeshMismatch(nodePath, modelPath, count, expected);
    if (context.StopRequested()) return std::nullopt;
    // A window closed meanwhile keeps the earlier file.
    context.CommitUnlessStopped([&result] { result.Commit(); });
    nodeFile.Keep();
    return count;
}

}  // namespace Module1
