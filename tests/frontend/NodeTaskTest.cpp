// The node task on the fake package, with small shell scripts standing in for
// the converter: the "model file" is the text the script prints.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "frontend/TaskError.h"
#include "tests/frontend/FileSizeLimit.h"
#include "tests/frontend/ModuleFixture.h"

namespace fieldtab::testing {
namespace {

std::string NodeLine(double x, double y) {
    char line[64];
    std::snprintf(line, sizeof line, "%14.5lg%14.5lg", x, y);
    return line;
}

// The lines of n nodes at (i / 4, 1 - i / 8), ended by eol.
std::string NodeTable(int n, const std::string& eol) {
    std::string text;
    for (int i = 0; i < n; ++i) text += NodeLine(i / 4.0, 1 - i / 8.0) + eol;
    return text;
}

// The records the fake's values give for those nodes.
std::string Records(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        double x = i / 4.0, y = 1 - i / 8.0;
        char line[128];
        std::snprintf(line, sizeof line, "%.15g,%.15g,%.15g,%.15g,%.15g\r\n", x, y, x + y,
                      x == 0 ? 0 : -x, y);
        text += line;
    }
    return text;
}

const std::string kTriangles = "    0    1    2       0\r\n    2    1    3       0\r\n";

class NodeTaskTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        Solve();
    }
    void Solve() {
        ASSERT_EQ(Module1::SolveProblem(context_), 1);
        statusTexts_.clear();  // the solve's own texts; the tests look at the tabulation's
    }
    // A converter that prints the "model file" given to it.
    void PrintingConverter(const std::string& output) {
        WriteFile(Module1::kModelFileName, output);
        Converter("exec cat \"$1\"\n");
    }
    void Converter(const std::string& script, bool executable = true) {
        WriteFile(Module1::kConverterProgram, "#!/bin/sh\n" + script);
        QFile::Permissions read = QFile::ReadOwner | QFile::WriteOwner;
        ASSERT_TRUE(QFile::setPermissions(Path(Module1::kConverterProgram),
                                          executable ? read | QFile::ExeOwner : read));
    }
    std::optional<std::int32_t> Run() {
        return Module1::TabulateNodes(context_, Module1::kNodeFileName,
                                      Module1::kNodeResultFileName);
    }
    std::string Result() const { return Read(Module1::kNodeResultFileName); }
};

// The node table ends at the first line of another shape; a table that ends
// with the file instead (no triangles after it) is cut short, an error.
TEST_F(NodeTaskTest, OneRecordPerNodeLineUpToTheTriangles) {
    struct Case {
        const char* name;
        std::string output;
        int nodes;
        bool cut = false;
    };
    const Case cases[] = {
        {"CR LF", NodeTable(5, "\r\n") + kTriangles, 5},
        {"LF", NodeTable(5, "\n") + "    0    1    2       0\n", 5},
        {"node lines only", NodeTable(3, "\r\n"), 3, true},
        {"no line end at the end", NodeTable(3, "\r\n") + NodeLine(0.75, 0.625), 4, true},
        {"an empty file", "", 0, true},
        {"touching five-digit indices",
         NodeTable(2, "\r\n") + "100001000110002       0\r\n" + NodeTable(2, "\r\n"), 2},
        {"an empty first line", "\r\n" + NodeTable(2, "\r\n"), 0},
        {"a first line of one word", "Block\r\n" + NodeTable(2, "\r\n"), 0},
        {"words that are no numbers", "           abc           def\r\n" + NodeTable(2, "\r\n"), 0},
    };
    for (const Case& c : cases) {
        statusTexts_.clear();
        WriteFile(Module1::kNodeResultFileName, "old\r\n");
        PrintingConverter(c.output);
        if (c.cut) {
            const RaisedError error = ErrorOf([&] { Run(); });
            EXPECT_EQ(error.number, kErrNodeTableCut) << c.name;
            EXPECT_EQ(error.description,
                      "Таблица узлов в файле " + Path(Module1::kNodeFileName).toStdString() +
                          " (модель " + Path(Module1::kModelFileName).toStdString() +
                          ") обрывается после " + std::to_string(c.nodes) +
                          " узлов, до таблицы треугольников")
                << c.name;
            EXPECT_EQ(Result(), "old\r\n") << c.name;
            EXPECT_EQ(Read(Module1::kNodeFileName), "") << c.name;
            continue;
        }
        EXPECT_EQ(Run(), c.nodes) << c.name;
        EXPECT_EQ(Result(), Records(c.nodes)) << c.name;
        EXPECT_EQ(Read(Module1::kNodeFileName), c.output) << c.name << ": the converter's output";
        // Each count in turn, from 1.
        QStringList progress;
        for (int i = 1; i <= c.nodes; ++i) progress << QStringLiteral("Обработка узла %1").arg(i);
        EXPECT_EQ(statusTexts_, progress) << c.name;
        EXPECT_TRUE(messages_.isEmpty()) << c.name;
    }
    EXPECT_EQ(world_->live["Vector"], 0);
}

