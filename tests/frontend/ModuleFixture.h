#pragma once
// A fixture for the code module on the fake package: a problem folder of its
// own, the module's state connected to the fake, and the messages and status
// texts recorded.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "frontend/Module1.h"
#include "frontend/TaskContext.h"
#include "frontend/TaskError.h"
#include "tests/frontend/FakeSolver.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace fieldtab::testing {

// The number and the description of the error that call raises (a task's or
// the package's); number 0 when it raises none.
struct RaisedError {
    std::int32_t number = 0;
    std::string description;
};
RaisedError ErrorOf(const std::function<void()>& call);

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes a problem folder whose name ends with tail, and connects to the
    // fake with it as the problem directory.
    void UseFolder(const QString& tail);
    // Fills the module's state as ConnectSolver does, and forgets the calls.
    void Connect();

    QString Path(const QString& suffix) const { return folder_ + suffix; }
    // The whole file as bytes; "<missing>" when there is none.
    std::string Read(const QString& suffix) const;
    void WriteFile(const QString& suffix, const std::string& bytes) const;
    // Names in the problem folder (to see that no stray file is left).
    QStringList Entries() const;

    // What the window would hand the task: the connection, the status line,
    // the messages and the stop request.
    TaskContext context_;
    Module1::SolverState& solverState = context_.Solver();
    std::shared_ptr<fake::World> world_ = std::make_shared<fake::World>();
    QStringList messages_;
    QStringList statusTexts_;

  private:
    std::unique_ptr<QTemporaryDir> base_;
    QString folder_;
};

}  // namespace fieldtab::testing
