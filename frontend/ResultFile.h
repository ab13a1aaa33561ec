#pragma once
// A result file that replaces the file of its name only when it is complete:
// the records go to a new file beside it, which Commit renames over the old
// one. A result file dropped without Commit (a task ended by an error or by
// closing the window) leaves the earlier file as it was.

#include <QSaveFile>
#include <QString>
#include <string_view>

namespace fieldtab {

class ResultFile {
  public:
    // Throws TaskError kErrFileOpen naming the file.
    explicit ResultFile(const QString& path);
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Throws TaskError kErrFileWrite.
    void Write(std::string_view text);
    // Puts the complete file in place of the old one. Throws TaskError kErrFileWrite.
    void Commit();

  private:
    [[noreturn]] void FailWrite();
    QSaveFile file_;
};

}  // namespace fieldtab
