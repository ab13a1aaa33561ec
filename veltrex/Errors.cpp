/*
 * Formats numbers for reports independently of the locale.
 */
#include "veltrex/Errors.h"

#include <charconv>

namespace veltrex {

std::string FormatNumber(double value) {
    // Room for the longest result, 24 characters, as in -2.2250738585072014e-308.
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return "?";
    return std::string(text, end);
}

}  // namespace veltrex
