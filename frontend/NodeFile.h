#pragma once
// Reading the node table back from the converter's output: the node lines at
// the start of the node file, up to the first line of another shape.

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
    // Throws TaskError kErrFileOpen naming the file.
    explicit NodeFileReader(const QString& path);

    // The next node, or none at the end of the node table: the first line
    // that is not a node line, or the end of the file. Throws TaskError
    // kErrFileRead when the file cannot be read.
    std::optional<NodePoint> NextNode();

  private:
    QFile file_;
    bool ended_ = false;
};

}  // namespace fieldtab
