#include "frontend/ConverterRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "frontend/StopSignals.h"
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
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* abbreviation = ::sigabbrev_np(signal);
        return name + QStringLiteral(": ended abnormally, by signal %1 (%2%3)")
                          .arg(signal)
                          .arg(abbreviation ? QStringLiteral("SIG") + QLatin1String(abbreviation) +
                                                  QStringLiteral(": ")
                                            : QString())
                          .arg(QString::fromLocal8Bit(::strsignal(signal)));
    }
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

// Starts the child; gives 0 or the errno of the start. The child is killed
// when this thread ends (the task thread lives as long as the program, so:
// when the program ends, however it ends), so that no converter goes on
// writing the node file of a program that is gone.
int Spawn(const QByteArray& program, const QByteArray& modelPath, int outputFile, int errorPipe,
          pid_t& child) {
    // Above the three standard descriptors, so that placing one of them in
    // the child cannot overwrite the other (a parent started without them).
    Descriptor outputDescriptor(::fcntl(outputFile, F_DUPFD_CLOEXEC, 3));
    Descriptor errorDescriptor(::fcntl(errorPipe, F_DUPFD_CLOEXEC, 3));
    if (outputDescriptor.Get() < 0 || errorDescriptor.Get() < 0) return errno;
    // The start's errno comes back through this pipe, closed by a successful exec.
    int startPipe[2];
    if (::pipe2(startPipe, O_CLOEXEC) != 0) return errno;
    Descriptor startRead(startPipe[0]), startWrite(startPipe[1]);

    // Everything the child needs is made before the fork: after it, in a
    // process of many threads, only plain system calls are safe.
    QByteArray programArgument = program, modelArgument = modelPath;
    char* arguments[] = {programArgument.data(), modelArgument.data(), nullptr};
    const pid_t parent = ::getpid();
    const int output = outputDescriptor.Get(), error = errorDescriptor.Get();
    const int report = startWrite.Get();

    // No signal handler of this program may run in the child before its exec.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t forked = ::fork();
    if (forked == 0) {
        // The child: as a program started from a shell, with no signal
        // blocked, a broken pipe ending it and none of this program's handlers.
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0) continue;
            if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
                current.sa_handler = SIG_DFL;
                current.sa_flags = 0;
                ::sigaction(signal, &current, nullptr);
            }
        }
        ::signal(SIGPIPE, SIG_DFL);
        int failure = 0;
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            failure = errno;
        else if (::getppid() != parent)
            ::_exit(127);  // the program ended before the signal was asked for
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int input = failure ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!failure && input < 0) failure = errno;
        if (!failure && (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
                         ::dup2(error, STDERR_FILENO) < 0))
            failure = errno;
        if (!failure) {
            ::execve(program.constData(), arguments, environ);
            failure = errno;
        }
        (void)!::write(report, &failure, sizeof failure);
        ::_exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (forked < 0) return forkError;
    child = forked;
    startWrite.Reset();
    int failure = 0;
    ssize_t got;
    while ((got = ::read(startRead.Get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
        WaitForEnd(child);  // the child that could not start
        return failure ? failure : ENOEXEC;
    }
    return 0;
}

// Whether the task is being stopped. A converter ended by a signal that
// also stops this program (one sent to the whole process group) may be seen
// dead before this program's handler has run; such an end waits a little for
// the stop to arrive before it counts as the converter's own failure.
bool StopComing(const TaskContext& context, int status) {
    auto stopping = [&] { return context.StopRequested() || StopSignals::Caught() != 0; };
    if (stopping()) return true;
    if (!WIFSIGNALED(status) || !StopSignals::Stops(WTERMSIG(status))) return false;
    for (int waited = 0; waited < kStopArrivalMs; waited += 10) {
        ::usleep(10 * 1000);
        if (stopping()) return true;
    }
    return false;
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
    // A stop comes before anything is shown: Ctrl+C in the terminal reaches
    // the converter too, and its end is then no failure to report.
    if (StopComing(context, status)) return {ConverterOutcome::kStopped, {}};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {ConverterOutcome::kFinished, {}};
    return {ConverterOutcome::kFailed, FailureReport(status, program, report)};
}

}  // namespace fieldtab
