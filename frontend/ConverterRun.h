#pragma once
// Running the converter as a child process: its program file started directly
// (no command interpreter) with the model file as its one argument and its
// standard output written to the node file, and waiting for its end while
// the window's events go on being processed.

#include <QString>

namespace fieldtab {

struct ConverterOutcome {
    enum Kind {
        kFinished,    // ended with exit status 0: the node file is complete
        kNotStarted,  // the program file is missing or cannot be run
        kFailed,      // ended with another status or by a signal; report says why
        kStopped,     // the window asked the task to stop; the converter was ended
    };
    Kind kind = kNotStarted;
    QString report;  // kFailed: what the converter wrote on standard error, or why it ended
};

// How often the wait looks at the window's events, in milliseconds.
inline constexpr int kConverterPollMs = 20;
// The most of the converter's standard error that is kept for its report.
inline constexpr int kMaxReportBytes = 4096;

ConverterOutcome RunConverter(const QString& program, const QString& modelPath,
                              const QString& outputPath);

}  // namespace fieldtab
