// The whole program on the stand-in package and the real converter, in demo
// problem folders made by the demo script: the window's two tasks write the
// stand-in's solution at the grid points and at every mesh node.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/Form1.h"
#include "frontend/Module1.h"
#include "tests/frontend/FakeSolver.h"
#include "tests/frontend/FileSizeLimit.h"
#include "tests/frontend/StandInWindowFixture.h"
#include "tests/frontend/TaskWait.h"
#include "veltrex/Problem.h"
#include "veltrex/StandIn.h"

namespace {

using fieldtab::testing::ReadFile;
using fieldtab::testing::ReadRecords;
using fieldtab::testing::Record;

const QString kFinished = QStringLiteral("Расчет закончен!");

// A file by the system's bytes of its path; "<missing>" when there is none.
std::string ReadBytes(const QByteArray& path) {
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string bytes;
    char chunk[65536];
    ssize_t length;
    while ((length = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, length);
    ::close(fd);
    return bytes;
}

// The names in a folder, as bytes.
std::set<std::string> Names(const QByteArray& folder) {
    std::set<std::string> names;
    if (DIR* directory = ::opendir(folder.constData())) {
        while (dirent* entry = ::readdir(directory))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.insert(entry->d_name);
        ::closedir(directory);
    }
    return names;
}

// The node table at the start of the converter's output, read with the C library.
std::vector<std::pair<double, double>> ConverterNodes(const QString& nodeFile) {
    std::vector<std::pair<double, double>> nodes;
    std::string text = ReadFile(nodeFile);
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        std::string line = text.substr(start, end - start);
        start = end + 1;
        double x, y;
        char rest;
        if (line.size() != 29 || std::sscanf(line.c_str(), "%lf%lf%c", &x, &y, &rest) != 3 ||
            rest != '\r')
            break;
        nodes.emplace_back(x, y);
    }
    return nodes;
}

// A stand-in application of its own on the same folder, solved as the window solves.
class DirectSolver {
  public:
    explicit DirectSolver(const QString& folder) {
        using namespace automation;
        qputenv("VELTREX_PROBLEMS", folder.toLocal8Bit());
        application_ = QueryInterface<SolverApplication>(veltrex::CreateApplication());
        problem_ = QueryInterface<SolverProblem>(
            application_->Problems()->Item(Variant(std::string("teplo1.pbm"))));
        problem_->Attach();
        auto items = QueryInterface<SolverModel>(problem_->GetModel())->Items();
        items->BeginChange(0);
        items->Item("Corner", "0", "0")->SetValue(0.2);
        items->EndChange(0, 0);
        auto report = std::dynamic_pointer_cast<veltrex::MeshReport>(problem_->RunFirstStep(0));
        nodes_ = report ? report->Nodes() : -1;
        problem_->RunSecondStep();
        results_ = QueryInterface<SolverResult>(problem_->Results());
    }
    int Nodes() const { return nodes_; }
    // The values of node i by its index, as the node task asks for them.
    Record AtNode(std::int32_t node) {
        auto byNode = automation::QueryInterface<automation::SolverNodeResult>(results_);
        auto values = byNode->NodeValues(node);
        return {values->ScalarValue(), values->VectorValue()->X(), values->VectorValue()->Y()};
    }
    std::int32_t NodeCount() {
        return automation::QueryInterface<automation::SolverNodeResult>(results_)->NodeCount();
    }
    Record At(double x, double y) {
        auto values = results_->LocalValues(application_->MakePoint(x, y));
        return {x, y, values->ScalarValue(), values->VectorValue()->X(),
                values->VectorValue()->Y()};
    }

