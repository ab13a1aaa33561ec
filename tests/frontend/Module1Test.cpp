// The code module's steps on the fake package: the calls of the adjustment
// and the solve, the result record, and the grid file byte for byte.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "fileio/WholeFile.h"
#include "frontend/NumberText.h"
#include "frontend/ResultFile.h"
#include "frontend/TaskError.h"
#include "tests/frontend/FileSizeLimit.h"
#include "tests/frontend/ModuleFixture.h"

namespace fieldtab::testing {
namespace {

using Calls = std::vector<std::string>;

// Drives the module's steps against the fake package and judges them by three things: the order of
// the calls in world_->log, the counts of objects still alive, and the bytes left on disk. The
// tests share the world_ and solverState that the base fixture connects, so one that solves first
// clears the log before the step it measures. GridTest derives from this class to start from a
// finished solve with known value functions.
class Module1Test : public ModuleTest {};

TEST_F(Module1Test, AdjustCornerSetsTheItemBetweenBeginAndEndAndReleasesThem) {
    const double value = 0.2;
    Module1::AdjustCorner(context_, value);
    // The log prints doubles to 17 significant digits, so 0.2 appears as 0.20000000000000001.
    // Comparing the whole list also fails on an extra call or a changed order.
    EXPECT_EQ(world_->log, (Calls{"Items", "BeginChange(0)", "Item(Corner,0,0)",
                                  "SetValue(0.20000000000000001)", "EndChange(0,0)"}));
    EXPECT_EQ(world_->live["Items"], 0);
    EXPECT_EQ(world_->live["Item"], 0);
}

// The second step's pending state has one value before the first step runs and another after it.
// The first row (false, then true) fails if the module asks too early and skips the second step;
// the fourth (true, then false) fails if it acts on the stale answer and runs it.
TEST_F(Module1Test, SolveProblemRunsThePendingStepsInOrder) {
    struct Case {
        const char* name;
        bool first, secondBefore, secondAfter, results;
        Calls calls;
        int answer;
    };
    const Case cases[] = {
        {"both pending, the second only after the first",
         true,
         false,
         true,
         true,
         {"FirstStepPending", "RunFirstStep(0)", "SecondStepPending", "RunSecondStep", "Results"},
         1},
        {"neither pending",
         false,
         false,
         false,
         true,
         {"FirstStepPending", "SecondStepPending", "Results"},
         1},
        {"only the second pending",
         false,
         true,
         true,
         true,
         {"FirstStepPending", "SecondStepPending", "RunSecondStep", "Results"},
         1},
        {"the first step leaves nothing to solve",
         true,
         true,
         false,
         true,
         {"FirstStepPending", "RunFirstStep(0)", "SecondStepPending", "Results"},
         1},
        {"no results",
         true,
         false,
         true,
         false,
         {"FirstStepPending", "RunFirstStep(0)", "SecondStepPending", "RunSecondStep", "Results"},
         0},
    };
    for (const Case& c : cases) {
        world_->firstStepPending = c.first;
        world_->secondStepPendingBeforeFirst = c.secondBefore;
        world_->secondStepPendingAfterFirst = c.secondAfter;
        world_->hasResults = c.results;
        // All rows use one world, so the flag and the log of the row before must go, or this row
        // would start as if its first step had already run.
        world_->firstStepRan = false;
        world_->log.clear();
        EXPECT_EQ(Module1::SolveProblem(context_), c.answer) << c.name;
        EXPECT_EQ(world_->log, c.calls) << c.name;
        // Results of an earlier row must not linger: the fourth row ends with results, and the
        // fifth must end with a null pointer.
        EXPECT_EQ(solverState.results != nullptr, c.results) << c.name;
        EXPECT_EQ(world_->live["Report"], 0) << c.name << ": the step's report is released";
    }
}

// The first solve leaves one live Result held by the state. When the second finds none, the state
// has to drop that object, or a later tabulation would print values of the earlier solve.
TEST_F(Module1Test, NoResultsReleasesTheResultsOfAnEarlierSolve) {
    ASSERT_EQ(Module1::SolveProblem(context_), 1);
    EXPECT_EQ(world_->live["Result"], 1);
    world_->hasResults = false;
    EXPECT_EQ(Module1::SolveProblem(context_), 0);
    EXPECT_EQ(solverState.results, nullptr);
    EXPECT_EQ(world_->live["Result"], 0);
}

TEST_F(Module1Test, StepsBeforeAConnectionAreErrors) {
    // solverState is a reference into context_, so emptying it here is what the module sees when
    // it is handed the context.
    solverState = {};
    EXPECT_EQ(ErrorOf([&] { Module1::AdjustCorner(context_, 0.2); }).number, kErrNotConnected);
    EXPECT_EQ(ErrorOf([&] { Module1::SolveProblem(context_); }).number, kErrNotConnected);
}

TEST_F(Module1Test, WritePointRecordAsksEachValueOnceAndReleasesTheVectors) {
    ASSERT_EQ(Module1::SolveProblem(context_), 1);
    // The solve above is needed for its results, but its calls would stand in front of the
    // record's in the exact comparison below.
    world_->log.clear();
    world_->scalar = [](double, double) { return 21.5; };
    // A small negative and a large value make the record use exponents: they are written as -3E-07
    // and 1E+20, with a capital E and at least two exponent digits.
    world_->vectorX = [](double, double) { return -3e-7; };
    world_->vectorY = [](double, double) { return 1e20; };
    {
        ResultFile file(Path(QStringLiteral("/record.prn")));
        Module1::WritePointRecord(solverState, 0.25, -1, file);
        // The vector is asked for twice, once for each component, and X is taken from the first
        // answer and Y from the second. That accounts for the two vectors created, both of which
        // are released by the end of the call.
        EXPECT_EQ(world_->log,
                  (Calls{"MakePoint(0.25,-1)", "LocalValues", "Point.X", "Point.Y", "ScalarValue",
                         "VectorValue", "Point.X", "VectorValue", "Point.Y"}));
        EXPECT_EQ(world_->live["Vector"], 0);
        EXPECT_EQ(world_->created["Vector"], 2);
        EXPECT_EQ(world_->live["Point"], 1);  // held as the point last tabulated
        EXPECT_EQ(world_->live["LocalValues"], 1);

        Module1::WritePointRecord(solverState, 1, 2, file);  // replaces the point and its values
        // The count stays at one instead of growing to two: the state lets go of the previous
        // point and its values when it takes the new ones.
        EXPECT_EQ(world_->live["Point"], 1);
        EXPECT_EQ(world_->live["LocalValues"], 1);
        // The record file is read back only after the commit and after the writer has gone out of
        // scope.
        file.Commit();
    }
    EXPECT_EQ(Read(QStringLiteral("/record.prn")),
              "0.25,-1,21.5,-3E-07,1E+20\r\n1,2,21.5,-3E-07,1E+20\r\n");
}

// No solve runs here, and connecting leaves the results empty. The refusal must come before a
// point is made in the package, which the empty MakePoint list shows.
TEST_F(Module1Test, WritePointRecordNeedsResults) {
    ResultFile file(Path(QStringLiteral("/record.prn")));
    EXPECT_EQ(ErrorOf([&] { Module1::WritePointRecord(solverState, 0, 0, file); }).number,
              kErrNoResults);
    EXPECT_TRUE(world_->Named("MakePoint").empty());
}

// The grid task's grid, with values that are simple functions of the point.
class GridTest : public Module1Test {
  protected:
    // The value functions make each record predictable from its point: the scalar is x + y, the
    // vector is (-x, y * 1e-6). At (0.6, 0.3) the record is therefore 0.6,0.3,0.9,-0.6,3E-07. The
    // base SetUp comes first because it makes the connection that the solve needs.
    void SetUp() override {
        Module1Test::SetUp();
        world_->scalar = [](double x, double y) { return x + y; };
        world_->vectorX = [](double x, double) { return -x; };
        world_->vectorY = [](double, double y) { return y * 1e-6; };
        ASSERT_EQ(Module1::SolveProblem(context_), 1);
        world_->log.clear();
    }
    void Tabulate(double stepX, double stepY, double xFrom, double xTo, double yFrom, double yTo) {
        Module1::TabulateGrid(context_, Module1::kGridFileName, stepX, stepY, xFrom, xTo, yFrom,
                              yTo);
    }
    // Splits the grid file at each CR LF. An empty file gives no lines and passes the check at the
    // end.
    std::vector<std::string> Lines() const {
        std::string bytes = Read(Module1::kGridFileName);
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = bytes.find("\r\n", start)) != std::string::npos) {
            lines.push_back(bytes.substr(start, end - start));
            start = end + 2;
        }
        // start stands just past the last CR LF, so it equals the size only when nothing follows
        // it. A bare LF ending or a cut last record fails here, and so does the "<missing>" text
        // of an absent file.
        EXPECT_EQ(start, bytes.size()) << "every line ends with CR LF";
        return lines;
    }
};

