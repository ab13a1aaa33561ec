// The grid task's tabulation and the result record that both tasks write.

#include <algorithm>
#include <cmath>

#include "frontend/Module1.h"
#include "frontend/NumberText.h"
#include "frontend/ResultFile.h"
#include "frontend/TaskContext.h"
#include "frontend/TaskError.h"

namespace Module1 {

using fieldtab::TaskError;

void WritePointRecord(SolverState& solverState, double x, double y, fieldtab::ResultFile& file,
                      std::optional<std::int32_t> node) {
    if (!solverState.results)
        throw TaskError(fieldtab::kErrNoResults, "Нет результатов расчета для табуляции");
    if (!solverState.application)
        throw TaskError(fieldtab::kErrNotConnected, "Нет приложения пакета для создания точек");
    solverState.point = solverState.application->MakePoint(x, y);
    if (!solverState.point) throw TaskError(fieldtab::kErrNoObject, "Пакет не вернул точку");
    solverState.values = node && solverState.nodeResults
                             ? solverState.nodeResults->NodeValues(*node)
                             : solverState.results->LocalValues(solverState.point);
    if (!solverState.values)
        throw TaskError(fieldtab::kErrNoObject, "Пакет не вернул значения в точке");

    double pointX = solverState.point->X();
    double pointY = solverState.point->Y();
    double scalar = solverState.values->ScalarValue();
    // Each component from a vector of its own; both are held until the record is written.
    automation::SolverPointRef firstVector = solverState.values->VectorValue();
    if (!firstVector) throw TaskError(fieldtab::kErrNoObject, "Пакет не вернул вектор");
    double vectorX = firstVector->X();
    automation::SolverPointRef secondVector = solverState.values->VectorValue();
    if (!secondVector) throw TaskError(fieldtab::kErrNoObject, "Пакет не вернул вектор");
    double vectorY = secondVector->Y();

    std::string record;
    record.reserve(5 * 24);
    for (double value : {pointX, pointY, scalar, vectorX, vectorY}) {
        if (!record.empty()) record += ',';
        fieldtab::AppendNumber(record, value);
    }
    record += "\r\n";
    file.Write(record);
}

namespace {

// The most points a grid may have: far beyond any table a user reads, and
// small enough that a step too fine for its range is refused rather than run
// for days.
constexpr double kMaxGridPoints = 1e7;

// The number of values the counter takes from `from` to `to`, about; 0 when
// the range is empty. A step that would never carry the counter past the
// bound is refused.
double PointsOnAxis(const double& step, const double& from, const double& to, const char* axis) {
    if (!(from <= to)) return 0;
    if (!(step > 0) || !std::isfinite(step))
        throw TaskError(fieldtab::kErrBadArgument,
                        std::string("Шаг сетки по ") + axis + " не является положительным числом");
    double points = std::floor((to - from) / step) + 1;
    if (!(points <= kMaxGridPoints))
        throw TaskError(fieldtab::kErrBadArgument,
                        std::string("Шаг сетки по ") + axis + " слишком мал для своего диапазона");
    return points;
}

// The next running value; one that the addition no longer moves ends the task.
double Advance(double value, const double& step, const char* axis) {
    double next = value + step;
    if (next == value)
        throw TaskError(fieldtab::kErrBadArgument, std::string("Шаг сетки по ") + axis +
                                                       " слишком мал, чтобы сдвинуться от " +
                                                       fieldtab::NumberToText(value));
    return next;
}

}  // namespace

void TabulateGrid(fieldtab::TaskContext& context, const QString& fileName, const double& stepX,
                  const double& stepY, const double& xFrom, const double& xTo, const double& yFrom,
                  const double& yTo) {
    double rows = PointsOnAxis(stepY, yFrom, yTo, "y");
    // The rows run even when no column does; the step in x is used only when there are rows.
    double columns = rows > 0 ? PointsOnAxis(stepX, xFrom, xTo, "x") : 0;
    if (rows * std::max(columns, 1.0) > kMaxGridPoints)
        throw TaskError(fieldtab::kErrBadArgument,
                        "В сетке больше " + fieldtab::NumberToText(kMaxGridPoints) + " точек");
    SolverState& state = context.Solver();
    fieldtab::ResultFile file(ProblemFilePath(state, fileName),
                              [&context] { return context.StopRequested(); });
    // Running sums, compared with the bound at each test: the last column and
    // row fall where the additions take them.
    for (double y = yFrom; y <= yTo; y = Advance(y, stepY, "y"))
        for (double x = xFrom; x <= xTo; x = Advance(x, stepX, "x"))
            WritePointRecord(state, x, y, file);
    // A window closed meanwhile keeps the earlier file.
    context.CommitUnlessStopped([&file] { file.Commit(); });
}

}  // namespace Module1