  private:
    std::shared_ptr<automation::SolverApplication> application_;
    std::shared_ptr<automation::SolverProblem> problem_;
    std::shared_ptr<automation::SolverResult> results_;
    int nodes_ = 0;
};

// Fifteen significant digits, as the records hold them.
void ExpectSameValue(double written, double solved, const std::string& what) {
    EXPECT_NEAR(written, solved, 1e-14 * std::max(1.0, std::abs(solved))) << what;
}

class EndToEndTest : public fieldtab::testing::StandInWindowTest {
  protected:
    // Makes the demo problem folder of that name with the demo script, and a
    // window whose package finds its problems there.
    QString MakeDemo(const QString& name) {
        QString folder = base_.path() + QLatin1Char('/') + name;
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral("bash"),
                     {QStringLiteral(FIELDTAB_SOURCE_DIR "/scripts/make-demo-problem.sh"),
                      QStringLiteral(FIELDTAB_BUILD_DIR), folder});
        EXPECT_TRUE(script.waitForFinished(60000));
        EXPECT_EQ(script.exitCode(), 0) << "make-demo-problem.sh failed";
        qputenv("VELTREX_PROBLEMS", folder.toLocal8Bit());
        MakeForm();
        form_->show();
        return folder;
    }
    void Click(QPushButton* button) { fieldtab::testing::ClickAndWait(*form_, button); }
};

TEST_F(EndToEndTest, TheGridTaskWritesTheSolutionAtTheGridPoints) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    Click(form_->Command2);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form_->Label1->text(), kFinished);

    std::vector<Record> records = ReadRecords(folder + Module1::kGridFileName);
    ASSERT_EQ(records.size(), 121u);
    // The points are the running sums of the steps, so the solver is asked
    // at exactly the points the grid task asked at.
    std::vector<double> xs, ys;
    for (double x = 0; x <= 2; x += 0.2) xs.push_back(x);
    for (double y = 0; y <= 1; y += 0.1) ys.push_back(y);
    ASSERT_EQ(xs.size() * ys.size(), 121u);
    DirectSolver solver(folder);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        Record solved = solver.At(xs[i % 11], ys[i / 11]);  // row by row, x fastest
        for (int k = 0; k < 5; ++k) ExpectSameValue(r[k], solved[k], "record " + std::to_string(i));
    }
    // The demo's fixed temperatures: 0 on the left side, and the corner as the window set it.
    for (std::size_t row = 0; row < 11; ++row) EXPECT_EQ(records[row * 11][2], 0);
    EXPECT_EQ(records.back()[0], 2);
    EXPECT_EQ(records.back()[1], 1);
    EXPECT_NEAR(records.back()[2], 0.2, 1e-12);
}

TEST_F(EndToEndTest, TheNodeTaskWritesEveryNodeInNodeOrder) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    Click(form_->Command1);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form_->Label1->text(), kFinished);

    DirectSolver solver(folder);
    std::vector<std::pair<double, double>> nodes = ConverterNodes(folder + Module1::kNodeFileName);
    ASSERT_GT(solver.Nodes(), 0);
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(solver.Nodes()));
    std::vector<Record> records = ReadRecords(folder + Module1::kNodeResultFileName);
    ASSERT_EQ(records.size(), nodes.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        EXPECT_EQ(r[0], nodes[i].first) << i;
        EXPECT_EQ(r[1], nodes[i].second) << i;
        // The nodes of the demo lie on the 0.1 grid, so the five digits of the
        // node file hold them to the float precision of the mesh.
        Record atNode = solver.At(static_cast<float>(r[0]), static_cast<float>(r[1]));
        EXPECT_NEAR(r[2], atNode[2], 1e-6) << "node " << i;
    }
    EXPECT_EQ(records.front()[0], 0);  // the first vertex: the lower left corner
    EXPECT_EQ(records.front()[2], 0);

    // Each record holds its node's values by index, the same as at the node
    // on this plate, whose printed points are the nodes; an index outside
    // the mesh is refused.
    ASSERT_EQ(solver.NodeCount(), solver.Nodes());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record byIndex = solver.AtNode(static_cast<std::int32_t>(i));
        for (int value = 0; value < 3; ++value)
            ExpectSameValue(records[i][2 + value], byIndex[value], "node " + std::to_string(i));
    }
    for (std::int32_t outside : {-1, solver.Nodes(), std::numeric_limits<std::int32_t>::max()}) {
        try {
            solver.AtNode(outside);
            ADD_FAILURE() << "node " << outside << " was answered";
        } catch (const automation::AutomationError& error) {
            EXPECT_EQ(error.Number(), automation::kErrInvalidArgument) << outside;
            EXPECT_NE(error.Description().find(std::to_string(outside)), std::string::npos)
                << error.Description();
        }
    }
}