TEST_F(GridTest, TheGridTasksGridHas121RecordsRowByRow) {
    // Steps of 0.2 over 0 to 2 and 0.1 over 0 to 1 give 11 columns and 11 rows, 121 points. x runs
    // fastest, so a record's index is row * 11 + column: index 36 is row 3, column 3.
    Tabulate(0.2, 0.1, 0, 2, 0, 1);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 121u);
    // The fake returns -x, which is negative zero at x = 0; it must be written as "0", not "-0".
    EXPECT_EQ(lines.front(), "0,0,0,0,0");
    EXPECT_EQ(lines[1], "0.2,0,0.2,-0.2,0");
    EXPECT_EQ(lines[3], "0.6,0,0.6,-0.6,0");  // x = 0.6000000000000001
    EXPECT_EQ(lines[10], "2,0,2,-2,0");       // x = 1.9999999999999998
    EXPECT_EQ(lines[11], "0,0.1,0.1,0,1E-07");
    EXPECT_EQ(lines[36], "0.6,0.3,0.9,-0.6,3E-07");
    EXPECT_EQ(lines.back(), "2,1,3,-2,1E-06");  // y = 0.9999999999999999
    EXPECT_EQ(world_->Named("LocalValues").size(), 121u);
    // Two vector requests per record, one for each component: 2 * 121.
    EXPECT_EQ(world_->Named("VectorValue").size(), 242u);

    // The points are the running sums, not recomputed from the start.
    std::vector<std::string> points = world_->Named("MakePoint");
    EXPECT_EQ(points[3], "MakePoint(0.60000000000000009,0)");
    // This is the telling point: ten additions of 0.2 give 1.9999999999999998, while 10 * 0.2
    // would give exactly 2. Index 3 cannot tell the two apart, as 3 * 0.2 rounds to the same
    // double as the sum.
    EXPECT_EQ(points[10], "MakePoint(1.9999999999999998,0)");
    EXPECT_EQ(points[120], "MakePoint(1.9999999999999998,0.99999999999999989)");
    EXPECT_EQ(world_->live["Vector"], 0);
}

