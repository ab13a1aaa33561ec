#pragma once
// A result file that replaces the file of its name only when it is complete:
// the records go to a new file beside it, which Commit renames over the old
// one. A result file dropped without Commit (a task ended by an error or by
// closing the window) leaves the earlier file as it was.
//
// The file is written with the system's calls, so that a short write (a full
// disk, a file-size limit) is an error with the system's cause, never a file
// silently cut short, and so that a path of any bytes reaches its file.

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace fieldtab {

class ResultFile {
  public:
    // The path as the system's bytes. Throws TaskError kErrFileOpen naming the file.
    explicit ResultFile(const QByteArray& path);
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

    QByteArray shownPath_;  // the name the caller gave, for messages
    QByteArray finalPath_;  // the file replaced: the target of a symbolic link
    QByteArray newPath_;    // the new file beside it
    int descriptor_ = -1;
    std::string buffer_;
};

// How much the result file gathers before it writes, in bytes.
inline constexpr std::size_t kResultBufferBytes = 64 * 1024;

}  // namespace fieldtab
