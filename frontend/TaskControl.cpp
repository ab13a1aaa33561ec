#include "frontend/TaskControl.h"

#include <QCoreApplication>
#include <cstdio>

namespace fieldtab {

namespace {

MessageFunction& CurrentMessageFunction() {
    static MessageFunction function;
    return function;
}

EndFunction& CurrentEndFunction() {
    static EndFunction function;
    return function;
}

bool stopRequested = false;

}  // namespace

void ShowMessage(const QString& text) {
    if (const MessageFunction& function = CurrentMessageFunction()) {
        function(text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", kProgramTitle, text.toUtf8().constData());
}

MessageFunction SetMessageFunction(MessageFunction function) {
    MessageFunction before = std::move(CurrentMessageFunction());
    CurrentMessageFunction() = std::move(function);
    return before;
}

void EndProgram(int status) {
    if (const EndFunction& function = CurrentEndFunction()) {
        function(status);
        return;
    }
    QCoreApplication::exit(status);
}

EndFunction SetEndFunction(EndFunction function) {
    EndFunction before = std::move(CurrentEndFunction());
    CurrentEndFunction() = std::move(function);
    return before;
}

void ProcessPendingEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void RequestStop() { stopRequested = true; }
bool StopRequested() { return stopRequested; }
void ClearStopRequest() { stopRequested = false; }

}  // namespace fieldtab
