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
#include "frontend/StatusLine.h"
#include "frontend/TaskControl.h"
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
    // Registers the world as the package, notes the messages and ends from
    // now on, and empties the status line.
    void StartNoting() {
        fake::Register(world_);
        messages_.clear();
        endings_.clear();
        fieldtab::SetMessageFunction([this](const QString& text) { messages_ << text; });
        fieldtab::SetEndFunction([this](int status) { endings_ << status; });
        fieldtab::StatusLine::Instance().Set(QString());
    }
    // Closes the window and puts back the module's state, the message and
    // end functions, the stop request and the package.
    void PutBack() {
        form_.reset();
        Module1::solverState = {};
        fieldtab::SetMessageFunction({});
        fieldtab::SetEndFunction({});
        fieldtab::ClearStopRequest();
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
