#pragma once
// Errors raised while reading a model file. File errors carry a cause, the
// operating system's error code (0 for none) and the path; everything else the
// converter can raise is one of the other two kinds below.

#include <stdexcept>
#include <string>

namespace meshdump {

class FileError : public std::runtime_error {
  public:
    enum class Cause {
        Generic,
        BadPath,
        FileNotFound,
        AccessDenied,
        SharingViolation,
        EndOfFile,
        BadSeek,
    };

    FileError(Cause cause, int osError, std::string path);

    Cause cause() const { return cause_; }
    int osError() const { return osError_; }
    const std::string& path() const { return path_; }

    // One-line report in our own words, naming the file when there is one.
    std::string Report() const;

    // Maps an errno value from open/read/seek to a cause.
    static Cause CauseFromErrno(int err);

  private:
    Cause cause_;
    int osError_;
    std::string path_;
};

// A foreign or too new file (wrong magic or version).
class FormatError : public std::runtime_error {
  public:
    explicit FormatError(std::string path);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A file whose structure breaks the rules of the format (a ring that does not
// close, a reference outside its array, counts that do not fit together).
class CorruptModelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void ThrowCorrupt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace meshdump
