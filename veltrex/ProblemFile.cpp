/*
 * Turns the text of a problem file into a ProblemDefinition and stops at the first fault with a
 * message that names the file. ReadProblemFile loads the bytes and hands them to ParseProblemFile,
 * which cuts them into lines, splits these with a LineParser and looks up the first word in
 * kStatements. The reader found there adds to a shared Reading. Label statements go on to
 * ParseLabel, which picks a row of kLabelStatements and calls its value reader. The same tables
 * supply the words of the messages and the answers of KindOf and KindName.
 */
#include "veltrex/ProblemFile.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>

#include "veltrex/Errors.h"

namespace veltrex {

using automation::kErrProblemFile;
using automation::kErrProblemNotFound;

namespace {

// The quotes are gone from the text, but the flag stays: a quoted word is never a keyword or a
// number, so a label may be called "block" or "5".
struct Token {
    std::string text;
    bool quoted = false;
};

// Reads the tokens of one line of a problem file and reports its faults.
class LineParser {
  public:
    // Keeps a reference to the file name, which must outlive the parser.
    LineParser(const std::string& fileName, int line) : fileName_(fileName), line_(line) {}

    // Being noreturn, it lets the checks below go on without a return of their own after a fault.
    [[noreturn]] void Reject(const std::string& message) const {
        Fail(kErrProblemFile, fileName_ + ", line " + std::to_string(line_) + ": " + message);
    }
    int Line() const { return line_; }

    // Blank-separated words; a word in double quotes may hold blanks; '#'
    // outside quotes starts a comment.
    std::vector<Token> Split(std::string_view text) const {
        std::vector<Token> tokens;
        std::size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '"') {
                // There are no escapes: the next double quote ends the name, so a name cannot hold
                // one. Two quotes in a row give an empty token, which the users of names refuse.
                std::size_t close = text.find('"', i + 1);
                if (close == std::string_view::npos) Reject("a quoted name is not closed");
                tokens.push_back({std::string(text.substr(i + 1, close - i - 1)), true});
                i = close + 1;
                // A comment may follow the closing quote directly, but another word may not.
                if (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '#')
                    Reject("a blank must follow a quoted name");
            } else {
                // The character at i is none of the four delimiters, so end lies past i and the
                // loop moves on. A '#' ends a word as well: 5#note gives the token 5 and a
                // comment.
                std::size_t end = text.find_first_of(" \t#\"", i);
                if (end == std::string_view::npos) end = text.size();
                if (end < text.size() && text[end] == '"')
                    Reject("a quote inside a word; put the whole name in quotes");
                tokens.push_back({std::string(text.substr(i, end - i)), false});
                i = end;
            }
        }
        return tokens;
    }

    double Number(const Token& token, const char* what) const {
        std::string_view text = token.text;
        // from_chars takes no leading plus sign, so one is dropped first. It also ignores the
        // locale: the decimal point is a dot everywhere.
        if (!token.quoted && !text.empty() && text.front() == '+') text.remove_prefix(1);
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Catches a number with its unit attached for a more helpful message: 20mm reads as 20 and
        // stops at a letter, so the advice is to write 20 alone. A stop at e or E is left to the
        // plain message below, since 2e is more likely a broken exponent. Bytes from 0x80 up cover
        // signs such as a UTF-8 degree sign.
        if (!token.quoted && error == std::errc() && end != text.data() &&
            end != text.data() + text.size() && std::isfinite(value) && *end != 'e' &&
            *end != 'E' &&
            (std::isalpha(static_cast<unsigned char>(*end)) || *end == '/' || *end == '%' ||
             static_cast<unsigned char>(*end) >= 0x80))
            Reject(std::string("the ") + what + " " + Quoted(token.text) +
                   " is not a number: numbers in a problem file carry no units, write " +
                   std::string(text.substr(0, static_cast<std::size_t>(end - text.data()))) +
                   " alone");
        // The whole token must be used up. from_chars accepts inf and nan, so the finite check is
        // what refuses them, and a value too large for a double comes back as an error.
        if (token.quoted || text.empty() || error != std::errc() ||
            end != text.data() + text.size() || !std::isfinite(value))
            Reject(std::string("the ") + what + " " + Quoted(token.text) + " is not a number");
        return value;
    }

