/*
 * Opens a regular file under a shared lock, or wraps bytes held in memory, and serves both through
 * one logical position. Seek only moves that position; Read copies from the buffered window that
 * covers it and calls Refill when the window does not, so the descriptor's own offset matters only
 * inside Refill. Memory-backed objects bypass the buffer and keep fd_ at -1, the same state Close
 * leaves behind.
 */
#include "converter/InputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "converter/FileErrors.h"
#include "converter/ModelFormat.h"

namespace meshdump {

namespace {
constexpr std::size_t kBufferSize = 1 << 18;
constexpr std::int64_t kMaxPosition = modelformat::kMaxFilePosition;
}  // namespace

InputFile InputFile::Open(const std::string& path) {
    if (path.empty()) throw FileError(FileError::Cause::BadPath, 0, path);
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because later calls, such as the close in the branches below, may
        // overwrite errno.
        int err = errno;
        throw FileError(FileError::CauseFromErrno(err), err, path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int err = errno;
        ::close(fd);
        throw FileError(FileError::Cause::Generic, err, path);
    }
    // Asked of the open descriptor, not of the path, so the answer is about the very file that
    // will be read.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        int err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        throw FileError(FileError::Cause::Generic, err, path);
    }
    // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting; only that
    // error counts as a sharing violation.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        auto cause =
            err == EWOULDBLOCK ? FileError::Cause::SharingViolation : FileError::Cause::Generic;
        throw FileError(cause, err, path);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return InputFile(fd, path, static_cast<std::uint64_t>(info.st_size));
}

InputFile InputFile::FromMemory(std::string_view bytes, std::string path) {
    InputFile file(-1, std::move(path), bytes.size());
    file.memory_ = reinterpret_cast<const unsigned char*>(bytes.data());
    return file;
}

InputFile::InputFile(int fd, std::string path, std::uint64_t length)
    : fd_(fd), path_(std::move(path)), length_(length) {}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      length_(other.length_),
      position_(other.position_),
      buffer_(std::move(other.buffer_)),
      bufferStart_(other.bufferStart_),
      bufferFill_(other.bufferFill_),
      memory_(other.memory_) {
    // Without this, both destructors would close the same descriptor.
    other.fd_ = -1;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);  // also drops the lock
        fd_ = -1;
    }
}

void InputFile::Refill() {
    if (buffer_.empty()) buffer_.resize(kBufferSize);
    bufferStart_ = position_;
    // The window is emptied before anything can throw, so a failed refill leaves no old bytes that
    // a later Read would take for current ones.
    bufferFill_ = 0;
    if (::lseek(fd_, static_cast<off_t>(position_), SEEK_SET) < 0) {
        int err = errno;
        throw FileError(FileError::Cause::BadSeek, err, path_);
    }
    // read() may deliver less than asked, so it is repeated until the buffer is full or a result
    // of 0 marks the end of the file.
    while (bufferFill_ < buffer_.size()) {
        ssize_t got = ::read(fd_, buffer_.data() + bufferFill_, buffer_.size() - bufferFill_);
        if (got < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            throw FileError(FileError::CauseFromErrno(err), err, path_);
        }
        if (got == 0) break;
        bufferFill_ += static_cast<std::size_t>(got);
    }
}

std::size_t InputFile::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    if (count == 0) return 0;
    if (fd_ < 0) {  // bytes in memory, or a closed file
        // A closed disk file has no memory_ either, so it reads as if at its end.
        if (memory_ == nullptr || position_ >= length_) return 0;
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - position_));
        std::memcpy(out, memory_ + position_, n);
        position_ += n;
        return n;
    }
    std::size_t done = 0;
    while (done < count) {
        // Also true before the first read, when the window is empty. A seek that lands inside the
        // window costs no system call.
        if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferFill_) {
            Refill();
            if (bufferFill_ == 0) break;
        }
        std::size_t offset = static_cast<std::size_t>(position_ - bufferStart_);
        // With 100 bytes wanted and 30 left in the window, this copies 30; the next round refills
        // and copies the other 70.
        std::size_t n = std::min(count - done, bufferFill_ - offset);
        std::memcpy(out + done, buffer_.data() + offset, n);
        done += n;
        position_ += n;
    }
    return done;
}

void InputFile::ReadExact(void* buffer, std::size_t count) {
    if (Read(buffer, count) != count) ThrowEndOfFile();
}

void InputFile::ThrowEndOfFile() const { throw FileError(FileError::Cause::EndOfFile, 0, path_); }

void InputFile::Seek(std::int64_t offset, SeekFrom from) {
    // An absolute position is a signed 32-bit value in the format; a relative
    // skip only has to stay in front of the start. Seeking past the end is
    // allowed: the next read then reports the end of the file.
    if (from == SeekFrom::Begin) {
        if (offset < 0 || offset > kMaxPosition)
            throw FileError(FileError::Cause::BadSeek, EINVAL, path_);
        position_ = static_cast<std::uint64_t>(offset);
        return;
    }
    if (offset < 0 && static_cast<std::uint64_t>(-offset) > position_)
        throw FileError(FileError::Cause::BadSeek, EINVAL, path_);
    // Position and offset are then both below 2^63, so their sum cannot wrap.
    if (offset > 0 && position_ > UINT64_MAX / 2)
        throw FileError(FileError::Cause::BadSeek, EOVERFLOW, path_);
    // A negative offset converts modulo 2^64, so the addition subtracts: position 10 and offset -4
    // give 6.
    position_ += static_cast<std::uint64_t>(offset);
}

}  // namespace meshdump
