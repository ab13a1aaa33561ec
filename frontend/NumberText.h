#pragma once
// Decimal text of doubles for the result files and back, with a period as the
// decimal point whatever the locale of the process.

#include <optional>
#include <string>
#include <string_view>

namespace fieldtab {

// Appends value with at most 15 significant digits and no trailing zeros; no
// point for an integral value; exponent form ("1.5E+20", "1E-05") below 1E-04
// and from 1E+15 in magnitude. -0 is written as 0. Throws TaskError
// kErrNotANumber for an infinite or NaN value, which no reader could take back.
void AppendNumber(std::string& text, double value);
std::string NumberToText(double value);

// The value of text when the whole text is one decimal number: an optional
// sign, digits with an optional period (digits on at least one side of it),
// and an optional exponent of E or e, a sign and digits. Anything else, also
// "inf", "nan", hexadecimal and out-of-range values, gives none.
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace fieldtab
