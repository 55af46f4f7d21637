#include "transaction/InputChecks.h"

#include "core/Text.h"

#include <algorithm>
#include <cstdio>

namespace zkt {

namespace {

// XML 1.0's Char production: tab, line feed and carriage return are the only
// controls; the surrogates (not valid UTF-8 anyway), U+FFFE and U+FFFF are out.
bool IsXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The first character XML cannot carry, as "U+0001"; none when there is none.
// Bytes that are no UTF-8 are left to the document's own check.
std::optional<std::string> FirstNonXmlCharacter(std::string_view text)
{
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(text, c);
        if (length == 0) {
            text.remove_prefix(1);
            continue;
        }
        if (!IsXmlCharacter(c)) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
            return std::string(name);
        }
        text.remove_prefix(length);
    }
    return std::nullopt;
}

} // namespace

std::string QuotedChoices(const std::vector<std::string> &choices)
{
    std::string text;
    for (const auto &choice : choices)
        text += (text.empty() ? "\"" : ", \"") + choice + "\"";
    return text;
}

std::optional<std::string> InputRowsProblem(TTransactionKind kind, const NameValueList &rows)
{
    for (std::size_t i = 0; i < rows.Count(); ++i) {
        const std::string name(rows.Name(i));
        const std::string value(rows.ValueFromIndex(i));
        if (const auto character = FirstNonXmlCharacter(value))
            return "The value of the row \"" + name + "\" holds the control character " +
                   *character + ", which XML cannot carry.";
        const auto choices = InputPickList(kind, name);
        if (!choices.empty() && std::find(choices.begin(), choices.end(), value) == choices.end())
            return "The value \"" + value + "\" of the row \"" + name +
                   "\" is not one of its choices: " + QuotedChoices(choices) + ".";
    }
    return std::nullopt;
}

} // namespace zkt