    std::string LabelName(const Token& token) const {
        if (token.text.empty()) Reject("a label name is empty");
        if (token.text.size() > kMaxLabelName)
            Reject("the label name " + Quoted(token.text) + " is longer than " +
                   std::to_string(kMaxLabelName) + " characters");
        return token.text;
    }

  private:
    const std::string& fileName_;
    int line_;
};

bool IsKeyword(const Token& token, const char* keyword) {
    return !token.quoted && token.text == keyword;
}

// The values of a label statement, after its name (and its condition's word).
using Values = std::span<const Token>;

// Whether the token reads as a finite number.
bool IsNumber(const Token& token) {
    // Follows the same rules as LineParser::Number but answers instead of rejecting. The two must
    // stay in step: the readers use this one to decide whether a token is a value and then read it
    // with the other.
    std::string_view text = token.text;
    if (token.quoted) return false;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
           std::isfinite(value);
}

// A word right after a number that starts no statement part of its own (no
// number follows it) is most likely the number's unit.
[[noreturn]] void RejectUnit(const LineParser& parser, const Token& number, const Token& unit) {
    // For the values 20 C the message names C as the likely unit after 20.
    parser.Reject(Quoted(unit.text) + " after " + number.text +
                  " looks like a unit, but numbers in a problem file carry no units: write the "
                  "number alone, all values in one consistent system of units");
}

// Where a value list ends in a word that is no number: a unit after the
// last number, or nothing.
void CheckNoUnit(const LineParser& parser, Values values) {
    // Starts at the second value, so a word in first place is not taken for a unit.
    for (std::size_t i = 1; i < values.size(); ++i)
        if (IsNumber(values[i - 1]) && !IsNumber(values[i]))
            RejectUnit(parser, values[i - 1], values[i]);
}

// block NAME conductivity K [KY] [angle A] [source Q], the keywords in any
// order: one conductivity, or two along and across principal axes turned
// by A degrees from x.
void ReadBlock(const LineParser& parser, const char*, Values values, LabelPhysics& label) {
    // Optionals keep "not given" apart from a given 0, which the checks for repeats and for a
    // missing conductivity need.
    std::optional<double> conductivity, conductivityY, angle, source;
    constexpr const char* kKeywords = "conductivity, angle and source";
    std::size_t i = 0;
    // Each round takes a keyword and its value, and for conductivity a second number if one
    // follows. With conductivity 10 5 angle 30, the first round takes 10 and 5 and moves i to 3,
    // the second takes 30 and ends at 5.
    while (i < values.size()) {
        const Token& key = values[i];
        std::optional<double>* slot = nullptr;
        // An unknown word is called a unit only when a number stands before it and none after it.
        // In conductivity 10 W source 5 the W is reported as a unit; in conductivity 10 depth 3
        // the word depth looks like a keyword with a value and gets the list of keywords instead.
        if (IsKeyword(key, "conductivity"))
            slot = &conductivity;
        else if (IsKeyword(key, "angle"))
            slot = &angle;
        else if (IsKeyword(key, "source"))
            slot = &source;
        else if (i > 0 && IsNumber(values[i - 1]) &&
                 (i + 1 >= values.size() || !IsNumber(values[i + 1])) && !IsNumber(key))
            RejectUnit(parser, values[i - 1], key);
        else if (IsNumber(key) && i > 0)
            parser.Reject("the number " + key.text + " where " + kKeywords +
                          " was expected (conductivity takes one value or two, along and across "
                          "the axes; their angle is given as angle A)");
        else
            parser.Reject(std::string("a block takes ") + kKeywords + ", not " + Quoted(key.text));
        // Must come before values[i + 1] is read.
        if (i + 1 >= values.size()) parser.Reject(Quoted(key.text) + " needs a value");
        if (slot->has_value()) parser.Reject(Quoted(key.text) + " is given twice");
        *slot = parser.Number(values[i + 1], key.text.c_str());
        i += 2;
        // A second number counts only directly after the first, so a third one reaches the message
        // about one value or two.
        if (slot == &conductivity && i < values.size() && IsNumber(values[i]))
            conductivityY = parser.Number(values[i++], "conductivity");
    }
    if (!conductivity) parser.Reject("a block needs a conductivity");
    // Zero is refused along with negative values, for both axes.
    if (!(*conductivity > 0) || (conductivityY && !(*conductivityY > 0)))
        parser.Reject("the conductivity must be greater than 0");
    // A single conductivity is the same in all directions, so turning its axes would change
    // nothing.
    if (angle && !conductivityY)
        parser.Reject(
            "an angle turns the axes of two conductivities: give them as "
            "conductivity KX KY");
    label.conductivity = *conductivity;
    // A given second conductivity is greater than 0, so 0 here can only mean that one value was
    // given.
    label.conductivityY = conductivityY.value_or(0.0);
    label.axisAngle = angle.value_or(0.0);
    label.mainValue = source.value_or(0.0);
}

