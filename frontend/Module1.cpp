#include "frontend/Module1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "frontend/TaskContext.h"
#include "frontend/TaskError.h"

namespace Module1 {

using fieldtab::kErrNoObject;
using fieldtab::kErrNotConnected;
using fieldtab::TaskError;

namespace {

template <class T>
std::shared_ptr<T> Required(std::shared_ptr<T> object, const char* what) {
    if (!object) throw TaskError(kErrNoObject, std::string("Пакет не вернул ") + what);
    return object;
}

// The package's heat balance of the solution, one line per label, for
// standard error: users check a table's heat flow against it.
std::string HeatBalanceText(automation::SolverHeatBalance& balance) {
    std::string text =
        "Fieldtab: heat balance of the solution (heat entering the body, per unit "
        "thickness)\n";
    char line[256];
    double sum = 0, largest = 0;
    const auto add = [&](const std::string& name, double heat) {
        std::snprintf(line, sizeof line, "  %-22s %+.9e\n", name.c_str(), heat);
        text += line;
        sum += heat;
        largest = std::max(largest, std::abs(heat));
    };
    const std::int32_t count = balance.LabelCount();
    for (std::int32_t i = 0; i < count; ++i) add(balance.LabelName(i), balance.LabelHeatIn(i));
    add("sources of the blocks", balance.SourceHeat());
    if (balance.PointSourceHeat() != 0) add("point sources", balance.PointSourceHeat());
    std::snprintf(line, sizeof line, "  %-22s %+.3e (%.1e of the largest)\n", "sum", sum,
                  largest > 0 ? std::abs(sum) / largest : 0.0);
    text += line;
    return text;
}

}  // namespace

// The calls below may wait in the package for long; the window may leave the
// program during any of them (TaskContext::WaitForPackage), and a task asked to
// stop ends after the call it is in. The change of the item is one wait, so
// that a begin of change is always followed by its end.
void AdjustCorner(fieldtab::TaskContext& context, const double& value) {
    SolverState& solverState = context.Solver();
    if (!solverState.model)
        throw TaskError(kErrNotConnected, "Нет модели для изменения: задача не подключена");
    context.WaitForPackage([&] {
        auto items = Required(solverState.model->Items(), "элементы модели");
        items->BeginChange(0);
        {
            auto item = Required(items->Item("Corner", "0", "0"), "элемент модели \"Corner\"");
            item->SetValue(value);
        }
        items->EndChange(0, 0);
    });
}

std::uint8_t SolveProblem(fieldtab::TaskContext& context) {
    SolverState& solverState = context.Solver();
    if (!solverState.problem)
        throw TaskError(kErrNotConnected, "Нет задачи для решения: задача не подключена");
    automation::SolverProblem& problem = *solverState.problem;
    // The mesh of an earlier first step holds only for the same problem.
    if (solverState.meshProblem.lock() != solverState.problem) solverState.mesh.reset();
    if (context.WaitForPackage([&] { return problem.FirstStepPending(); })) {
        solverState.mesh.reset();
        automation::ObjectRef report = context.WaitForPackage(
            fieldtab::kReadingModelText, [&] { return problem.RunFirstStep(0); });
        // Kept to check the converter's mesh against; the report object itself is released.
        if (auto mesh = std::dynamic_pointer_cast<automation::SolverMeshReport>(report))
            solverState.mesh =
                SolvedMesh{mesh->Nodes(), mesh->Triangles(), mesh->Segments(), mesh->ModelFile()};
        solverState.meshProblem = solverState.problem;
    }
    // Asked only now: the first step may change the answer.
    if (context.WaitForPackage([&] { return problem.SecondStepPending(); }))
        context.WaitForPackage(fieldtab::kSolvingText, [&] { problem.RunSecondStep(); });
    solverState.nodeResults.reset();
    solverState.unsolvedReason.clear();
    automation::ObjectRef results = context.WaitForPackage([&] { return problem.Results(); });
    solverState.results =
        results ? automation::QueryInterface<automation::SolverResult>(results) : nullptr;
    if (solverState.results) {
        if (auto balance = std::dynamic_pointer_cast<automation::SolverHeatBalance>(results)) {
            const std::string text =
                context.WaitForPackage([&] { return HeatBalanceText(*balance); });
            std::fputs(text.c_str(), stderr);
        }
        solverState.nodeResults =
            std::dynamic_pointer_cast<automation::SolverNodeResult>(std::move(results));
    } else if (auto reason = std::dynamic_pointer_cast<automation::SolverUnsolvedReason>(
                   solverState.problem)) {
        solverState.unsolvedReason =
            context.WaitForPackage([&] { return reason->UnsolvedReason(); });
    }
    return solverState.results ? 1 : 0;
}

}  // namespace Module1
