#include "frontend/ConverterRun.h"

#include <QFileInfo>
#include <QProcess>

#include "frontend/TaskControl.h"

namespace fieldtab {

namespace {

// Takes what the converter has written on standard error so far, keeping at
// most kMaxReportBytes of it so that a talkative child cannot fill the memory.
void CollectReport(QProcess& process, QByteArray& report, bool& cut) {
    QByteArray chunk = process.readAllStandardError();
    qsizetype room = kMaxReportBytes - report.size();
    if (chunk.size() > room) {
        cut = true;
        chunk.truncate(room);
    }
    report.append(chunk);
}

QString FailureReport(const QProcess& process, const QString& program, QByteArray report,
                      bool cut) {
    QString text = QString::fromUtf8(report).trimmed();
    if (cut) text += QStringLiteral(" …");
    if (!text.isEmpty()) return text;
    QString name = QFileInfo(program).fileName();
    if (process.exitStatus() == QProcess::CrashExit)
        return name + QStringLiteral(": ended abnormally");
    return name + QStringLiteral(": ended with exit status %1").arg(process.exitCode());
}

}  // namespace

ConverterOutcome RunConverter(const QString& program, const QString& modelPath,
                              const QString& outputPath) {
    QProcess process;
    process.setProgram(program);
    process.setArguments({modelPath});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(outputPath, QIODevice::Truncate);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) return {ConverterOutcome::kNotStarted, {}};

    QByteArray report;
    bool cut = false;
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(kConverterPollMs)) break;
        CollectReport(process, report, cut);
        ProcessPendingEvents();
        if (StopRequested()) {
            process.kill();
            process.waitForFinished(-1);
            return {ConverterOutcome::kStopped, {}};
        }
    }
    CollectReport(process, report, cut);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {ConverterOutcome::kFinished, {}};
    return {ConverterOutcome::kFailed, FailureReport(process, program, report, cut)};
}

}  // namespace fieldtab