TEST_F(NodeTaskTest, TheConvertersOneArgumentIsTheModelFile) {
    Converter("printf '%s\\n' \"$#\" \"$1\" >&2; exit 1\n");
    EXPECT_EQ(Run(), std::nullopt);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], QStringLiteral("1\n") + Path(Module1::kModelFileName));
}

TEST_F(NodeTaskTest, AConverterThatCannotStartEndsTheTaskWithItsMessage) {
    const std::string earlierNodes = NodeTable(3, "\r\n");
    struct Case {
        const char* name;
        std::function<void()> make;  // what stands in the converter's place
        QString why;
    };
    const QString program = Path(Module1::kConverterProgram);
    const Case cases[] = {
        {"missing", [] {}, QStringLiteral("программа не найдена (No such file or directory)")},
        {"not executable", [&] { Converter("exit 0\n", /*executable=*/false); },
         QStringLiteral("нет права на запуск программы (Permission denied)")},
        {"not a program",
         [&] {
             WriteFile(Module1::kConverterProgram, "a text, neither a script nor a program\n");
             QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
         },
         QStringLiteral("файл не является программой (Exec format error)")},
        {"a folder", [&] { ASSERT_EQ(::mkdir(program.toLocal8Bit().constData(), 0755), 0); },
         QStringLiteral("это папка, а не программа (Permission denied)")},
    };
    for (const Case& c : cases) {
        messages_.clear();
        QFile::remove(program);
        ::rmdir(program.toLocal8Bit().constData());
        WriteFile(Module1::kNodeFileName, earlierNodes);  // left by an earlier run
        WriteFile(Module1::kNodeResultFileName, "old\r\n");
        c.make();
        EXPECT_EQ(Run(), std::nullopt) << c.name;
        EXPECT_EQ(messages_, QStringList{QStringLiteral("Ошибка запуска\n") + program +
                                         QStringLiteral(": ") + c.why})
            << c.name;
        EXPECT_EQ(Result(), "old\r\n") << c.name;
        EXPECT_EQ(Read(Module1::kNodeFileName), "")
            << c.name << ": no node of another model is left";
        EXPECT_TRUE(world_->Named("MakePoint").empty()) << "no node of another model is read";
        EXPECT_TRUE(statusTexts_.isEmpty());
    }
}

// The node file is made before the converter starts: one that cannot be
// made is a file error that names it, and the converter never runs.
TEST_F(NodeTaskTest, ANodeFileThatCannotBeCreatedIsAFileErrorNotAFailedStart) {
    const QString nodePath = Path(Module1::kNodeFileName);
    const QByteArray nodeBytes = nodePath.toLocal8Bit();
    struct Case {
        const char* name;
        std::function<void()> make;
        int cause;
    };
    const Case cases[] = {
        {"a folder", [&] { ASSERT_EQ(::mkdir(nodeBytes.constData(), 0755), 0); }, EISDIR},
        {"a link into a missing folder",
         [&] { ASSERT_EQ(::symlink("missing/Nodes.txt", nodeBytes.constData()), 0); }, ENOENT},
        {"a link that leads to itself",
         [&] { ASSERT_EQ(::symlink("Nodes.txt", nodeBytes.constData()), 0); }, ELOOP},
        {"a pipe that nobody reads", [&] { ASSERT_EQ(::mkfifo(nodeBytes.constData(), 0644), 0); },
         ENXIO},
    };
    Converter("touch \"${1%/*}/converter-ran\"\n");
    for (const Case& c : cases) {
        messages_.clear();
        ::rmdir(nodeBytes.constData());
        ::unlink(nodeBytes.constData());
        c.make();
        const RaisedError error = ErrorOf([&] { Run(); });
        EXPECT_EQ(error.number, kErrFileOpen) << c.name;
        EXPECT_EQ(error.description, "Файл узлов " + nodePath.toStdString() +
                                         " не может быть создан: " + std::strerror(c.cause))
            << c.name;
        EXPECT_TRUE(messages_.isEmpty()) << c.name << ": " << messages_.join('|').toStdString();
        EXPECT_EQ(Read(QStringLiteral("/converter-ran")), "<missing>") << c.name;
    }
}