TEST_F(GridTest, ABoundMetOnlyApproximatelyDecidesByTheComparison) {
    // 0.1 + 0.1 + 0.1 ends a hair above 0.3, so that row is dropped.
    Tabulate(1, 0.1, 0, 0, 0, 0.3);
    // The x range from 0 to 0 still holds one point because the bound is inclusive, so each line
    // here is one row. No tolerance is added to the y bound.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"0,0,0,0,0", "0,0.1,0.1,0,1E-07", "0,0.2,0.2,0,2E-07"}));
}

// A reversed range is a valid grid without points, not an error, so the old content is replaced by
// an empty file. The first call has rows without columns, the second no rows at all.
TEST_F(GridTest, AReversedRangeGivesAnEmptyFile) {
    WriteFile(Module1::kGridFileName, "old\r\n");
    Tabulate(0.2, 0.1, 2, 0, 0, 1);
    EXPECT_EQ(Read(Module1::kGridFileName), "");
    Tabulate(0.2, 0.1, 0, 2, 1, 0);
    EXPECT_EQ(Read(Module1::kGridFileName), "");
    EXPECT_TRUE(world_->Named("MakePoint").empty());
}

TEST_F(GridTest, AFailureHalfWayLeavesThePreviousFile) {
    Tabulate(0.2, 0.1, 0, 2, 0, 1);
    const std::string complete = Read(Module1::kGridFileName);
    world_->failingCall = "LocalValues";
    // The call count runs on across tasks. The complete grid used 121 calls, so the failure falls
    // on call 171, the 50th point of the second run, when records have already been produced.
    world_->failOnCallNumber = world_->calls["LocalValues"] + 50;
    EXPECT_THROW(Tabulate(0.2, 0.1, 0, 2, 0, 1), automation::AutomationError);
    EXPECT_EQ(Read(Module1::kGridFileName), complete);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("teplo2.prn")}) << "no partial file is left";
}