// The problem file names another model than the program's own model file:
// the node task converts the model that was solved, not an older file.
TEST_F(EndToEndTest, TheNodeTaskTabulatesTheModelThatWasSolved) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    QProcess modelgen;
    modelgen.start(
        QStringLiteral(FIELDTAB_BUILD_DIR "/tools/modelgen/modelgen"),
        {"--quiet", "--output", folder + "/plate.mod", "--rect", "0,2,0,1", "--cells", "7x3",
         "--block-label", "Plate", "--bottom-label", "Bottom", "--right-label", "Right",
         "--top-label", "Top", "--left-label", "Left", "--top-right-label", "Corner"});
    ASSERT_TRUE(modelgen.waitForFinished(60000));
    ASSERT_EQ(modelgen.exitCode(), 0);
    std::string problem = ReadFile(folder + "/teplo1.pbm");
    const std::size_t line = problem.find("model Teplo1_1.mod");
    ASSERT_NE(line, std::string::npos);
    problem.replace(line, std::strlen("model Teplo1_1.mod"), "model plate.mod");
    QFile file(folder + "/teplo1.pbm");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(problem.data(), static_cast<qint64>(problem.size()));
    file.close();

    Click(form_->Command1);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form_->Label1->text(), kFinished);
    DirectSolver solver(folder);
    EXPECT_EQ(solver.Nodes(), 8 * 4);  // the plate's mesh, not the 21 x 11 of Teplo1_1.mod
    std::vector<std::pair<double, double>> nodes = ConverterNodes(folder + Module1::kNodeFileName);
    EXPECT_EQ(nodes.size(), 32u);
    std::vector<Record> records = ReadRecords(folder + Module1::kNodeResultFileName);
    ASSERT_EQ(records.size(), 32u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i][0], nodes[i].first) << i;
        EXPECT_EQ(records[i][1], nodes[i].second) << i;
    }
}

// A converter whose node table is not the mesh that was solved: the task
// stops with an error that names both files, and writes no result.
TEST_F(EndToEndTest, ANodeTableOfAnotherMeshIsAnError) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    QFile converter(folder + Module1::kConverterProgram);
    ASSERT_TRUE(converter.open(QIODevice::WriteOnly | QIODevice::Truncate));
    converter.write(
        "#!/bin/sh\nprintf '%14s%14s\\r\\n' 0 0 1 0 0 1\n"
        "printf '    0    1    2       0\\r\\n'\n");
    converter.close();
    Click(form_->Command1);
    ASSERT_EQ(messages_.size(), 1);
    const QString model = folder + Module1::kModelFileName;
    EXPECT_EQ(messages_[0], QStringLiteral("Ошибка 2010\nСетка в файле узлов ") + folder +
                                Module1::kNodeFileName +
                                QStringLiteral(" не совпадает с решенной сеткой модели ") + model +
                                QStringLiteral(": 3 узлов вместо 231"));
    EXPECT_EQ(endings_, QList<int>{1});
    EXPECT_FALSE(QFile::exists(folder + Module1::kNodeResultFileName));
    EXPECT_EQ(ReadFile(folder + Module1::kNodeFileName), "");
}

// Whether the process catches signal (its handler is in place).
bool Catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The program itself, sent SIGTERM, SIGINT or SIGHUP while it waits for a
// click: it ends cleanly with the status a shell expects, writing nothing.
TEST_F(EndToEndTest, TheProgramEndsCleanlyOnAStopSignal) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(FIELDTAB_BUILD_DIR "/frontend/Fieldtab"), QStringList());
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(program.processId(), signal); }, 10000));
        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(program.exitCode(), 128 + signal);
    }
    EXPECT_EQ(Names(QFile::encodeName(folder)),
              (std::set<std::string>{"Meshdump", "Teplo1_1.mod", "teplo1.pbm"}));
}

