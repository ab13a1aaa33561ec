/*
 * Gathers result text in a buffer and passes it on to a whole-file writer, whose Commit makes it
 * final. Write flushes once the buffer reaches its limit, and Commit flushes the rest first; a
 * failed system write drops the file before the error is thrown. From then on, as after a
 * successful Commit, file_ is null and a further Write or Commit fails with EBADF.
 */
#include "frontend/ResultFile.h"

#include <poll.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "fileio/WholeFile.h"
#include "frontend/SystemPath.h"
#include "frontend/TaskContext.h"
#include "frontend/TaskError.h"

namespace fieldtab {

// Only the general wording at the end depends on writing; the other cases read the same at both
// stages.
std::string ResultFileProblem(const QByteArray& path, const fileio::FileError& error,
                              bool writing) {
    const std::string file = "Файл результатов " + ShownPathText(path);
    const std::string folder = ShownPathText(QByteArray::fromStdString(error.Folder()));
    const std::string cause = SystemCause(error.code().value());
    switch (error.Why()) {
        case fileio::FileError::kFolder:
            return file + " не может быть создан: папка " + folder + " не открывается: " + cause;
        case fileio::FileError::kFolderNotWritable:
            return file + " не может быть создан: в папку " + folder + " нельзя записывать (" +
                   cause + ")";
        case fileio::FileError::kStickyFolder:
            return file + " не может быть заменен: в папке " + folder +
                   " с битом sticky он принадлежит другому пользователю (" + cause + ")";
        case fileio::FileError::kNoReader:
            return file + " не может быть записан: канал никто не читает (" + cause + ")";
        case fileio::FileError::kLinkLoop:
            return file + " не может быть создан: символические ссылки идут по кругу (" + cause +
                   ")";
        case fileio::FileError::kFile:
            break;
    }
    return file + (writing ? " не может быть записан: " : " не может быть создан: ") + cause;
}

ResultFile::ResultFile(const QString& path) : ResultFile(QFile::encodeName(path)) {}

ResultFile::ResultFile(const QByteArray& path, std::function<bool()> stopRequested)
    : shownPath_(path), stopRequested_(std::move(stopRequested)) {
    try {
        fileio::Options options;
        // Asked for only with a stop check, since Flush consults that check between attempts while
        // a reader is slow.
        options.nonBlockingDirect = static_cast<bool>(stopRequested_);
        file_ = std::make_unique<fileio::WholeFile>(path.toStdString(), options);
    } catch (const fileio::FileError& error) {
        throw TaskError(kErrFileOpen, ResultFileProblem(shownPath_, error, false));
    }
    buffer_.reserve(kResultBufferBytes);
}

ResultFile::~ResultFile() { Drop(); }

void ResultFile::Write(std::string_view text) {
    if (!file_) FailWrite(EBADF);
    buffer_.append(text);
    if (buffer_.size() >= kResultBufferBytes) Flush();
}

void ResultFile::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t written =
            ::write(file_->Descriptor(), buffer_.data() + done, buffer_.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && file_->Direct()) {
                // A reader that does not take the bytes now: waited for, until a stop.
                pollfd entry{file_->Descriptor(), POLLOUT, 0};
                (void)::poll(&entry, 1, 50);
                // The poll above waits at most 50 ms, so the stop check is repeated at about that
                // pace; its outcome is ignored because the next write shows whether there is room.
                if (stopRequested_ && stopRequested_()) {
                    Drop();
                    throw TaskStopped();
                }
                continue;
            }
            FailWrite(errno);
        }
        if (written == 0) FailWrite(EIO);
        // A write may take only a part: of 65536 bytes, 40000 taken leave 25536, sent next from
        // offset 40000.
        done += static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

void ResultFile::Commit() {
    if (!file_) FailWrite(EBADF);
    // The tail still in the buffer must reach the file before the file is put in place.
    Flush();
    try {
        file_->Commit();
    } catch (const fileio::FileError& error) {
        FailWrite(error);
    }
    // Released after success, so the Drop in the destructor finds no file to remove.
    file_.reset();
}

void ResultFile::Drop() {
    file_.reset();  // a file not committed is removed
    buffer_.clear();
}

void ResultFile::FailWrite(int errorNumber) {
    // errorNumber is a copy, so system calls made while dropping cannot change the cause reported.
    Drop();
    throw TaskError(kErrFileWrite, "Файл результатов " + ShownPathText(shownPath_) +
                                       " не может быть записан: " + SystemCause(errorNumber));
}

void ResultFile::FailWrite(const fileio::FileError& error) {
    Drop();
    throw TaskError(kErrFileWrite, ResultFileProblem(shownPath_, error, true));
}

}  // namespace fieldtab
