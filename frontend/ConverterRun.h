#pragma once
// Running the converter as a child process: its program file started directly
// (no command interpreter) with the model file as its one argument and its
// standard output going to the node file, which the caller has opened, and
// waiting for its end while the window's events go on being processed.
//
// Paths are the system's bytes, handed to the child exactly as the package
// gave the folder, whatever their encoding.

#include <QByteArray>
#include <QString>

namespace fieldtab {

class TaskContext;

struct ConverterOutcome {
    enum Kind {
        kFinished,    // ended with exit status 0: the node file is complete
        kNotStarted,  // the program file is missing or cannot be run; report says which and why
        kFailed,      // ended with another status or by a signal; report says why
        kStopped,     // the window asked the task to stop; the converter was ended
    };
    Kind kind = kNotStarted;
    // kFailed: what the converter wrote on standard error, or why it ended.
    // kNotStarted: the program's path and why it cannot be run.
    QString report;
};

// How often the wait looks at the window's events, in milliseconds.
inline constexpr int kConverterPollMs = 20;
// How long a converter ended by a stop signal waits for this program's own
// stop, in milliseconds (the signal reaches both when sent to the group).
inline constexpr int kStopArrivalMs = 500;
// The most of the converter's standard error that is kept for its report.
inline constexpr int kMaxReportBytes = 4096;

// Runs program with modelPath as its one argument, its standard output on
// the open file outputDescriptor and its standard input from /dev/null. The
// converter is ended when the task is asked to stop meanwhile.
ConverterOutcome RunConverter(const TaskContext& context, const QByteArray& program,
                              const QByteArray& modelPath, int outputDescriptor);

// Why program cannot be started, from the errno of the start: not found, not
// executable, not a program; with the system's cause.
QString NotStartedReason(const QByteArray& program, int errorNumber);

}  // namespace fieldtab
