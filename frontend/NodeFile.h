#pragma once
// The node file: the converter's standard output, made ready before the
// converter starts and emptied again when the node task does not complete,
// and the node table read back from it: the node lines at the start of the
// file, up to the first line of another shape.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>
#include <string_view>

namespace fieldtab {

struct NodePoint {
    double x = 0, y = 0;
};

// The converter writes each node as two values, each right-aligned in its own
// column of 14 characters and never wider than 12, so a node line is exactly
// 28 characters before its line end. Gives the node of such a line, and none
// for any other line: a triangle, segment or label line (also one whose
// five-digit indices touch), an empty line, or a column that is not a number.
std::optional<NodePoint> ParseNodeLine(std::string_view line);

inline constexpr int kNodeColumnWidth = 14;
inline constexpr int kNodeValueMaxWidth = 12;
inline constexpr int kNodeLineLength = 2 * kNodeColumnWidth;

// Reads node lines one by one; lines may end with CR LF or LF, and the last
// one may have no line end. Holds no more than one short line in memory.
class NodeFileReader {
  public:
    // The path as the system's bytes. Throws TaskError kErrFileOpen naming the file.
    explicit NodeFileReader(const QByteArray& path);
    // A path in the file-name encoding.
    explicit NodeFileReader(const QString& path);
    // The file open on descriptor (the one handed to the converter), read
    // from its start on a descriptor of its own, never reopened by name;
    // shownPath names it in messages.
    NodeFileReader(int descriptor, const QByteArray& shownPath);

    // The next node, or none at the end of the node table: the first line
    // that is not a node line, or the end of the file. Throws TaskError
    // kErrFileRead when the file cannot be read.
    std::optional<NodePoint> NextNode();
    // Whether the table ended at the end of the file rather than at a line
    // of another shape (the first triangle).
    bool EndedAtEndOfFile() const { return atEnd_; }

  private:
    void Open(int descriptor);

    QByteArray path_;
    QFile file_;
    bool ended_ = false;
    bool atEnd_ = false;
};

// The node file opened for the converter to write: created, or emptied when
// it exists, before the converter starts, so that a file that cannot be
// written is told apart from a converter that cannot be started. Unless the
// task keeps it, the file is emptied again when this object goes (the
// converter failed or was not started, the task stopped or ended by an
// error), so that no partial or stale node table is left behind, and the
// space a partial table took on a full disk is given back.
class NodeFileOutput {
  public:
    // Throws TaskError kErrFileOpen with the path and the system's cause.
    explicit NodeFileOutput(const QByteArray& path);
    NodeFileOutput(const NodeFileOutput&) = delete;
    NodeFileOutput& operator=(const NodeFileOutput&) = delete;
    ~NodeFileOutput();

    // The open file, for the converter's standard output.
    int Descriptor() const { return descriptor_; }
    // Empties the file now (before a message about the failure is shown).
    void Empty();
    // The task completed: the file keeps the converter's output.
    void Keep() { kept_ = true; }

  private:
    int descriptor_ = -1;
    bool kept_ = false;
};

}  // namespace fieldtab
