/*
 * Turns result text, one line of five comma-separated numbers per mesh node, into a NodeField, or
 * throws NodeFieldError when the text does not fit the given mesh. Both entry points push their
 * bytes through one RecordParser: Feed as often as there are chunks, then Finish once. A record
 * carries no node number, so its position in the text decides its node and its coordinates serve
 * as the check. Finish makes the checks that need the whole set: enough records, and values that
 * differ somewhere between nodes sharing a printed point.
 */
#include "converter/NodeField.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace meshdump {

namespace {

// No record of five numbers of at most 17 significant digits comes near
// this; a longer line is refused before it is held.
constexpr std::size_t kLongestRecord = 512;

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Eight significant digits, three more than the tables print, so that a message can show a
// difference that five digits would hide.
std::string Shown(double value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 8).ptr;
    return std::string(text, end);
}

// Whether a record's coordinate is the node's, as the tables print it
// (%.5g): within half a unit of the fifth significant digit, with room for a
// reader that held the printed value in single precision.
bool SameCoordinate(double record, double node) {
    // Taking equality first also settles two zeros; past this line the values differ, so the
    // magnitude is above zero and its logarithm is finite.
    if (record == node) return true;
    if (!std::isfinite(node)) return false;
    double magnitude = std::max(std::fabs(record), std::fabs(node));
    double distance = std::fabs(record - node);
    // Half a unit of the fifth digit is more than 5e-6 of the magnitude, so
    // most records pass without the logarithm.
    if (distance <= 5e-6 * magnitude) return true;
    // For node 1.23456 and record 1.2346 the distance is 4e-5 and floor(log10) is 0, so halfUnit
    // is 0.5 * 10^-4 = 5e-5 and the record passes; 1.2347, at 1.4e-4, does not.
    double halfUnit = 0.5 * std::pow(10.0, std::floor(std::log10(magnitude)) - 4);
    return distance <= halfUnit * (1 + 1e-9) + magnitude * 0x1p-22;
}

// Reads the records line by line as the bytes arrive.
class RecordParser {
  public:
    // The parser keeps references to all three arguments, so they must outlive it.
    RecordParser(const std::string& path, const MeshTables& tables, const std::string& modelName)
        : path_(path), tables_(tables), model_(modelName) {
        // A negative count is taken as 0; converted directly to size_t it would become a huge
        // reservation.
        std::size_t nodes = static_cast<std::size_t>(std::max(tables.numNodes, 0));
        field_.temperature.reserve(nodes);
        field_.flux.reserve(2 * nodes);
        points_.reserve(nodes);
    }