TEST_F(EndToEndTest, AFolderNameWithBlanksQuotesAndDollarsIsJustAName) {
    QString plain = MakeDemo(QStringLiteral("plain"));
    Click(form_->Command1);
    Click(form_->Command2);
    QString odd =
        MakeDemo(QStringLiteral("demo folder 'one' \"two\" $HOME $(touch pwned) ; `touch pwned2`"));
    Click(form_->Command1);
    Click(form_->Command2);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    for (const QString& file :
         {Module1::kNodeFileName, Module1::kNodeResultFileName, Module1::kGridFileName}) {
        std::string expected = ReadFile(plain + file);
        EXPECT_NE(expected, "<missing>");
        EXPECT_EQ(ReadFile(odd + file), expected) << file.toStdString();
    }
    EXPECT_EQ(QDir(base_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned2")));
}

TEST_F(EndToEndTest, AMissingConverterEndsTheNodeTaskOnly) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    ASSERT_TRUE(QFile::remove(folder + Module1::kConverterProgram));
    Click(form_->Command1);
    EXPECT_EQ(messages_, QStringList{QStringLiteral("Ошибка запуска\n") + folder +
                                     QStringLiteral("/Meshdump: программа не найдена "
                                                    "(No such file or directory)")});
    EXPECT_FALSE(QFile::exists(folder + Module1::kNodeResultFileName));
    EXPECT_TRUE(form_->Label1->text().isEmpty());
    EXPECT_TRUE(endings_.isEmpty());
    Click(form_->Command2);  // the program goes on
    EXPECT_EQ(form_->Label1->text(), kFinished);
    EXPECT_EQ(ReadRecords(folder + Module1::kGridFileName).size(), 121u);
}

TEST_F(EndToEndTest, ACorruptModelIsReportedAndNothingIsWritten) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    Click(form_->Command1);
    const std::string earlier = ReadFile(folder + Module1::kNodeResultFileName);
    ASSERT_NE(earlier, "<missing>");
    // Cut the model short after its signature.
    QFile model(folder + Module1::kModelFileName);
    ASSERT_TRUE(model.resize(10));
    Click(form_->Command1);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith(QStringLiteral("Ошибка 1301\n")))
        << messages_[0].toStdString();  // the package cannot read the model either
    EXPECT_EQ(endings_, QList<int>{1});
    EXPECT_EQ(ReadFile(folder + Module1::kNodeResultFileName), earlier);
}

// The converter's own failure, on a model that the package has already meshed:
// a fake package keeps answering while the real converter reads the cut file.
TEST_F(EndToEndTest, TheConvertersReportOnACorruptModelIsShown) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    auto world = std::make_shared<fake::World>();
    world->directory = folder.toStdString();
    fake::Register(world);
    MakeForm(fake::kFakeClass);
    QFile model(folder + Module1::kModelFileName);
    ASSERT_TRUE(model.resize(10));
    Click(form_->Command1);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith(QStringLiteral("Meshdump: ")))
        << messages_[0].toStdString();
    EXPECT_FALSE(messages_[0].contains(QLatin1Char('\n')));
    EXPECT_FALSE(QFile::exists(folder + Module1::kNodeResultFileName));
    EXPECT_TRUE(endings_.isEmpty());
    EXPECT_EQ(ReadFile(folder + Module1::kNodeFileName), "") << "the converter printed nothing";
    fake::Unregister();
}

