#include "frontend/ResultFile.h"

#include "frontend/TaskError.h"

namespace fieldtab {

ResultFile::ResultFile(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::WriteOnly))
        throw TaskError(kErrFileOpen,
                        "The result file " + path.toStdString() +
                            " cannot be created: " + file_.errorString().toStdString());
}

void ResultFile::Write(std::string_view text) {
    if (file_.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size()))
        FailWrite();
}

void ResultFile::Commit() {
    if (!file_.commit()) FailWrite();
}

void ResultFile::FailWrite() {
    std::string reason = file_.errorString().toStdString();
    file_.cancelWriting();
    throw TaskError(kErrFileWrite, "The result file " + file_.fileName().toStdString() +
                                       " cannot be written: " + reason);
}

}  // namespace fieldtab
