#include "frontend/NodeFile.h"

#include "frontend/NumberText.h"
#include "frontend/TaskError.h"

namespace fieldtab {

namespace {

// One column: blanks, then a number of 1 to 12 characters reaching the
// column's right end.
std::optional<double> ParseColumn(std::string_view column) {
    std::size_t start = column.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    if (column.size() - start > static_cast<std::size_t>(kNodeValueMaxWidth)) return std::nullopt;
    return ParseDecimal(column.substr(start));
}

}  // namespace

std::optional<NodePoint> ParseNodeLine(std::string_view line) {
    if (line.size() != static_cast<std::size_t>(kNodeLineLength)) return std::nullopt;
    auto x = ParseColumn(line.substr(0, kNodeColumnWidth));
    if (!x) return std::nullopt;
    auto y = ParseColumn(line.substr(kNodeColumnWidth, kNodeColumnWidth));
    if (!y) return std::nullopt;
    return NodePoint{*x, *y};
}

NodeFileReader::NodeFileReader(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::ReadOnly))
        throw TaskError(kErrFileOpen,
                        "The node file " + path.toStdString() +
                            " cannot be opened: " + file_.errorString().toStdString());
}

std::optional<NodePoint> NodeFileReader::NextNode() {
    if (ended_) return std::nullopt;
    // Room for a node line with CR LF and one character more, so that a
    // longer line is seen as longer without being read whole.
    char buffer[kNodeLineLength + 4];
    qint64 length = file_.readLine(buffer, sizeof buffer);
    if (length <= 0) {
        ended_ = true;
        if (file_.error() != QFileDevice::NoError)
            throw TaskError(kErrFileRead,
                            "The node file " + file_.fileName().toStdString() +
                                " cannot be read: " + file_.errorString().toStdString());
        return std::nullopt;  // the end of the file ends the table
    }
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    } else if (!file_.atEnd()) {
        ended_ = true;  // a line longer than any node line
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto node = ParseNodeLine(line);
    if (!node) ended_ = true;
    return node;
}

}  // namespace fieldtab
