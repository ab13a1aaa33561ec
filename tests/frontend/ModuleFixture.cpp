/*
 * Gives each module test a temporary problem folder and a module state connected to the fake
 * package. SetUp registers the fake before UseFolder, because Connect creates its objects through
 * that registration. UseFolder sets the world's directory before connecting, since the state takes
 * its problem directory from the fake. Tests can call either again for a fresh state.
 */
#include "tests/frontend/ModuleFixture.h"

#include <QDir>
#include <QFile>

namespace fieldtab::testing {

RaisedError ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TaskError& error) {
        return {error.Number(), error.Description()};
    } catch (const automation::AutomationError& error) {
        return {error.Number(), error.Description()};
    }
    // Number 0 means nothing was raised; exceptions of other types pass through to the test.
    return {};
}

void ModuleTest::SetUp() {
    base_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(base_->isValid());
    fake::Register(world_);
    context_.SetMessageFunction([this](const QString& text) { messages_ << text; });
    context_.Status().Watch([this](const QString& text) { statusTexts_ << text; });
    UseFolder(QStringLiteral("problem"));
}

void ModuleTest::TearDown() {
    // The state's objects are released while the fake is still registered.
    solverState = {};
    fake::Unregister();
}

void ModuleTest::UseFolder(const QString& tail) {
    folder_ = base_->path() + QLatin1Char('/') + tail;
    ASSERT_TRUE(QDir().mkpath(folder_)) << folder_.toStdString();
    world_->directory = folder_.toStdString();
    Connect();
}

void ModuleTest::Connect() {
    using namespace automation;
    Module1::SolverState& state = solverState;
    state = {};
    state.application = QueryInterface<SolverApplication>(CreateObject(fake::kFakeClass));
    state.problem = QueryInterface<SolverProblem>(
        state.application->Problems()->Item(Variant(std::string("teplo1.pbm"))));
    state.model = QueryInterface<SolverModel>(state.problem->GetModel());
    state.problemDirectory = state.problem->Directory();
    // The connection's own calls are forgotten, so logs and call counts start with the test's
    // first step.
    world_->log.clear();
    world_->calls.clear();
}

std::string ModuleTest::Read(const QString& suffix) const {
    QFile file(Path(suffix));
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll().toStdString();
}

void ModuleTest::WriteFile(const QString& suffix, const std::string& bytes) const {
    QFile file(Path(suffix));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

QStringList ModuleTest::Entries() const {
    // Hidden names are included so that a leftover temporary file with a leading dot would show.
    return QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                   QDir::Name);
}

}  // namespace fieldtab::testing
