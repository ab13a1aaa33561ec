#pragma once
// Every text that the window and its tasks show in the status line or in a
// message box, in one place.

#include <QString>

namespace fieldtab {

// The title of every message box of the program.
inline constexpr const char* kProgramTitle = "Fieldtab";

// The status line when a task has ended.
inline const QString kFinishedText = QStringLiteral("Расчет закончен!");
// What the status line says while the task waits.
inline const QString kReadingModelText = QStringLiteral("Чтение модели…");
inline const QString kSolvingText = QStringLiteral("Решение задачи…");
inline const QString kGridText = QStringLiteral("Расчет таблицы…");
inline const QString kConverterText = QStringLiteral("Чтение сетки…");
// Followed by the count of the node being processed.
inline const QString kNodeProgressText = QStringLiteral("Обработка узла ");

// Messages after which the program goes on.
inline const QString kCannotSolveMessage = QStringLiteral("Задача не может быть решена");
inline const QString kStartFailureMessage = QStringLiteral("Ошибка запуска");
// The report of an error that ends the program: %1 its number, %2 its description.
inline const QString kErrorMessage = QStringLiteral("Ошибка %1\n%2");
// Before the description of an error of no known kind.
inline const QString kUnexpectedErrorText = QStringLiteral("Непредвиденная ошибка: ");
// Under a message shortened for its box.
inline const QString kMessageCutNote = QStringLiteral("(полный текст — в подробностях)");
// %1: the problem folder.
inline const QString kFolderBusyMessage = QStringLiteral(
    "В папке задачи %1 уже выполняет расчет другой Fieldtab. Дождитесь его окончания.");

}  // namespace fieldtab