// The node task's end as "number: description", or "no error".
std::string TaskOutcome(const std::function<void()>& task) {
    const RaisedError error = ErrorOf(task);
    return error.number == 0 ? "no error" : std::to_string(error.number) + ": " + error.description;
}

const std::string kPowersKept = "the powers could not be given up";

// Permissions hold only for a user without the power to override them: run
// as root, the task runs in a child process that has given that power up.
std::string TaskOutcomeWithoutPowers(const std::function<void()>& task) {
    if (::geteuid() != 0) return TaskOutcome(task);
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const gid_t nobody = 65534;
        std::string text =
            ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0
                ? TaskOutcome(task)
                : kPowersKept;
        ssize_t written = ::write(ends[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char chunk[4096];
    ssize_t length;
    while ((length = ::read(ends[0], chunk, sizeof chunk)) > 0) text.append(chunk, length);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST_F(NodeTaskTest, AReadOnlyNodeFileOrFolderIsAFileError) {
    const QByteArray folder = Path(QString()).toLocal8Bit();
    const QByteArray base = folder.left(folder.lastIndexOf('/'));
    const QString nodePath = Path(Module1::kNodeFileName);
    const QByteArray nodeBytes = nodePath.toLocal8Bit();
    Converter("touch \"${1%/*}/converter-ran\"\n");
    // Reachable by anyone, so that only the permissions under test refuse.
    ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    const std::string expected = "2001: Файл узлов " + nodePath.toStdString() +
                                 " не может быть создан: " + std::strerror(EACCES);
    for (bool readOnlyFolder : {false, true}) {
        if (readOnlyFolder) {
            ::unlink(nodeBytes.constData());
            ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
        } else {
            ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
            WriteFile(Module1::kNodeFileName, "");
            ASSERT_EQ(::chmod(nodeBytes.constData(), 0444), 0);
        }
        std::string outcome = TaskOutcomeWithoutPowers([this] { Run(); });
        ::chmod(folder.constData(), 0755);
        if (outcome == kPowersKept) GTEST_SKIP() << "root here cannot give up its powers";
        EXPECT_EQ(outcome, expected) << readOnlyFolder;
        EXPECT_TRUE(messages_.isEmpty());
        EXPECT_EQ(Read(QStringLiteral("/converter-ran")), "<missing>");
    }
}

TEST_F(NodeTaskTest, AFailingConverterShowsItsOwnReport) {
    struct Case {
        const char* name;
        std::string script;
        QString message;
    };
    const Case cases[] = {
        {"exit status 1 with a report",
         "echo 'Meshdump: Teplo1_1.mod: not a model file (no \"EM\" signature)' >&2\nexit 1\n",
         QStringLiteral("Meshdump: Teplo1_1.mod: not a model file (no \"EM\" signature)")},
        {"output before the failure",
         "echo '           0.1           0.2'; echo 'Meshdump: cut short' >&2; exit 1\n",
         QStringLiteral("Meshdump: cut short")},
        {"another status, no report", "exit 3\n",
         QStringLiteral("Meshdump: ended with exit status 3")},
        // The signal named, by number, name and the system's text.
        {"a signal", "kill -9 $$\n",
         QStringLiteral("Meshdump: ended abnormally, by signal 9 (SIGKILL: ") +
             QString::fromLocal8Bit(strsignal(SIGKILL)) + QLatin1Char(')')},
        // One that would stop this program too, but no stop follows: the
        // converter's own end, reported.
        {"a stop signal of its own", "kill -USR1 $$\n",
         QStringLiteral("Meshdump: ended abnormally, by signal %1 (SIGUSR1: ").arg(SIGUSR1) +
             QString::fromLocal8Bit(strsignal(SIGUSR1)) + QLatin1Char(')')},
    };
    for (const Case& c : cases) {
        messages_.clear();
        WriteFile(Module1::kNodeResultFileName, "old\r\n");
        Converter(c.script);
        EXPECT_EQ(Run(), std::nullopt) << c.name;
        EXPECT_EQ(messages_, QStringList{c.message}) << c.name;
        EXPECT_EQ(Result(), "old\r\n") << c.name;
        EXPECT_TRUE(world_->Named("MakePoint").empty()) << c.name;
    }
}

TEST_F(NodeTaskTest, AFloodOnStandardErrorIsCutShort) {
    Converter("head -c 3000000 /dev/zero | tr '\\0' x >&2; exit 1\n");
    EXPECT_EQ(Run(), std::nullopt);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_LE(messages_[0].size(), 4096 + 2);
    EXPECT_TRUE(messages_[0].endsWith(QStringLiteral(" …")));
}

TEST_F(NodeTaskTest, TheTaskWaitsForTheConverterAndKeepsProcessingEvents) {
    WriteFile(Module1::kModelFileName, NodeTable(4, "\r\n") + kTriangles);
    // Half the table now, the rest after a pause: read too early, it would be cut.
    Converter("head -c 60 \"$1\"; sleep 0.5; tail -c +61 \"$1\"\n");
    bool timerRan = false;
    QObject guard;  // the timer goes with the test
    QTimer::singleShot(50, &guard, [&] { timerRan = true; });
    EXPECT_EQ(Run(), 4);
    EXPECT_TRUE(timerRan) << "events were processed during the wait";
    EXPECT_EQ(Result(), Records(4));
}

TEST_F(NodeTaskTest, AStopWhileTheConverterRunsEndsItAndWritesNothing) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    Converter("sleep 3\necho finished > \"${1%/*}/finished\"\n");
    QObject guard;
    QTimer::singleShot(100, &guard, [this] { context_.RequestStop(); });
    EXPECT_EQ(Run(), std::nullopt);
    EXPECT_EQ(Result(), "old\r\n");
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(Read(QStringLiteral("/finished")), "<missing>") << "the converter was ended";
}

// Ctrl+C in the terminal reaches the converter and the program together;
// the converter may be seen dead before the program's stop arrives. Its end
// by that signal is then no failure to report: the stop that follows it is
// waited for, and the task ends without a message.
TEST_F(NodeTaskTest, AConverterEndedByAStopSignalWaitsForTheProgramsStop) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    Converter("echo $$ > \"${1%/*}/converter.pid\"\nkill -INT $$\n");
    std::thread stopper([this] {
        // Once the converter is gone (reaped by the task), the stop comes.
        for (int i = 0; i < 10000; ++i) {
            const std::string text = Read(QStringLiteral("/converter.pid"));
            if (!text.empty() && text.back() == '\n' && text != "<missing>" &&
                ::kill(std::stoi(text), 0) != 0 && errno == ESRCH)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        context_.RequestStop();
    });
    EXPECT_EQ(Run(), std::nullopt);
    stopper.join();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Result(), "old\r\n");
    EXPECT_EQ(Read(Module1::kNodeFileName), "");
}

TEST_F(NodeTaskTest, AStopAtANodeLeavesNoPartialResultFile) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    PrintingConverter(NodeTable(10, "\r\n"));
    world_->onLocalValues = [this](int number) {
        if (number == 3) context_.RequestStop();
    };
    EXPECT_EQ(Run(), std::nullopt);
    EXPECT_EQ(world_->Named("LocalValues").size(), 3u) << "the task stops at the next node";
    EXPECT_EQ(Result(), "old\r\n");
    QStringList entries = Entries();
    entries.removeAll(QStringLiteral("Meshdump"));
    entries.removeAll(QStringLiteral("Teplo1_1.mod"));
    entries.removeAll(QStringLiteral("Nodes.txt"));
    EXPECT_EQ(entries, QStringList{QStringLiteral("TNodes.prn")});
}