// Linux names are bytes: a folder whose name is not valid UTF-8 is reached
// by the converter and by both tasks exactly as the package reached it.
TEST_F(EndToEndTest, AFolderNameThatIsNotUtf8IsReachedAsThePackageReachesIt) {
    QString plain = MakeDemo(QStringLiteral("plain"));
    Click(form_->Command1);
    Click(form_->Command2);
    QString copy = MakeDemo(QStringLiteral("copy"));
    const QByteArray odd = QFile::encodeName(base_.path()) + "/d\xE9mo \xFF\xFE";
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), odd.constData()), 0);
    // Back under its own name at the end, where the temporary folder can remove it.
    struct Restore {
        QByteArray from, to;
        ~Restore() { ::rename(from.constData(), to.constData()); }
    } restore{odd, QFile::encodeName(copy)};
    qputenv("VELTREX_PROBLEMS", odd);
    form_.reset();  // the window before lets go of the status line first
    MakeForm();
    form_->show();
    Click(form_->Command1);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form_->Label1->text(), kFinished);
    Click(form_->Command2);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form_->Label1->text(), kFinished);
    EXPECT_TRUE(endings_.isEmpty());
    for (const QString& file :
         {Module1::kNodeFileName, Module1::kNodeResultFileName, Module1::kGridFileName}) {
        std::string expected = ReadFile(plain + file);
        EXPECT_NE(expected, "<missing>");
        EXPECT_EQ(ReadBytes(odd + QFile::encodeName(file)), expected) << file.toStdString();
    }
    // No folder of a mangled name beside them.
    EXPECT_EQ(Names(QFile::encodeName(base_.path())),
              (std::set<std::string>{"d\xE9mo \xFF\xFE", "plain"}));

    // A node task that does not complete leaves the node file there empty.
    ASSERT_EQ(::truncate((odd + QFile::encodeName(Module1::kModelFileName)).constData(), 10), 0);
    Click(form_->Command1);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith(QStringLiteral("Ошибка 1301\n")))
        << messages_[0].toStdString();
    EXPECT_EQ(ReadBytes(odd + QFile::encodeName(Module1::kNodeFileName)), "");
}

// The disk fills up while the converter writes: its report is shown and the
// node file is left empty, giving the space back.
TEST_F(EndToEndTest, ADiskThatFillsUpUnderTheConverterLeavesAnEmptyNodeFile) {
    QString folder = MakeDemo(QStringLiteral("demo"));
    {
        QFile earlier(folder + Module1::kNodeResultFileName);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("old\r\n");
    }
    {
        fieldtab::testing::FileSizeLimit limit(4096);  // the demo's tables take several times that
        Click(form_->Command1);
    }
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith(QStringLiteral("Meshdump: ")))
        << messages_[0].toStdString();
    EXPECT_TRUE(messages_[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << messages_[0].toStdString();
    EXPECT_EQ(ReadFile(folder + Module1::kNodeFileName), "");
    EXPECT_EQ(ReadFile(folder + Module1::kNodeResultFileName), "old\r\n");
    EXPECT_TRUE(form_->Label1->text().isEmpty());
    EXPECT_TRUE(endings_.isEmpty());
}

// A problem folder that is not there, or is a file, is named as the folder;
// the task ends the program with the error, as every error does.
TEST_F(EndToEndTest, AMissingProblemFolderIsNamedAsAFolder) {
    const QString missing = base_.path() + QStringLiteral("/no such folder");
    const QString file = base_.path() + QStringLiteral("/a file");
    {
        QFile plain(file);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    struct Case {
        QString folder, expected;
    };
    const Case cases[] = {
        {missing, QStringLiteral("Ошибка 1101\nThere is no problem folder ") + missing},
        {file, QStringLiteral("Ошибка 1101\nThe problem folder ") + file + " is not a folder"},
    };
    for (const Case& c : cases) {
        qputenv("VELTREX_PROBLEMS", QFile::encodeName(c.folder));
        form_.reset();
        messages_.clear();
        endings_.clear();
        MakeForm();
        form_->show();
        Click(form_->Command1);
        ASSERT_EQ(messages_.size(), 1);
        EXPECT_TRUE(messages_[0].startsWith(c.expected)) << messages_[0].toStdString();
        EXPECT_EQ(endings_, QList<int>{1});
    }
    EXPECT_FALSE(QFile::exists(missing));
}

}  // namespace
