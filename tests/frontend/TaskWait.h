#pragma once
// The window starts a task and returns; its end comes later, as
// Form1::TaskEnded. Tests that look at what a task did wait for that end.

#include <QPushButton>
#include <QTest>

#include "frontend/Form1.h"

namespace fieldtab::testing {

// Waits until no task runs in the window (at most a minute).
inline bool WaitForTaskEnd(const Form1& form) {
    return QTest::qWaitFor([&form] { return !form.TaskRunning(); }, 60000);
}

// Clicks the button as the user does and waits for the end of its task.
inline void ClickAndWait(const Form1& form, QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    (void)WaitForTaskEnd(form);
}

}  // namespace fieldtab::testing