// A package that gives no values by node is asked at the printed points:
// nodes that print at one point would get one value. Such a table is refused
// whole, naming the first two nodes of one point, and nothing is replaced.
TEST_F(NodeTaskTest, NodesPrintedAtOnePointAreRefusedWithoutValuesByNode) {
    struct Case {
        const char* name;
        std::string table;
        std::string nodes;  // the two named, counted from 1; empty when accepted
    };
    const Case cases[] = {
        {"distinct points", NodeLine(1000.1, 0) + "\r\n" + NodeLine(1000.2, 0) + "\r\n", ""},
        {"the last two at one point",
         NodeLine(1, 0) + "\r\n" + NodeLine(1000.11, 0) + "\r\n" + NodeLine(1000.12, 0) + "\r\n",
         "Узлы 2 и 3"},
        {"far apart in the table",
         NodeLine(1000.11, 0.5) + "\r\n" + NodeLine(1, 0) + "\r\n" + NodeLine(2, 0) + "\r\n" +
             NodeLine(1000.14, 0.5) + "\r\n",
         "Узлы 1 и 4"},
    };
    for (const Case& c : cases) {
        WriteFile(Module1::kNodeResultFileName, "old\r\n");
        PrintingConverter(c.table + kTriangles);
        const RaisedError error = ErrorOf([&] { Run(); });
        if (c.nodes.empty()) {
            EXPECT_EQ(error.number, 0) << c.name << ": " << error.description;
            EXPECT_NE(Result(), "old\r\n") << c.name;
            continue;
        }
        EXPECT_EQ(error.number, kErrNodesCoincide) << c.name;
        EXPECT_EQ(error.description.rfind(c.nodes, 0), 0u) << c.name << ": " << error.description;
        EXPECT_NE(error.description.find("(1000.1, "), std::string::npos) << error.description;
        EXPECT_EQ(Result(), "old\r\n") << c.name;
        EXPECT_EQ(Read(Module1::kNodeFileName), "") << c.name;
    }
}