TEST_F(GridTest, AValueThatIsNoNumberEndsTheTaskAndKeepsTheFile) {
    WriteFile(Module1::kGridFileName, "old\r\n");
    // The columns 0, 0.2 and 0.4 give numbers and the fourth, just above 0.6, gives NaN. The task
    // thus fails in its first row after three good records, and none of them may reach the file.
    world_->scalar = [](double x, double) {
        return x > 0.5 ? std::numeric_limits<double>::quiet_NaN() : x;
    };
    EXPECT_EQ(ErrorOf([&] { Tabulate(0.2, 0.1, 0, 2, 0, 1); }).number, kErrNotANumber);
    EXPECT_EQ(Read(Module1::kGridFileName), "old\r\n");
}

TEST_F(GridTest, StepsThatNeverReachTheBoundAreRefused) {
    WriteFile(Module1::kGridFileName, "old\r\n");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double stepX, stepY, xFrom, xTo;
    };
    // The range of y is 0 to 1 throughout. With 1e-4 in both directions there are about 20001 *
    // 10001 points, some 200 million. Near 1e10 neighbouring doubles lie about 1.9e-6 apart, so
    // adding 1e-12 leaves x where it was and the loop would not end.
    const Case cases[] = {
        {"zero step in x", 0, 0.1, 0, 2},
        {"negative step in y", 0.2, -0.1, 0, 2},
        {"no number", nan, 0.1, 0, 2},
        {"an infinite step", std::numeric_limits<double>::infinity(), 0.1, 0, 2},
        {"a step too fine for its range", 1e-17, 0.1, 0, 2},
        {"too many points in all", 1e-4, 1e-4, 0, 2},
        {"a step lost in the sum", 1e-12, 0.1, 1e10, 1e10 + 1e-5},
        // The rows still run when no column does.
        {"zero step in y under an empty row", 0.2, 0, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { Tabulate(c.stepX, c.stepY, c.xFrom, c.xTo, 0, 1); }).number,
                  kErrBadArgument)
            << c.name;
        // The steps are checked before the target is touched, so a refused grid leaves the old
        // file, unlike the empty grid below.
        EXPECT_EQ(Read(Module1::kGridFileName), "old\r\n") << c.name;
    }
    // A zero step on an axis that has no point at all is never used.
    Tabulate(0, 0.1, 2, 0, 0, 1);
    EXPECT_EQ(Read(Module1::kGridFileName), "");
}

