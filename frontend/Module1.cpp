#include "frontend/Module1.h"

#include "frontend/TaskError.h"

namespace Module1 {

using fieldtab::kErrNoObject;
using fieldtab::kErrNotConnected;
using fieldtab::TaskError;

SolverState solverState;

namespace {

template <class T>
std::shared_ptr<T> Required(std::shared_ptr<T> object, const char* what) {
    if (!object) throw TaskError(kErrNoObject, std::string("Пакет не вернул ") + what);
    return object;
}

}  // namespace

void AdjustCorner(const double& value) {
    if (!solverState.model)
        throw TaskError(kErrNotConnected, "Нет модели для изменения: задача не подключена");
    auto items = Required(solverState.model->Items(), "элементы модели");
    items->BeginChange(0);
    {
        auto item = Required(items->Item("Corner", "0", "0"), "элемент модели \"Corner\"");
        item->SetValue(value);
    }
    items->EndChange(0, 0);
}

std::uint8_t SolveProblem() {
    if (!solverState.problem)
        throw TaskError(kErrNotConnected, "Нет задачи для решения: задача не подключена");
    automation::SolverProblem& problem = *solverState.problem;
    if (problem.FirstStepPending()) problem.RunFirstStep(0);  // the report is dropped unread
    // Asked only now: the first step may change the answer.
    if (problem.SecondStepPending()) problem.RunSecondStep();
    automation::ObjectRef results = problem.Results();
    solverState.results =
        results ? automation::QueryInterface<automation::SolverResult>(results) : nullptr;
    return solverState.results ? 1 : 0;
}

}  // namespace Module1