TEST_F(NodeTaskTest, AnErrorAtANodeLeavesThePreviousResultFile) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    PrintingConverter(NodeTable(10, "\r\n"));
    world_->failingCall = "LocalValues";
    world_->failOnCallNumber = 4;
    world_->failureNumber = automation::kErrPointOutside;
    EXPECT_EQ(ErrorOf([&] { Run(); }).number, automation::kErrPointOutside);
    EXPECT_EQ(Result(), "old\r\n");
}

// The table is read from the file the converter wrote into: neither its
// name gone nor another file put in its place changes what is read.
TEST_F(NodeTaskTest, TheNodeTableIsReadFromTheFileTheConverterWrote) {
    WriteFile(Module1::kModelFileName, NodeTable(3, "\r\n") + kTriangles);
    WriteFile(QStringLiteral("/other.txt"), NodeTable(7, "\r\n") + kTriangles);
    Converter("cat \"$1\"; rm -f \"${1%/*}/Nodes.txt\"\n");
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(Result(), Records(3));
    Converter("cat \"$1\"; mv \"${1%/*}/other.txt\" \"${1%/*}/Nodes.txt\"\n");
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(Result(), Records(3));
}

// Another writer that cuts the node file while the task reads it (another
// window's converter, anything that rewrites the file by its name) makes the
// task fail; it never takes the shorter table for the whole.
TEST_F(NodeTaskTest, ANodeFileCutWhileItIsReadIsAnError) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    PrintingConverter(NodeTable(4000, "\r\n") + kTriangles);
    world_->onLocalValues = [this](int number) {
        if (number == 1) WriteFile(Module1::kNodeFileName, NodeTable(2, "\r\n"));
    };
    EXPECT_EQ(ErrorOf([&] { Run(); }).number, kErrNodeTableCut);
    world_->onLocalValues = nullptr;
    EXPECT_EQ(Result(), "old\r\n");
}

