#pragma once
// What the window's tests on the fake package share: the fake's world, a
// problem folder of the test's own, the window, and the program's messages
// and ends noted. A test class sets these up in its init() and puts them
// back in its cleanup().

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "frontend/TaskContext.h"
#include "tests/frontend/FakeSolver.h"

class FakeWindowFixture {
  protected:
    // A new world whose problem directory is a new temporary folder; the
    // caller checks that the folder could be made.
    void MakeWorld() {
        world_ = std::make_shared<fake::World>();
        folder_ = std::make_unique<QTemporaryDir>();
        world_->directory = folder_->path().toStdString();
    }
    // Registers the world as the package and forgets earlier messages and ends.
    void StartNoting() {
        fake::Register(world_);
        messages_.clear();
        endings_.clear();
    }
    // Makes the window on the package's class; its messages and ends are noted.
    void MakeForm(const std::string& applicationClass) {
        form_ = std::make_unique<Form1>(applicationClass);
        form_->Context().SetMessageFunction([this](const QString& text) { messages_ << text; });
        form_->Context().SetEndFunction([this](int status) { endings_ << status; });
    }
    // Closes the window (with it goes the task context) and puts back the package.
    void PutBack() {
        form_.reset();
        fake::Unregister();
        world_->onCall = nullptr;  // the world holds the fixture's lambda
    }

    QString Path(const QString& suffix) const { return folder_->path() + suffix; }
    int Count(const std::string& call) const {
        return static_cast<int>(world_->Named(call).size());
    }
    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    std::shared_ptr<fake::World> world_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<Form1> form_;
    QStringList messages_;
    QList<int> endings_;
};