    // Chunks may split a line anywhere: "1,2" followed by ",3,4,5" and a newline makes one record,
    // because line_ keeps the unfinished part between calls.
    void Feed(const char* data, std::size_t size) {
        while (size > 0) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
            std::size_t part = newline ? static_cast<std::size_t>(newline - data) : size;
            // Checked before appending, so line_ never holds more than kLongestRecord bytes, even
            // for input without any newline.
            if (line_.size() + part > kLongestRecord)
                Fail("line " + std::to_string(lineNumber_ + 1) + " of " + Quoted(path_) +
                     " is longer than any result record");
            line_.append(data, part);
            if (!newline) return;
            // Record empties line_ when it accepts the line, so the next part starts a fresh one.
            Record(true);
            data += part + 1;
            size -= part + 1;
        }
    }

    NodeField Finish() {
        // A last line without a newline still counts as a record; after a final newline line_ is
        // empty and nothing is added.
        if (!line_.empty()) Record(false);
        std::size_t nodes = static_cast<std::size_t>(std::max(tables_.numNodes, 0));
        // Only a shortage is left to test here, since Record refuses the first surplus line.
        if (field_.temperature.size() < nodes)
            Fail(Quoted(path_) + " ends after " + std::to_string(field_.temperature.size()) +
                 " records, but " + Quoted(model_) + " has " + std::to_string(nodes) +
                 " nodes: the results were not written for this model");
        RefuseValuesOfPrintedPoints();
        // Moves the collected values out, so the parser is spent after this call.
        return std::move(field_);
    }

  private:
    [[noreturn]] void Fail(const std::string& text) { throw NodeFieldError(text); }

    // Handles the line held in line_; `ended` tells whether a newline closed it. Only then is a
    // trailing carriage return dropped as part of the line ending.
    void Record(bool ended) {
        ++lineNumber_;
        std::string_view text = line_;
        if (ended && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        // The number of records accepted so far is the index of this one's node, starting at 0.
        const std::size_t node = field_.temperature.size();
        // Tested before the surplus check, so a blank line after the last record is refused as
        // well.
        if (text.empty()) Fail(Where() + " is empty, where a record was expected");
        // Also keeps the index into tables_.nodes below within numNodes.
        if (node >= static_cast<std::size_t>(std::max(tables_.numNodes, 0)))
            Fail(Quoted(path_) + " has more records than the " + std::to_string(node) +
                 " nodes of " + Quoted(model_) + " (" + Where() +
                 "): the results were not written for this model");

        std::array<double, 5> value{};
        std::size_t count = 0;
        while (true) {
            std::size_t comma = text.find(',');
            std::string_view word = text.substr(0, comma);
            // Must precede the store, as value has five places. A comma after the fifth number
            // starts a sixth, empty word and ends up here.
            if (count == value.size())
                Fail(Where() + " holds more than five numbers (x,y,temperature,flux x,flux y)");
            value[count] = Number(word, count);
            ++count;
            if (comma == std::string_view::npos) break;
            text.remove_prefix(comma + 1);
        }
        if (count < value.size())
            Fail(Where() + " holds " + std::to_string(count) +
                 (count == 1 ? " number" : " numbers") +
                 " where a record has five (x,y,temperature,flux x,flux y)");

        const MeshNode& at = tables_.nodes[node];
        if (!SameCoordinate(value[0], at.x) || !SameCoordinate(value[1], at.y))
            Fail(Where() + " is at (" + Shown(value[0]) + ", " + Shown(value[1]) + "), but node " +
                 std::to_string(node) + " of " + Quoted(model_) + " is at (" + Shown(at.x) + ", " +
                 Shown(at.y) + "): the results were not written for this model");
        // Keeps the point as the record gives it, not the node's own, because the final check
        // groups records by these points.
        points_.emplace_back(value[0], value[1]);
        field_.temperature.push_back(value[2]);
        field_.flux.push_back(value[3]);
        field_.flux.push_back(value[4]);
        // Comes last because text is a view into line_.
        line_.clear();
    }

    // Nodes that lie apart in the model but print at one point have records
    // at one point. A file tabulated at the printed points, not at the nodes,
    // gives every such group one and the same record: a field of steps that
    // passes the check of each record's place. Refused when every group of
    // nodes apart at one printed point has identical records (a field that
    // truly is the same there too is the rare exception).
    void RefuseValuesOfPrintedPoints() {
        const std::size_t count = points_.size();
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            // Brings equal points together, with the lowest node number first in each group. The
            // order relies on there being no NaN, which Number refuses.
            return points_[a] != points_[b] ? points_[a] < points_[b] : a < b;
        });
        auto sameValues = [&](std::size_t a, std::size_t b) {
            return field_.temperature[a] == field_.temperature[b] &&
                   field_.flux[2 * a] == field_.flux[2 * b] &&
                   field_.flux[2 * a + 1] == field_.flux[2 * b + 1];
        };
        // Compares the model's own coordinates: nodes at exactly the same place may rightly share
        // their values and prove nothing.
        auto apart = [&](std::size_t a, std::size_t b) {
            return tables_.nodes[a].x != tables_.nodes[b].x ||
                   tables_.nodes[a].y != tables_.nodes[b].y;
        };
        std::size_t first = 0, second = 0;  // of the first identical group
        bool identicalGroup = false;
        for (std::size_t from = 0; from < count;) {
            std::size_t to = from + 1;
            while (to < count && points_[order[to]] == points_[order[from]]) ++to;
            for (std::size_t i = from + 1; i < to; ++i) {
                if (!apart(order[from], order[i])) continue;
                // One differing pair is enough to accept the whole file. For example, nodes at x =
                // 1.00001 and 1.00002 with equal y both print as 1; different temperatures there
                // show that the values belong to the nodes.
                if (!sameValues(order[from], order[i])) return;  // values of the nodes
                if (!identicalGroup) {
                    identicalGroup = true;
                    first = order[from];
                    second = order[i];
                }
            }
            from = to;
        }
        if (!identicalGroup) return;
        Fail(Quoted(path_) + " gives nodes " + std::to_string(first) + " and " +
             std::to_string(second) + " of " + Quoted(model_) + ", which lie apart at (" +
             Shown(tables_.nodes[first].x) + ", " + Shown(tables_.nodes[first].y) + ") and (" +
             Shown(tables_.nodes[second].x) + ", " + Shown(tables_.nodes[second].y) +
             "), the same record at (" + Shown(points_[first].first) + ", " +
             Shown(points_[first].second) +
             "), as every pair of nodes that print at one point: the values were taken at the "
             "printed points, not at the nodes; run the node task again with this version of "
             "Fieldtab");
    }

    std::string Where() const {
        return "line " + std::to_string(lineNumber_) + " of " + Quoted(path_);
    }

    // Converts one word, blanks around it allowed; index names the quantity in the message and
    // must be below 5.
    double Number(std::string_view word, std::size_t index) const {
        static constexpr const char* kNames[] = {"x", "y", "temperature", "flux x", "flux y"};
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
        std::string_view digits = word;
        // std::from_chars does not accept a leading plus sign.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        double value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The number must fill the word, so "1.5x" fails. Words such as "inf" and "nan" do parse,
        // hence the separate test for finiteness.
        bool whole =
            error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
        if (!whole || !std::isfinite(value)) {
            // Cut to 40 bytes and cleared of control characters, so that a broken or binary file
            // cannot garble the message.
            std::string shown(word.substr(0, 40));
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
            throw NodeFieldError(Where() + ": the " + kNames[index] + " '" + shown +
                                 "' is not a finite decimal number");
        }
        return value;
    }

    const std::string& path_;
    const MeshTables& tables_;
    const std::string& model_;
    NodeField field_;
    std::vector<std::pair<double, double>> points_;  // of each record
    // The current line as far as it has arrived, without its newline.
    std::string line_;
    std::size_t lineNumber_ = 0;
};

}  // namespace