TEST_F(NodeTaskTest, ADirectoryNameWithShellCharactersIsOnlyAName) {
    UseFolder(QStringLiteral("a b 'c' \"d\" $HOME ; touch pwned ` touch pwned2 ` & | > x"));
    Solve();
    PrintingConverter(NodeTable(3, "\r\n") + kTriangles);
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(Result(), Records(3));
    EXPECT_EQ(Entries(),
              (QStringList{QStringLiteral("Meshdump"), QStringLiteral("Nodes.txt"),
                           QStringLiteral("TNodes.prn"), QStringLiteral("Teplo1_1.mod")}));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned2")));
}

// Whenever the task does not complete, the node file is left empty: no
// partial table of a failed converter, no table of an earlier model.
TEST_F(NodeTaskTest, TheNodeFileIsLeftEmptyWhenTheTaskDoesNotComplete) {
    const std::string partial = NodeTable(50, "\r\n");
    WriteFile(Module1::kModelFileName, partial);
    struct Case {
        const char* name;
        std::string script;
        bool stop = false;        // the window asks the task to stop
        bool failAtNode = false;  // the package fails at a node
    };
    const Case cases[] = {
        {"a failure after part of the table",
         "cat \"$1\"; echo 'Meshdump: disk full' >&2; exit 1\n"},
        {"a signal after part of the table", "cat \"$1\"; kill -9 $$\n"},
        {"a stop after part of the table", "cat \"$1\"; sleep 3\n", true},
        {"an error at a node", "exec cat \"$1\"\n", false, true},
    };
    for (const Case& c : cases) {
        messages_.clear();
        WriteFile(Module1::kNodeResultFileName, "old\r\n");
        Converter(c.script);
        QObject guard;
        if (c.stop) QTimer::singleShot(300, &guard, [this] { context_.RequestStop(); });
        world_->failingCall = c.failAtNode ? "LocalValues" : "";
        world_->failOnCallNumber = world_->calls["LocalValues"] + 5;
        try {
            EXPECT_EQ(Run(), std::nullopt) << c.name;
            EXPECT_FALSE(c.failAtNode) << c.name << ": no error";
        } catch (const automation::AutomationError&) {
            EXPECT_TRUE(c.failAtNode) << c.name;
        }
        context_.ClearStopRequest();
        EXPECT_EQ(Read(Module1::kNodeFileName), "") << c.name;
        EXPECT_EQ(Result(), "old\r\n") << c.name;
    }
}

// A converter that leaves a process behind which rewrites the node file by
// its name after the converter has ended: the task fails, never giving the
// shorter table for the whole.
TEST_F(NodeTaskTest, AConverterThatRewritesItsOutputAfterExitingIsCaught) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    WriteFile(Module1::kModelFileName, NodeTable(4000, "\r\n") + kTriangles);
    Converter(
        "cat \"$1\"\n"
        "( sleep 0.2; printf '%14s%14s\\r\\n' 1 1 > \"${1%/*}/Nodes.txt\"; "
        "touch \"${1%/*}/rewritten\" ) </dev/null >/dev/null 2>&1 &\n");
    // The task waits at its first node until the file has been rewritten.
    world_->onLocalValues = [this](int number) {
        if (number != 1) return;
        for (int i = 0; i < 5000 && Read(QStringLiteral("/rewritten")) == "<missing>"; ++i)
            ::usleep(1000);
    };
    EXPECT_EQ(ErrorOf([&] { Run(); }).number, kErrNodeTableCut);
    world_->onLocalValues = nullptr;
    EXPECT_NE(Read(QStringLiteral("/rewritten")), "<missing>");
    EXPECT_EQ(Result(), "old\r\n");
}