// One value, the main one, named by the condition's word.
void ReadMainValue(const LineParser& parser, const char* word, Values values, LabelPhysics& label) {
    // ParseLabel has already matched the number of values to the table row, so values[0] exists.
    label.mainValue = parser.Number(values[0], word);
}

// The order is coefficient, then ambient temperature: convection 25 293 stores 25 as coefficient
// and 293 as main value. A coefficient of 0 is allowed.
void ReadConvection(const LineParser& parser, const char*, Values values, LabelPhysics& label) {
    label.coefficient = parser.Number(values[0], "coefficient");
    if (label.coefficient < 0) parser.Reject("the convection coefficient must not be negative");
    label.mainValue = parser.Number(values[1], "ambient temperature");
}

// The statements that give a label its physics, one row per condition: the
// statement's first word names the label's kind, the word after the label's
// name the condition (none for a block, whose values are keyword pairs), and
// the values follow, as many as the row says. A new condition is one row.
struct LabelStatement {
    LabelKind kind;
    const char* word;  // nullptr: the values follow the name
    Condition condition;
    int values;              // how many after the word; -1: any (keyword pairs)
    const char* valueNames;  // how a report names them
    // Called after the count check, so it may index up to the row's number of values; a row with
    // -1 needs a reader that checks the count itself.
    void (*read)(const LineParser&, const char* word, Values, LabelPhysics&);
};
// ParseLabel, ConditionWords and KindOf all search this table, and the order of the rows is the
// order of the words in messages. A row without a word speaks for its whole kind: ParseLabel then
// looks for no condition word, so such a kind can have no second row.
constexpr LabelStatement kLabelStatements[] = {
    {LabelKind::kBlock, nullptr, Condition::kBlock, -1, "", ReadBlock},
    {LabelKind::kEdge, "temperature", Condition::kEdgeTemperature, 1, "one value", ReadMainValue},
    {LabelKind::kEdge, "flux", Condition::kEdgeFlux, 1, "one value", ReadMainValue},
    {LabelKind::kEdge, "convection", Condition::kEdgeConvection, 2,
     "a coefficient and an ambient temperature", ReadConvection},
    {LabelKind::kVertex, "temperature", Condition::kVertexTemperature, 1, "one value",
     ReadMainValue},
    {LabelKind::kVertex, "source", Condition::kVertexSource, 1, "one value", ReadMainValue},
};

// The kinds of label: the statement's first word and how reports name it.
struct KindWord {
    LabelKind kind;
    const char* word;
    const char* withArticle;
};
constexpr KindWord kKindWords[] = {
    {LabelKind::kBlock, "block", "a block"},
    {LabelKind::kEdge, "edge", "an edge"},
    {LabelKind::kVertex, "vertex", "a vertex"},
};

const KindWord& WordOf(LabelKind kind) {
    for (const KindWord& word : kKindWords)
        if (word.kind == kind) return word;
    // A kind without a row falls back to the first one, so that the reference returned is always
    // valid.
    return kKindWords[0];
}

// "temperature, flux or convection": the condition words of a kind.
std::string ConditionWords(LabelKind kind) {
    std::vector<const char*> words;
    for (const LabelStatement& row : kLabelStatements)
        if (row.kind == kind && row.word) words.push_back(row.word);
    std::string list;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The last word is joined with "or", the others with commas; a vertex gives "temperature
        // or source".
        if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
        list += words[i];
    }
    return list;
}

