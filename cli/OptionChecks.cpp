/*
 * Builds a CLI11 validator that accepts an option's text when the whole of it parses as a number
 * and lies between two inclusive bounds. Otherwise it returns the message for the user, and an
 * empty string means accepted.
 */
#include "cli/OptionChecks.h"

#include <charconv>
#include <string>

namespace zkt::cli {

namespace {

// The shortest plain decimal that reads back as the value: 0.001, 86400.
std::string Plain(double value)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

} // namespace

CLI::Validator NumberRange(double low, double high)
{
    const std::string range = Plain(low) + " to " + Plain(high);
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            double value = 0;
            // Parsing ignores the locale and stops at the first character that does not fit: "5s"
            // yields 5 with end at the "s", so the comparison with the text's end refuses it.
            const auto [end, problem] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (problem != std::errc() || end != text.data() + text.size())
                return "\"" + text + "\" is not a number; give a number from " + range + ".";
            if (value < low || value > high)
                return text + " is out of range; give a number from " + range + ".";
            return {};
        },
        "from " + range);
}

} // namespace zkt::cli