// A result pipe whose reader takes nothing holds the task only until the
// window asks it to stop; the pipe stays a pipe.
TEST_F(NodeTaskTest, AStalledResultPipeHoldsTheTaskOnlyUntilAStop) {
    const QByteArray pipe = QFile::encodeName(Path(Module1::kNodeResultFileName));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const int reader = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The smallest pipe the system makes, so that the records cannot all fit
    // into it before the stop comes, however fast the task runs.
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    PrintingConverter(NodeTable(4000, "\r\n") + kTriangles);  // more than the pipe holds
    std::thread window([this] {
        ::usleep(300 * 1000);
        context_.RequestStop();
    });
    // Stopped wherever the stop finds the task: in the stalled write
    // (TaskStopped) or at the next node (no count); never a completed task.
    std::optional<std::int32_t> outcome = 0;
    try {
        outcome = Run();
    } catch (const TaskStopped&) {
        outcome = std::nullopt;
    }
    EXPECT_EQ(outcome, std::nullopt);
    window.join();
    ::close(reader);
    struct stat status;
    ASSERT_EQ(::lstat(pipe.constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(Read(Module1::kNodeFileName), "");  // as whenever the task does not complete
}

// A result file that cannot be written is known before the converter runs.
TEST_F(NodeTaskTest, AResultFileThatCannotBeWrittenStopsTheTaskBeforeTheConverter) {
    ASSERT_TRUE(QDir().mkdir(Path(Module1::kNodeResultFileName)));
    Converter("touch \"${1%/*}/converter-ran\"\ncat \"$1\"\n");
    WriteFile(Module1::kModelFileName, NodeTable(3, "\r\n") + kTriangles);
    const RaisedError error = ErrorOf([&] { Run(); });
    EXPECT_EQ(error.number, kErrFileOpen);
    EXPECT_EQ(error.description, "Файл результатов " +
                                     Path(Module1::kNodeResultFileName).toStdString() +
                                     " не может быть создан: " + std::strerror(EISDIR));
    EXPECT_EQ(Read(QStringLiteral("/converter-ran")), "<missing>");
}

// The problem folder renamed while the result file is written, and the
// task then failing: the renamed folder keeps nothing of the new file.
TEST_F(NodeTaskTest, ARenamedFolderKeepsNoTemporaryOfAFailedTask) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    PrintingConverter(NodeTable(4000, "\r\n") + kTriangles);
    const QString renamed = Path(QString()) + QStringLiteral("-renamed");
    world_->onLocalValues = [&](int number) {
        if (number == 3000) {
            EXPECT_TRUE(QDir().rename(Path(QString()), renamed));
        }
    };
    world_->failingCall = "LocalValues";
    world_->failOnCallNumber = 3500;
    world_->failureNumber = automation::kErrPointOutside;
    EXPECT_EQ(ErrorOf([&] { Run(); }).number, automation::kErrPointOutside);
    world_->onLocalValues = nullptr;
    QStringList left = QDir(renamed).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(left, (QStringList{QStringLiteral("Meshdump"), QStringLiteral("Nodes.txt"),
                                 QStringLiteral("TNodes.prn"), QStringLiteral("Teplo1_1.mod")}));
    QFile earlier(renamed + Module1::kNodeResultFileName);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("old\r\n"));
    EXPECT_TRUE(QDir().rename(renamed, Path(QString())));  // for the fixture's clean-up
}

// A full disk while the result file is written: the system's cause, and the
// earlier file stays.
TEST_F(NodeTaskTest, AResultWriteThatFailsNamesTheSystemsCause) {
    WriteFile(Module1::kNodeResultFileName, "old\r\n");
    PrintingConverter(NodeTable(4000, "\r\n"));
    std::unique_ptr<FileSizeLimit> limit;
    // Only once the converter has written the node file.
    world_->onLocalValues = [&](int number) {
        if (number == 1) limit = std::make_unique<FileSizeLimit>(20000);
    };
    const RaisedError error = ErrorOf([&] { Run(); });
    EXPECT_EQ(error.number, kErrFileWrite);
    EXPECT_EQ(error.description, "Файл результатов " +
                                     Path(Module1::kNodeResultFileName).toStdString() +
                                     " не может быть записан: " + std::strerror(EFBIG));
    limit.reset();
    EXPECT_EQ(Result(), "old\r\n");
    for (const QString& name : Entries())
        EXPECT_FALSE(name.startsWith(QStringLiteral("TNodes.prn."))) << name.toStdString();
}

}  // namespace
}  // namespace fieldtab::testing