// Expects at least two tokens, the keyword and the name, which ReadLabelStatement has checked. It
// fills in the physics and leaves name and line to that caller. For edge rim flux 5 the word flux
// picks the row, first becomes 3 and the values are just 5.
LabelPhysics ParseLabel(LabelKind kind, const LineParser& parser,
                        const std::vector<Token>& tokens) {
    LabelPhysics label;
    const KindWord& kindWord = WordOf(kind);
    const LabelStatement* found = nullptr;
    // Right for a kind without condition words; the search below moves it past the word.
    std::size_t first = 2;  // the first value
    for (const LabelStatement& row : kLabelStatements)
        if (row.kind == kind && !row.word) found = &row;
    if (!found) {
        if (tokens.size() < 3)
            parser.Reject(std::string(kindWord.withArticle) + " needs " + ConditionWords(kind));
        for (const LabelStatement& row : kLabelStatements)
            if (row.kind == kind && row.word && IsKeyword(tokens[2], row.word)) found = &row;
        if (!found)
            parser.Reject(std::string(kindWord.withArticle) + " takes " + ConditionWords(kind) +
                          ", not " + Quoted(tokens[2].text));
        first = 3;
    }
    // A view into tokens, not a copy. There are at least first tokens by now, so the subtraction
    // cannot wrap around.
    const Values values(tokens.data() + first, tokens.size() - first);
    if (found->values >= 0) {
        // Comes before the count check, so that temperature 20 C is reported as a unit and not as
        // a wrong number of values.
        CheckNoUnit(parser, values);
        if (values.size() != static_cast<std::size_t>(found->values))
            parser.Reject(std::string(found->word) + " takes " + found->valueNames);
    }
    label.condition = found->condition;
    found->read(parser, found->word, values, label);
    return label;
}

// The definition being read, with what its statements need to know of the
// lines before.
struct Reading {
    ProblemDefinition definition;
    std::unordered_map<std::string, int> lineOfLabel;  // label name -> its line
};

void ReadModelStatement(const LineParser& parser, const std::vector<Token>& tokens,
                        Reading& reading) {
    ProblemDefinition& definition = reading.definition;
    // A non-empty name is the sign that a model line was seen, which is why an empty one is
    // refused below.
    if (!definition.modelFile.empty())
        parser.Reject("a second model line (the first is line " +
                      std::to_string(definition.modelLine) + ")");
    // A file name with blanks must be quoted, or it counts as several tokens.
    if (tokens.size() != 2) parser.Reject("model takes one file name");
    if (tokens[1].text.empty()) parser.Reject("the model file name is empty");
    definition.modelFile = tokens[1].text;
    definition.modelLine = parser.Line();
}

// A statement that gives a label its physics.
template <LabelKind kind>
void ReadLabelStatement(const LineParser& parser, const std::vector<Token>& tokens,
                        Reading& reading) {
    if (tokens.size() < 2) parser.Reject(Quoted(tokens[0].text) + " needs a label name");
    LabelPhysics label = ParseLabel(kind, parser, tokens);
    label.name = parser.LabelName(tokens[1]);
    label.line = parser.Line();
    // emplace leaves an existing entry alone and returns it, so the message can name the first
    // line. The map is shared by the kinds: a block and an edge cannot have the same name.
    const auto [earlier, isNew] = reading.lineOfLabel.emplace(label.name, label.line);
    if (!isNew)
        parser.Reject("the label " + Quoted(label.name) + " is already given in line " +
                      std::to_string(earlier->second));
    reading.definition.labels.push_back(std::move(label));
}

// The statements of a problem file, by their first word.
struct Statement {
    const char* keyword;
    void (*read)(const LineParser&, const std::vector<Token>&, Reading&);
};
// The template gives the three label kinds readers of one signature, so they fit the same table as
// the model line.
constexpr Statement kStatements[] = {
    {"model", ReadModelStatement},
    {"block", ReadLabelStatement<LabelKind::kBlock>},
    {"edge", ReadLabelStatement<LabelKind::kEdge>},
    {"vertex", ReadLabelStatement<LabelKind::kVertex>},
};

