// The program's set-up for a benchmark of its window on the stand-in package.
#pragma once

#include <QString>

class Form1;

namespace bench {

// Sets the application up as the program does, with the stand-in package
// finding its problems in folder; the messages of form go to standard
// error, where no one needs to click them away. Needs the application object.
void SetUpStandInWindow(const QString& folder, Form1& form);

}  // namespace bench
