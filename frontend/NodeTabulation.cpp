// The node task's tabulation: the converter writes the mesh into the node
// file, and the values at each node of its node table go into the result file.

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "frontend/ConverterRun.h"
#include "frontend/Module1.h"
#include "frontend/NodeFile.h"
#include "frontend/NumberText.h"
#include "frontend/ResultFile.h"
#include "frontend/SystemPath.h"
#include "frontend/TaskContext.h"
#include "frontend/TaskError.h"

namespace Module1 {

namespace {

[[noreturn]] void MeshMismatch(const QByteArray& nodePath, const QByteArray& modelPath,
                               std::int64_t found, std::int64_t solved) {
    throw fieldtab::TaskError(
        fieldtab::kErrMeshMismatch,
        "Сетка в файле узлов " + fieldtab::ShownPathText(nodePath) +
            " не совпадает с решенной сеткой модели " + fieldtab::ShownPathText(modelPath) + ": " +
            (found > solved ? "больше " + std::to_string(solved) : std::to_string(found)) +
            " узлов вместо " + std::to_string(solved));
}

// Where the package gives no values by node, each node is asked for at its
// printed coordinates (five significant digits): nodes that those round to
// one point would all get that point's values, a field of steps that looks
// right. Such a table is refused, naming two of the nodes.
void RefuseCoincidingNodes(std::vector<std::pair<double, double>> points,
                           const QByteArray& nodePath) {
    std::vector<std::int32_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](std::int32_t a, std::int32_t b) { return points[a] < points[b]; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        const std::int32_t a = std::min(order[i - 1], order[i]);
        const std::int32_t b = std::max(order[i - 1], order[i]);
        if (points[a] != points[b]) continue;
        throw fieldtab::TaskError(
            fieldtab::kErrNodesCoincide,
            "Узлы " + std::to_string(a + 1) + " и " + std::to_string(b + 1) + " в файле узлов " +
                fieldtab::ShownPathText(nodePath) + " записаны в одной точке (" +
                fieldtab::NumberToText(points[a].first) + ", " +
                fieldtab::NumberToText(points[a].second) +
                "), а пакет не дает значений по номеру узла: значения в узлах были бы "
                "значениями в округленных точках");
    }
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
    std::int64_t expected = state.mesh ? state.mesh->nodes : -1;
    // Where the package gives the values by node index, the node table's
    // order is the mesh's, and the count is checked below: each record gets
    // its own node's values.
    const bool byNode = state.nodeResults != nullptr;
    if (byNode) {
        const std::int64_t nodeCount =
            context.WaitForPackage([&] { return state.nodeResults->NodeCount(); });
        if (expected >= 0 && nodeCount != expected)
            MeshMismatch(nodePath, modelPath, nodeCount, expected);
        expected = nodeCount;
    }
    std::vector<std::pair<double, double>> printedPoints;
    fieldtab::StatusLine& status = context.Status();
    std::int32_t count = 0;
    while (std::optional<fieldtab::NodePoint> node = nodes.NextNode()) {
        if (count == std::numeric_limits<std::int32_t>::max())
            throw fieldtab::TaskError(fieldtab::kErrTooManyNodes,
                                      "В файле узлов больше узлов, чем можно сосчитать");
        if (count == expected) MeshMismatch(nodePath, modelPath, count + 1, expected);
        ++count;
        status.Set(fieldtab::kNodeProgressText + QString::number(count));
        if (context.StopRequested()) return std::nullopt;  // the result file is dropped
        if (byNode) {
            WritePointRecord(state, node->x, node->y, result, count - 1);
        } else {
            printedPoints.emplace_back(node->x, node->y);
            WritePointRecord(state, node->x, node->y, result);
        }
    }
    // Never a shorter table taken for the whole: the node table must end
    // where the triangles begin, with as many nodes as were solved on.
    if (nodes.EndedAtEndOfFile())
        throw fieldtab::TaskError(fieldtab::kErrNodeTableCut,
                                  "Таблица узлов в файле " + fieldtab::ShownPathText(nodePath) +
                                      " (модель " + fieldtab::ShownPathText(modelPath) +
                                      ") обрывается после " + std::to_string(count) +
                                      " узлов, до таблицы треугольников");
    if (expected >= 0 && count != expected) MeshMismatch(nodePath, modelPath, count, expected);
    if (!byNode) RefuseCoincidingNodes(std::move(printedPoints), nodePath);
    if (context.StopRequested()) return std::nullopt;
    // A window closed meanwhile keeps the earlier file.
    context.CommitUnlessStopped([&result] { result.Commit(); });
    nodeFile.Keep();
    return count;
}

}  // namespace Module1