// Gives "model, block, edge or vertex" from the table, so a new statement shows up in the message
// by itself.
std::string StatementList() {
    std::string list;
    const std::size_t count = std::size(kStatements);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += i + 1 == count ? " or " : ", ";
        list += kStatements[i].keyword;
    }
    return list;
}

}  // namespace

// Reads the kind from the statement table, so that a condition and its kind are tied together in
// one place; a condition without a row counts as a block.
LabelKind KindOf(Condition condition) {
    for (const LabelStatement& row : kLabelStatements)
        if (row.condition == condition) return row.kind;
    return LabelKind::kBlock;
}

const char* KindName(LabelKind kind) { return WordOf(kind).word; }

// Statements may come in any order, so a label can stand before the model line.
ProblemDefinition ParseProblemFile(std::string_view text, const std::string& fileName) {
    if (text.size() > kMaxProblemFileBytes)
        Fail(kErrProblemFile, fileName + ": longer than " + std::to_string(kMaxProblemFileBytes) +
                                  " bytes, not a problem file");
    // Editors on some systems begin a UTF-8 file with a byte-order mark; it
    // is no part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Reading reading;
    reading.definition.fileName = fileName;
    int lineNumber = 0;
    std::size_t start = 0;
    // A newline at the very end starts no further line, and an empty text skips the loop and fails
    // for want of a model line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Lets files with CRLF line ends read like the others.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        LineParser parser(fileName, lineNumber);
        if (line.size() > kMaxProblemLineBytes)
            parser.Reject("longer than " + std::to_string(kMaxProblemLineBytes) + " characters");
        // Split treats a zero character like any other and would make it part of a word.
        if (line.find('\0') != std::string_view::npos) parser.Reject("holds a zero character");
        std::vector<Token> tokens = parser.Split(line);
        // Blank and comment lines are skipped only after they were counted, so the reported
        // numbers match the file.
        if (tokens.empty()) continue;

        const Statement* statement = nullptr;
        for (const Statement& candidate : kStatements)
            if (IsKeyword(tokens[0], candidate.keyword)) statement = &candidate;
        if (!statement)
            parser.Reject("unknown keyword " + Quoted(tokens[0].text) + " (expected " +
                          StatementList() + ")");
        statement->read(parser, tokens, reading);
    }
    // Can be decided only here, as the model line may be the last one.
    if (reading.definition.modelFile.empty()) Fail(kErrProblemFile, fileName + ": no model line");
    // A member of a local variable is not moved by a plain return; without the move the labels
    // would be copied.
    return std::move(reading.definition);
}

// The path opens the file, while fileName is the name that faults in its contents are reported
// under.
ProblemDefinition ReadProblemFile(const std::string& path, const std::string& fileName) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Saved at once, because building the message may change errno.
        int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            Fail(kErrProblemNotFound, "There is no problem file " + path);
        Fail(kErrProblemNotFound,
             "The problem file " + path + " cannot be opened: " + std::strerror(err));
    }
    // Refuses directories and pipes before the open, which could block on a pipe.
    if (!S_ISREG(info.st_mode)) Fail(kErrProblemNotFound, path + " is not a problem file");
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxProblemFileBytes)
        Fail(kErrProblemFile, fileName + ": longer than " + std::to_string(kMaxProblemFileBytes) +
                                  " bytes, not a problem file");

    std::ifstream file(path, std::ios::binary);
    if (!file) Fail(kErrProblemNotFound, "The problem file " + path + " cannot be opened");
    // The file may have grown since stat: read no more than just past the limit.
    std::string text;
    char chunk[1 << 16];
    // Ends at most one chunk past the limit, and ParseProblemFile then refuses the text by its
    // size.
    while (text.size() <= kMaxProblemFileBytes) {
        file.read(chunk, sizeof chunk);
        // The last read usually comes up short and fails, yet gcount still tells how many bytes
        // arrived, so they are added before the stream is tested.
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (!file) break;
    }
    // The end of the file sets the fail state too; bad is what marks a real read error.
    if (file.bad()) Fail(kErrProblemFile, "The problem file " + path + " cannot be read");
    return ParseProblemFile(text, fileName);
}

}  // namespace veltrex
