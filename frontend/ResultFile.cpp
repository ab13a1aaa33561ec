#include "frontend/ResultFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>

#include "frontend/SystemPath.h"
#include "frontend/TaskError.h"

namespace fieldtab {

namespace {

[[noreturn]] void FailOpen(const QByteArray& path, int errorNumber) {
    throw TaskError(kErrFileOpen, "Файл результатов " + ShownPathText(path) +
                                      " не может быть создан: " + SystemCause(errorNumber));
}

// Follows symbolic links, so that the file they lead to is replaced and the
// link stays; a dangling link leads to the file it names.
QByteArray LinkTarget(const QByteArray& path) {
    QByteArray current = path;
    for (int depth = 0; depth < 40; ++depth) {
        char target[4096];
        ssize_t length = ::readlink(current.constData(), target, sizeof target);
        if (length < 0 || length == static_cast<ssize_t>(sizeof target)) return current;
        QByteArray next(target, length);
        if (!next.startsWith('/')) {
            qsizetype slash = current.lastIndexOf('/');
            if (slash >= 0) next.prepend(current.left(slash + 1));
        }
        current = next;
    }
    return path;  // a loop of links: the rename then replaces the link itself
}

// Creates the new file beside the final one under a name nobody else uses.
int CreateNewFile(const QByteArray& finalPath, QByteArray& newPath) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        newPath = finalPath + '.';
        for (int i = 0; i < 6; ++i)
            newPath += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        int descriptor = ::open(newPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

ResultFile::ResultFile(const QString& path) : ResultFile(QFile::encodeName(path)) {}

ResultFile::ResultFile(const QByteArray& path) : shownPath_(path), finalPath_(LinkTarget(path)) {
    struct stat existing;
    bool exists = ::stat(finalPath_.constData(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode)) FailOpen(path, EISDIR);
        if (::access(finalPath_.constData(), W_OK) != 0) FailOpen(path, errno);
    }
    descriptor_ = CreateNewFile(finalPath_, newPath_);
    if (descriptor_ < 0) FailOpen(path, errno);
    // The new file takes the place of the old one with its permissions.
    if (exists) (void)::fchmod(descriptor_, existing.st_mode & 07777);
    buffer_.reserve(kResultBufferBytes);
}

ResultFile::~ResultFile() { Drop(); }

void ResultFile::Write(std::string_view text) {
    if (descriptor_ < 0) FailWrite(EBADF);
    buffer_.append(text);
    if (buffer_.size() >= kResultBufferBytes) Flush();
}

void ResultFile::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t written = ::write(descriptor_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            FailWrite(errno);
        }
        if (written == 0) FailWrite(EIO);
        done += static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

void ResultFile::Commit() {
    if (descriptor_ < 0) FailWrite(EBADF);
    Flush();
    // On the disk before the old file goes, so that a crash leaves one of the two whole.
    if (::fdatasync(descriptor_) != 0) FailWrite(errno);
    int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0 && errno != EINTR) FailWrite(errno);
    if (::rename(newPath_.constData(), finalPath_.constData()) != 0) FailWrite(errno);
    newPath_.clear();
}

void ResultFile::Drop() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!newPath_.isEmpty()) ::unlink(newPath_.constData());
    newPath_.clear();
    buffer_.clear();
}

void ResultFile::FailWrite(int errorNumber) {
    Drop();
    throw TaskError(kErrFileWrite, "Файл результатов " + ShownPathText(shownPath_) +
                                       " не может быть записан: " + SystemCause(errorNumber));
}

}  // namespace fieldtab
