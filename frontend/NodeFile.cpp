#include "frontend/NodeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frontend/NumberText.h"
#include "frontend/SystemPath.h"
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

NodeFileReader::NodeFileReader(const QString& path) : NodeFileReader(QFile::encodeName(path)) {}

NodeFileReader::NodeFileReader(const QByteArray& path) : path_(path) {
    Open(::open(path.constData(), O_RDONLY | O_CLOEXEC));
}

NodeFileReader::NodeFileReader(int descriptor, const QByteArray& shownPath) : path_(shownPath) {
    // A reading descriptor of its own on the same file: its position is not
    // the writer's, and whatever now has the file's name is not read.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
    int own = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
    if (own < 0) {
        own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        if (own >= 0 && ::lseek(own, 0, SEEK_SET) != 0) {
            ::close(own);
            own = -1;
        }
    }
    Open(own);
}

void NodeFileReader::Open(int descriptor) {
    if (descriptor < 0 ||
        !file_.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        int cause = errno;
        if (descriptor >= 0) ::close(descriptor);
        throw TaskError(kErrFileOpen, "Файл узлов " + ShownPathText(path_) +
                                          " не открывается: " + SystemCause(cause));
    }
}

std::optional<NodePoint> NodeFileReader::NextNode() {
    if (ended_) return std::nullopt;
    // Room for a node line with CR LF and one character more, so that a
    // longer line is seen as longer without being read whole.
    char buffer[kNodeLineLength + 4];
    qint64 length = file_.readLine(buffer, sizeof buffer);
    if (length <= 0) {
        ended_ = true;
        atEnd_ = true;
        if (file_.error() != QFileDevice::NoError)
            throw TaskError(kErrFileRead, "Файл узлов " + ShownPathText(path_) +
                                              " не читается: " + file_.errorString().toStdString());
        return std::nullopt;  // the end of the file ends the table
    }
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    } else if (!file_.atEnd()) {
        ended_ = true;  // a line longer than any node line
        return std::nullopt;
    } else {
        atEnd_ = true;  // the last line, cut short or not, ends with the file
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto node = ParseNodeLine(line);
    if (!node) ended_ = true;
    return node;
}

NodeFileOutput::NodeFileOutput(const QByteArray& path) {
    // Not blocking on the open, so that a pipe without a reader in place of
    // the file is an error instead of a window that hangs.
    descriptor_ =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor_ < 0) {
        int cause = errno;
        throw TaskError(kErrFileOpen, "Файл узлов " + ShownPathText(path) +
                                          " не может быть создан: " + SystemCause(cause));
    }
    // The table is read back from this file: a device or a pipe would give
    // nothing back, or another's bytes.
    struct stat status;
    if (::fstat(descriptor_, &status) == 0 && !S_ISREG(status.st_mode)) {
        ::close(descriptor_);
        descriptor_ = -1;
        throw TaskError(kErrFileOpen,
                        "Файл узлов " + ShownPathText(path) + " не является обычным файлом");
    }
    int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
}

NodeFileOutput::~NodeFileOutput() {
    if (!kept_) Empty();
    ::close(descriptor_);
}

void NodeFileOutput::Empty() {
    // Nothing more can be done when even this fails; the task reports its own end.
    (void)::ftruncate(descriptor_, 0);
}

}  // namespace fieldtab
