#pragma once
// A result file, written whole by the project's one policy
// (fileio/WholeFile.h): a regular file is replaced only when it is complete,
// through a new file beside it that Commit puts in its place; a device, FIFO
// or socket is written directly; a symbolic link leads to the file written.
// A result file dropped without Commit (a task ended by an error or by
// closing the window) leaves the earlier file as it was.
//
// The file is written with the system's calls, so that a short write (a full
// disk, a file-size limit) is an error with the system's cause, never a file
// silently cut short, and so that a path of any bytes reaches its file.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fileio {
class WholeFile;
class FileError;
}  // namespace fileio

namespace fieldtab {

class ResultFile {
  public:
    // The path as the system's bytes. Throws TaskError kErrFileOpen naming
    // the file, and the folder when that is what cannot be written. With
    // stopRequested, a pipe or device whose reader does not take the bytes
    // is waited for only until it says to stop (then TaskStopped).
    explicit ResultFile(const QByteArray& path, std::function<bool()> stopRequested = {});
    // A path of the program's own making, in the file-name encoding.
    explicit ResultFile(const QString& path);
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    // Without Commit the new file is removed.
    ~ResultFile();

    // Throws TaskError kErrFileWrite.
    void Write(std::string_view text);
    // Puts the complete file in place of the old one. Throws TaskError kErrFileWrite.
    void Commit();

  private:
    void Flush();
    void Drop();
    [[noreturn]] void FailWrite(int errorNumber);
    [[noreturn]] void FailWrite(const fileio::FileError& error);

    QByteArray shownPath_;  // the name the caller gave, for messages
    std::function<bool()> stopRequested_;
    std::unique_ptr<fileio::WholeFile> file_;
    std::string buffer_;
};

// How much the result file gathers before it writes, in bytes.
inline constexpr std::size_t kResultBufferBytes = 64 * 1024;

// The description of a result file that cannot be created or written, in
// the window's language: what failed (the file, or its folder) and the
// system's cause.
std::string ResultFileProblem(const QByteArray& path, const fileio::FileError& error, bool writing);

}  // namespace fieldtab
