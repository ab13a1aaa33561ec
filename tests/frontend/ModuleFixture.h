#pragma once
// A fixture for the code module on the fake package: a problem folder of its
// own, the module's state connected to the fake, and the messages and status
// texts recorded.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <string>

#include "frontend/Module1.h"
#include "frontend/TaskControl.h"
#include "tests/frontend/FakeSolver.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace fieldtab::testing {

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

    std::shared_ptr<fake::World> world_ = std::make_shared<fake::World>();
    QStringList messages_;
    QStringList statusTexts_;

  private:
    std::unique_ptr<QTemporaryDir> base_;
    QString folder_;
    MessageFunction savedMessages_;
};

}  // namespace fieldtab::testing
