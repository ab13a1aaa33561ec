#pragma once
// A fixture for the program's window on the stand-in package: problem folders
// below a temporary folder of the test's own, the program's messages and ends
// noted, and the window, the module's state, the status line and the
// package's problem folder put back after each test. With the reading of the
// result files that these tests check.

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Form1.h"

namespace fieldtab::testing {

// One line of a result file: x, y, the temperature and the flux's two components.
using Record = std::vector<double>;

// A whole file; "<missing>" when there is none.
std::string ReadFile(const QString& path);
// The records of a result file; every line must be five numbers and end with CR LF.
std::vector<Record> ReadRecords(const QString& path);

class StandInWindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the window on the package's class; its messages and ends are noted.
    void MakeForm(const std::string& applicationClass = automation::kApplicationClass);

    QTemporaryDir base_;
    std::unique_ptr<Form1> form_;
    QStringList messages_;
    QList<int> endings_;
};

}  // namespace fieldtab::testing