TEST_F(GridTest, AResultFileThatCannotBeCreatedIsAnError) {
    // Only the module's directory changes; the fixture's own folder_ stays as it was. The
    // description must carry the full path, so that a user can see which folder was meant.
    solverState.problemDirectory += "/missing";
    const RaisedError error = ErrorOf([&] { Tabulate(0.2, 0.1, 0, 2, 0, 1); });
    EXPECT_EQ(error.number, kErrFileOpen);
    EXPECT_NE(error.description.find("/missing/teplo2.prn"), std::string::npos)
        << error.description;
}

TEST_F(GridTest, AWriteThatFailsNamesTheSystemsCauseAndKeepsThePreviousFile) {
    Tabulate(0.2, 0.1, 0, 2, 0, 1);
    const std::string complete = Read(Module1::kGridFileName);
    // The earlier file has to be longer than the smaller limit of 1000 bytes; writing over it in
    // place under that limit could then not leave it whole.
    ASSERT_GT(complete.size(), 2000u);
    struct Case {
        const char* name;
        double step;  // in both directions, over the unit square
        rlim_t limit;
    };
    // A record takes at least 11 bytes with its line end. Step 0.1 gives 121 records, at least
    // 1331 bytes, past the limit of 1000. Step 0.004 gives about 250 * 250 records, well over
    // 600000 bytes, past the limit of 204800.
    const Case cases[] = {
        // A grid that fits the write buffer fails as the file is completed...
        {"at the end", 0.1, 1000},
        // ...a larger one while the records are written.
        {"among the records", 0.004, 200 * 1024},
    };
    for (const Case& c : cases) {
        const RaisedError error = ErrorOf([&] {
            // The limit lives inside the lambda, so unwinding from the error lifts it before the
            // checks below read files or report failures.
            FileSizeLimit limit(c.limit);
            Tabulate(c.step, c.step, 0, 1, 0, 1);
        });
        EXPECT_EQ(error.number, kErrFileWrite) << c.name;
        EXPECT_NE(error.description.find(Path(Module1::kGridFileName).toStdString()),
                  std::string::npos)
            << error.description;
        EXPECT_NE(error.description.find(std::strerror(EFBIG)), std::string::npos)
            << c.name << ": " << error.description;
        EXPECT_EQ(Read(Module1::kGridFileName), complete) << c.name;
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("teplo2.prn")}) << c.name;
    }
}