// For text already in memory: a single Feed, with the same checks as for a file.
NodeField ParseNodeField(std::string_view text, const std::string& path, const MeshTables& tables,
                         const std::string& modelName) {
    RecordParser parser(path, tables, modelName);
    parser.Feed(text.data(), text.size());
    return parser.Finish();
}

NodeField ReadNodeField(const std::string& path, const MeshTables& tables,
                        const std::string& modelName) {
    // Takes the error number as an argument, so errno is read before building the message can
    // change it.
    auto failure = [&](int error) {
        return NodeFieldError("cannot read the result file " + Quoted(path) + ": " +
                              std::strerror(error));
    };
    // Not blocking on a FIFO with no writer; only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw failure(errno);
    // Closes the descriptor on every way out, including the exceptions thrown by the parser.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the open descriptor rather than the path, so the answer concerns the very file
    // that is read.
    if (::fstat(fd, &info) != 0) throw failure(errno);
    if (S_ISDIR(info.st_mode)) throw failure(EISDIR);
    if (!S_ISREG(info.st_mode))
        throw NodeFieldError("cannot read the result file " + Quoted(path) +
                             ": not a regular file");

    RecordParser parser(path, tables, modelName);
    std::array<char, 1 << 16> chunk;
    while (true) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            // A read interrupted by a signal before any data arrived is simply repeated.
            if (errno == EINTR) continue;
            throw failure(errno);
        }
        if (got == 0) break;
        parser.Feed(chunk.data(), static_cast<std::size_t>(got));
    }
    return parser.Finish();
}

}  // namespace meshdump
