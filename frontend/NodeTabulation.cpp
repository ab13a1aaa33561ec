// The node task's tabulation: the converter writes the mesh into the node
// file, and the values at each node of its node table go into the result file.

#include <QElapsedTimer>
#include <limits>

#include "frontend/ConverterRun.h"
#include "frontend/Module1.h"
#include "frontend/NodeFile.h"
#include "frontend/ResultFile.h"
#include "frontend/StatusLine.h"
#include "frontend/TaskControl.h"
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

}  // namespace

std::optional<std::int32_t> TabulateNodes(const QString& nodeFileName,
                                          const QString& resultFileName) {
    const QByteArray nodePath = ProblemFilePath(nodeFileName);
    // Opened here, before the converter starts, so that a node file that
    // cannot be written is a file error and not taken for a failed start.
    fieldtab::NodeFileOutput nodeFile(nodePath);

    fieldtab::ConverterOutcome converter = fieldtab::RunConverter(
        ProblemFilePath(kConverterProgram), ProblemFilePath(kModelFileName), nodeFile.Descriptor());
    switch (converter.kind) {
        case fieldtab::ConverterOutcome::kFinished:
            break;
        case fieldtab::ConverterOutcome::kNotStarted:
            // The node file holds nothing of this model: nothing to tabulate.
            nodeFile.Empty();
            fieldtab::ShowMessage(QStringLiteral("Ошибка запуска\n") + converter.report);
            return std::nullopt;
        case fieldtab::ConverterOutcome::kFailed:
            nodeFile.Empty();  // whatever the converter wrote before it failed
            fieldtab::ShowMessage(converter.report);
            return std::nullopt;
        case fieldtab::ConverterOutcome::kStopped:
            return std::nullopt;
    }

    fieldtab::NodeFileReader nodes(nodePath);
    fieldtab::ResultFile result(ProblemFilePath(resultFileName));
    fieldtab::StatusLine& status = fieldtab::StatusLine::Instance();
    const QString progress = QStringLiteral("Обработка узла ");
    ProgressPainter painter;
    std::int32_t count = 0;
    while (std::optional<fieldtab::NodePoint> node = nodes.NextNode()) {
        if (count == std::numeric_limits<std::int32_t>::max())
            throw fieldtab::TaskError(fieldtab::kErrTooManyNodes,
                                      "В файле узлов больше узлов, чем можно сосчитать");
        ++count;
        status.Set(progress + QString::number(count));
        painter.Node();
        if (fieldtab::StopRequested()) return std::nullopt;  // the result file is dropped
        WritePointRecord(node->x, node->y, result);
    }
    painter.Paint();  // the final count is always shown
    if (fieldtab::StopRequested()) return std::nullopt;
    // A window closed meanwhile keeps the earlier file.
    fieldtab::CommitUnlessStopped([&result] { result.Commit(); });
    nodeFile.Keep();
    return count;
}

}  // namespace Module1