TEST_F(GridTest, TheNewFileTakesTheOldOnesPermissionsAndALinkStays) {
    WriteFile(QStringLiteral("/elsewhere.prn"), "old\r\n");
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
    // replacement that did not copy the mode would show.
    ASSERT_EQ(::chmod(Path(QStringLiteral("/elsewhere.prn")).toLocal8Bit().constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere.prn"), Path(Module1::kGridFileName)));
    Tabulate(1, 1, 0, 0, 0, 0);
    // The link itself must survive and the new record must be found in its target; replacing the
    // link by a regular file would fail both checks.
    EXPECT_EQ(QFile::symLinkTarget(Path(Module1::kGridFileName)),
              Path(QStringLiteral("/elsewhere.prn")));
    EXPECT_EQ(Read(QStringLiteral("/elsewhere.prn")), "0,0,0,0,0\r\n");
    struct stat status;
    ASSERT_EQ(::stat(Path(QStringLiteral("/elsewhere.prn")).toLocal8Bit().constData(), &status), 0);
    // The mask removes the file type bits that st_mode also holds and keeps the permission, set-id
    // and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(),
              (QStringList{QStringLiteral("elsewhere.prn"), QStringLiteral("teplo2.prn")}));
}

// The result file by what stands at its name: a pipe or a device is written
// and stays what it is, a dangling link leads to the file made, another
// user's file keeps its owner, and a folder that cannot be written is named.
TEST_F(GridTest, EachKindOfResultTargetIsWrittenByItsRule) {
    const std::string grid = Path(Module1::kGridFileName).toStdString();
    // A FIFO with a reader.
    ASSERT_EQ(::mkfifo(grid.c_str(), 0600), 0);
    std::string piped;
    // Opening a pipe for reading blocks until a writer opens it, and readAll goes on until the
    // writer closes, so the reader needs a thread of its own. piped may be looked at only after
    // the join.
    std::thread reader([&] {
        QFile pipe(Path(Module1::kGridFileName));
        if (pipe.open(QIODevice::ReadOnly)) piped = pipe.readAll().toStdString();
    });
    Tabulate(0.2, 0.1, 0, 2, 0, 1);
    reader.join();
    EXPECT_EQ(std::count(piped.begin(), piped.end(), '\n'), 121);
    struct stat status;
    // lstat looks at the name itself without following links, so a regular file put in the pipe's
    // place would be noticed.
    ASSERT_EQ(::lstat(grid.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // A link to a device.
    ASSERT_EQ(::unlink(grid.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", grid.c_str()), 0);
    Tabulate(0.2, 0.1, 0, 2, 0, 1);
    EXPECT_EQ(QFile::symLinkTarget(Path(Module1::kGridFileName)), QStringLiteral("/dev/null"));
    // Run as root, a writer that replaced the link's target could turn the device into a regular
    // file; this checks that it is still a character device.
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    // A dangling link.
    ASSERT_EQ(::unlink(grid.c_str()), 0);
    // The target is relative, so it resolves in the problem folder, and the file made there can be
    // read back as /made.prn.
    ASSERT_EQ(::symlink("made.prn", grid.c_str()), 0);
    Tabulate(1, 1, 0, 0, 0, 0);
    EXPECT_EQ(Read(QStringLiteral("/made.prn")), "0,0,0,0,0\r\n");
    // Another user's file keeps its owner (where the process may set it).
    ASSERT_EQ(::unlink(grid.c_str()), 0);
    WriteFile(Module1::kGridFileName, "old\r\n");
    // Giving a file to another user takes root's rights, so this part is left out for other users.
    // The ids must still be there after the task, although root is the one writing.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(grid.c_str(), 65534, 65534), 0);
        Tabulate(1, 1, 0, 0, 0, 0);
        ASSERT_EQ(::stat(grid.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
    // A writable file in a folder that cannot be written: the folder is named.
    if (::geteuid() != 0) {
        const std::string folder = Path(QString()).toStdString();
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const RaisedError error = ErrorOf([&] { Tabulate(0.2, 0.1, 0, 2, 0, 1); });
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(error.number, kErrFileOpen);
        EXPECT_EQ(error.description, "Файл результатов " + grid +
                                         " не может быть создан: в папку " + folder +
                                         " нельзя записывать (" + std::strerror(EACCES) + ")");
    } else {
        std::printf("the read-only folder needs a user that is not root: see the writer's tests\n");
    }
}

// What a result file's message says of each refusal of the writer.
TEST(ResultFileProblemTest, TheMessageNamesWhatFailed) {
    using fileio::FileError;
    // The messages are built from a FileError made by hand, so causes that are hard to provoke,
    // such as a read-only file system or a sticky folder, are covered without a fixture. Where the
    // folder is at fault the text names /p as well as the file.
    struct Case {
        FileError::Reason reason;
        int error;
        std::string message;
    };
    const std::string file = "Файл результатов /p/teplo2.prn";
    const Case cases[] = {
        {FileError::kFile, EACCES, file + " не может быть создан: " + std::strerror(EACCES)},
        {FileError::kFolder, ENOENT,
         file + " не может быть создан: папка /p не открывается: " + std::strerror(ENOENT)},
        {FileError::kFolderNotWritable, EROFS,
         file + " не может быть создан: в папку /p нельзя записывать (" + std::strerror(EROFS) +
             ")"},
        {FileError::kStickyFolder, EPERM,
         file +
             " не может быть заменен: в папке /p с битом sticky он принадлежит другому "
             "пользователю (" +
             std::strerror(EPERM) + ")"},
        {FileError::kNoReader, ENXIO,
         file + " не может быть записан: канал никто не читает (" + std::strerror(ENXIO) + ")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultFileProblem("/p/teplo2.prn",
                                    FileError(c.reason, c.error, "/p/teplo2.prn", "/p"), false),
                  c.message);
}

TEST_F(GridTest, AResultFileNameThatIsAFolderIsAnError) {
    ASSERT_EQ(::mkdir(Path(Module1::kGridFileName).toLocal8Bit().constData(), 0755), 0);
    const RaisedError error = ErrorOf([&] { Tabulate(0.2, 0.1, 0, 2, 0, 1); });
    EXPECT_EQ(error.number, kErrFileOpen);
    EXPECT_NE(error.description.find(std::strerror(EISDIR)), std::string::npos)
        << error.description;
    // The folder standing at the result's name is neither removed nor replaced, and no temporary
    // file is left beside it.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("teplo2.prn")});
}

// The front end's own errors speak the window's language, Russian.
TEST_F(GridTest, TheFrontEndsOwnErrorsAreDescribedInRussian) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void()> task;
        std::int32_t number;
        std::string description;
    };
    // Each task breaks one thing in a state that is otherwise connected and solved. In the case of
    // the step lost in the sum, y has one row and the x range rounds to about 1.9e-6, some 1.9
    // million points. That stays below the limit of 10000000, so the lost step is what gets
    // reported.
    const Case cases[] = {
        {"no model",
         [this] {
             solverState.model = nullptr;
             Module1::AdjustCorner(context_, 0.2);
         },
         kErrNotConnected, "Нет модели для изменения: задача не подключена"},
        {"no problem",
         [this] {
             solverState.problem = nullptr;
             Module1::SolveProblem(context_);
         },
         kErrNotConnected, "Нет задачи для решения: задача не подключена"},
        {"no results",
         [this] {
             solverState.results = nullptr;
             Tabulate(0.2, 0.1, 0, 2, 0, 1);
         },
         kErrNoResults, "Нет результатов расчета для табуляции"},
        {"no application",
         [this] {
             solverState.application = nullptr;
             Tabulate(0.2, 0.1, 0, 2, 0, 1);
         },
         kErrNotConnected, "Нет приложения пакета для создания точек"},
        {"a zero step", [this] { Tabulate(0, 0.1, 0, 2, 0, 1); }, kErrBadArgument,
         "Шаг сетки по x не является положительным числом"},
        {"a step too fine", [this] { Tabulate(0.2, 1e-17, 0, 2, 0, 1); }, kErrBadArgument,
         "Шаг сетки по y слишком мал для своего диапазона"},
        {"too many points", [this] { Tabulate(1e-4, 1e-4, 0, 2, 0, 1); }, kErrBadArgument,
         "В сетке больше 10000000 точек"},
        {"a step lost in the sum", [this] { Tabulate(1e-12, 0.1, 1e10, 1e10 + 1e-6, 0, 0); },
         kErrBadArgument, "Шаг сетки по x слишком мал, чтобы сдвинуться от 10000000000"},
        {"a value that is no number",
         [this, nan] {
             // The NaN function stays in world_, since Connect does not reset it, so this case
             // stands last.
             world_->scalar = [nan](double, double) { return nan; };
             Tabulate(0.2, 0.1, 0, 2, 0, 1);
         },
         kErrNotANumber, "Пакет вернул значение, которое не является конечным числом"},
    };
    for (const Case& c : cases) {
        // Earlier cases set parts of the state to null; connecting and solving again gives each
        // case a complete one.
        Connect();
        ASSERT_EQ(Module1::SolveProblem(context_), 1);
        const RaisedError error = ErrorOf(c.task);
        EXPECT_EQ(error.number, c.number) << c.name;
        EXPECT_EQ(error.description, c.description) << c.name;
    }
}

}  // namespace
}  // namespace fieldtab::testing
