/*
 * Turns doubles into decimal text and back through the charconv calls, which follow no locale.
 * Writing refuses infinities and NaN before it formats anything. Reading checks the grammar by
 * hand first and converts only a text that passed it whole.
 */
#include "frontend/NumberText.h"

#include <charconv>
#include <cmath>

#include "frontend/TaskError.h"

namespace fieldtab {

void AppendNumber(std::string& text, double value) {
    if (!std::isfinite(value))
        throw TaskError(kErrNotANumber,
                        "Пакет вернул значение, которое не является конечным числом");
    // Negative zero compares equal to 0, so the assignment replaces it and drops its sign.
    if (value == 0) value = 0;  // no "-0"
    char buffer[32];
    // general with precision 15 is printf's %.15g, written independently of any locale.
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (error != std::errc()) throw TaskError(kErrUnexpected, "Не удалось записать число");
    for (char* c = buffer; c != end; ++c)
        if (*c == 'e') *c = 'E';
    text.append(buffer, end);
}

std::string NumberToText(double value) {
    std::string text;
    AppendNumber(text, value);
    return text;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of digits at position i.
std::size_t Digits(std::string_view text, std::size_t i) {
    std::size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i - start;
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t whole = Digits(text, i);
    i += whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = Digits(text, i + 1);
        // For "12.5" whole is 2 and fraction is 1, so i goes from 2 to 4, the end of the text.
        i += 1 + fraction;
    }
    // "." and "-" end here, while "5." and ".5" have digits on one side and go on.
    if (whole == 0 && fraction == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = Digits(text, i);
        // from_chars alone would read "1E" as 1 and stop before the E.
        if (exponent == 0) return std::nullopt;
        i += exponent;
    }
    if (i != text.size()) return std::nullopt;

    // from_chars takes no leading plus; the grammar is checked above.
    std::string_view number = text;
    // front() needs a character, and the digit check above guarantees one.
    if (number.front() == '+') number.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // "1E999" passes the grammar but fails here as out of range.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace fieldtab
