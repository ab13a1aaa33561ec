#include "frontend/ConverterRun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <csignal>

#include "frontend/SystemPath.h"
#include "frontend/TaskContext.h"

extern char** environ;

namespace fieldtab {

namespace {

// Closes a descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// The converter's standard error, read as it comes so that the child never
// blocks on a full pipe; at most kMaxReportBytes of it are kept, so that a
// talkative child cannot fill the memory.
class ErrorReport {
  public:
    explicit ErrorReport(int fd) : fd_(fd) {}

    // Waits up to timeoutMs for something to read, and reads what is there.
    void Collect(int timeoutMs) {
        pollfd entry{fd_.Get(), POLLIN, 0};
        int ready = ::poll(&entry, fd_.Get() >= 0 ? 1 : 0, timeoutMs);
        if (ready > 0) ReadAvailable();
    }
    // Reads what is left once the child has ended, without waiting for
    // another process that may hold the pipe open.
    void ReadAvailable() {
        char chunk[4096];
        while (fd_.Get() >= 0) {
            ssize_t length = ::read(fd_.Get(), chunk, sizeof chunk);
            if (length < 0 && errno == EINTR) continue;
            if (length < 0) return;  // EAGAIN: nothing more for now
            if (length == 0) {
                fd_.Reset();  // the end of the pipe
                return;
            }
            qsizetype room = kMaxReportBytes - text_.size();
            if (length > room) cut_ = true;
            text_.append(chunk, std::min<qsizetype>(length, room));
        }
    }
    QString Text() const {
        QString text = QString::fromUtf8(text_).trimmed();
        if (cut_) text += QStringLiteral(" …");
        return text;
    }

  private:
    Descriptor fd_;
    QByteArray text_;
    bool cut_ = false;
};

QString FailureReport(int status, const QByteArray& program, const ErrorReport& report) {
    QString text = report.Text();
    if (!text.isEmpty()) return text;
    QString name = QFile::decodeName(program.mid(program.lastIndexOf('/') + 1));
    if (!WIFEXITED(status)) return name + QStringLiteral(": ended abnormally");
    return name + QStringLiteral(": ended with exit status %1").arg(WEXITSTATUS(status));
}

// Waits for the child's end, without a signal cutting the wait short.
int WaitForEnd(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Starts the child; gives 0 or the errno of the start.
int Spawn(const QByteArray& program, const QByteArray& modelPath, int outputFile, int errorPipe,
          pid_t& child) {
    // Above the three standard descriptors, so that placing one of them in
    // the child cannot overwrite the other (a parent started without them).
    Descriptor outputDescriptor(::fcntl(outputFile, F_DUPFD_CLOEXEC, 3));
    Descriptor errorDescriptor(::fcntl(errorPipe, F_DUPFD_CLOEXEC, 3));
    if (outputDescriptor.Get() < 0 || errorDescriptor.Get() < 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = posix_spawn_file_actions_init(&actions)) return error;
    if (int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputDescriptor.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorDescriptor.Get(), STDERR_FILENO);
    // The child starts with no signal blocked and a broken pipe ending it, as
    // a program started from a shell does.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    QByteArray programArgument = program, modelArgument = modelPath;
    char* arguments[] = {programArgument.data(), modelArgument.data(), nullptr};
    int error = posix_spawn(&child, program.constData(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace

QString NotStartedReason(const QByteArray& program, int errorNumber) {
    struct stat file;
    bool exists = ::stat(program.constData(), &file) == 0;
    QString why;
    if (!exists && (errorNumber == ENOENT || errorNumber == ENOTDIR))
        why = QStringLiteral("программа не найдена");
    else if (exists && S_ISDIR(file.st_mode))
        why = QStringLiteral("это папка, а не программа");
    else if (errorNumber == EACCES)
        why = QStringLiteral("нет права на запуск программы");
    else if (errorNumber == ENOEXEC)
        why = QStringLiteral("файл не является программой");
    else if (exists && errorNumber == ENOENT)
        why = QStringLiteral("не найден интерпретатор программы");
    else
        why = QStringLiteral("программа не запускается");
    return ShownPath(program) + QStringLiteral(": ") + why + QStringLiteral(" (") +
           QString::fromStdString(SystemCause(errorNumber)) + QLatin1Char(')');
}

ConverterOutcome RunConverter(const TaskContext& context, const QByteArray& program,
                              const QByteArray& modelPath, int outputDescriptor) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {ConverterOutcome::kNotStarted, NotStartedReason(program, errno)};
    ErrorReport report(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);
    ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);

    pid_t child = 0;
    if (int error = Spawn(program, modelPath, outputDescriptor, writeEnd.Get(), child))
        return {ConverterOutcome::kNotStarted, NotStartedReason(program, error)};
    writeEnd.Reset();  // the child holds the only write end: its end closes the pipe

    int status = 0;
    for (;;) {
        report.Collect(kConverterPollMs);
        pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno == ECHILD) {
            status = SIGKILL;  // reaped elsewhere: its status is lost, so it did not succeed
            break;
        }
        ProcessPendingEvents();
        if (context.StopRequested()) {
            ::kill(child, SIGKILL);
            WaitForEnd(child);
            return {ConverterOutcome::kStopped, {}};
        }
    }
    report.ReadAvailable();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {ConverterOutcome::kFinished, {}};
    return {ConverterOutcome::kFailed, FailureReport(status, program, report)};
}

}  // namespace fieldtab
