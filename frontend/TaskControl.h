#pragma once
// What a task needs of the program around it, without depending on widgets:
// the message box, processing pending window events, a request to stop from
// the window, and the end of the program. The first and the last are
// replaceable, so that tests can record them instead of showing or ending.

#include <QString>
#include <functional>

namespace fieldtab {

// The title of every message box of the program.
inline constexpr const char* kProgramTitle = "Fieldtab";

using MessageFunction = std::function<void(const QString& text)>;
// Shows a modal message with an OK button under kProgramTitle and returns
// when the user has closed it. The window installs the real box; until then
// messages go to standard error.
void ShowMessage(const QString& text);
// Installs a message function (an empty one restores the default); returns the one before.
MessageFunction SetMessageFunction(MessageFunction function);

using EndFunction = std::function<void(int status)>;
// Ends the program with an exit status once the current handler has
// returned (by default: leave the event loop with that status).
void EndProgram(int status);
EndFunction SetEndFunction(EndFunction function);

// Lets pending window events be handled (paints, clicks, the window's close).
void ProcessPendingEvents();

// The window asks a running task to stop; the task looks at its next event point.
void RequestStop();
bool StopRequested();
void ClearStopRequest();

}  // namespace fieldtab
